// Recognition of the container by its first bytes and the rules of
// qomz_decode that hold for every container: errors are final except a
// truncation of a deflate format, which more input may still mend.
#include "decoder.hpp"

#include <cstring>

namespace qomz::codec {

qomz_status Decoder::fail(qomz_status s, std::string why) {
    error_ = s;
    why_ = std::move(why);
    return s;
}

qomz_status Decoder::start() {
    if (format_ == QOMZ_AUTO) return QOMZ_OK;
    qomz_status s = QOMZ_OK;
    engine_ = format_ == QOMZ_BZIP2 ? makeBzip2Engine(threads_, exact_, &s)
                                    : makeDeflateEngine(format_, threads_, &s);
    return s;
}

// Four bytes tell bzip2 ("BZh1".."BZh9") from gzip (1f 8b) and zlib (a
// header whose check bits hold); fewer do at the end of the input.
qomz_status Decoder::recognise(const uint8_t* d, size_t n, bool endOfInput) {
    if (n < 4 && !endOfInput) {
        bool maybeBzip2 = (n < 1 || d[0] == 'B') && (n < 2 || d[1] == 'Z') && (n < 3 || d[2] == 'h');
        if (maybeBzip2) return QOMZ_OK;  // not yet
    }
    if (looksLikeBzip2(d, n))
        format_ = QOMZ_BZIP2;
    else if (looksLikeGzip(d, n))
        format_ = QOMZ_GZIP;
    else if (looksLikeZlib(d, n))
        format_ = QOMZ_ZLIB;
    else if (n < 2 && !endOfInput)
        return QOMZ_OK;
    else if (n == 0) {
        // Nothing at all yet: a later call may still bring the stream.
        why_ = "unexpected end of file";
        return QOMZ_ERR_TRUNCATED;
    } else if (n < 2)
        return fail(QOMZ_ERR_TRUNCATED, "unexpected end of file");
    else
        return fail(QOMZ_ERR_DATA, "not in gzip format");
    return start();
}

qomz_status Decoder::decode(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen) {
    if (error_ != QOMZ_OK) return error_;
    why_.clear();  // a truncation reported earlier may have been mended
    const size_t inAtStart = *inLen, roomAtStart = *outLen;
    if (!engine_) {
        // The first bytes: recognised in the caller's input when it holds
        // enough, else collected here.
        if (prefixLen_ == 0 && *inLen >= 4) {
            qomz_status s = recognise(*in, *inLen, false);
            if (s < 0) return s;
        } else {
            while (prefixLen_ < 4 && *inLen > 0) {
                prefix_[prefixLen_++] = **in;
                ++*in;
                --*inLen;
            }
            qomz_status s = recognise(prefix_, prefixLen_, inAtStart == 0);
            if (s < 0) return s;
            if (!engine_) return QOMZ_OK;
        }
    }
    Step st = Step::NeedInput;
    const bool held = prefixPos_ < prefixLen_;
    // Held first bytes go before the caller's input.
    while (prefixPos_ < prefixLen_) {
        const uint8_t* p = prefix_ + prefixPos_;
        size_t n = prefixLen_ - prefixPos_;
        st = engine_->run(&p, &n, out, outLen, false);
        prefixPos_ = prefixLen_ - n;
        if (st != Step::NeedInput) break;
    }
    if (prefixPos_ == prefixLen_) {
        const bool end = inAtStart == 0 && !held && !exact_;
        st = engine_->run(in, inLen, out, outLen, end);
        prefixLen_ = prefixPos_ = 0;
    }
    switch (st) {
        case Step::NeedRoom: return QOMZ_OK;
        case Step::StreamEnd: return QOMZ_STREAM_END;
        case Step::Failed: return fail(engine_->status, engine_->why);
        case Step::NeedInput: break;
    }
    // The engine wants input: the call brought none and made no progress,
    // so the input has ended inside a stream.
    if (inAtStart == 0 && !held && *outLen == roomAtStart && !exact_) {
        why_ = "unexpected end of file";
        if (format_ == QOMZ_BZIP2) error_ = QOMZ_ERR_TRUNCATED;
        return QOMZ_ERR_TRUNCATED;
    }
    return QOMZ_OK;
}

void Decoder::totals(uint64_t* in, uint64_t* out) const {
    if (in) *in = engine_ ? engine_->totalIn : 0;
    if (out) *out = engine_ ? engine_->totalOut : 0;
}

bool Decoder::gzipHeader(qomz_gzip_header* h) const {
    if (!engine_ || !engine_->haveHeader) return false;
    const GzipHeaderInfo& g = engine_->header;
    h->name = g.name.empty() ? nullptr : g.name.c_str();
    h->comment = g.comment.empty() ? nullptr : g.comment.c_str();
    h->mtime = g.mtime;
    h->xfl = g.xfl;
    h->os = g.os;
    return true;
}

}  // namespace qomz::codec
