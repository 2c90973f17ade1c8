// zlib's deflate interface on libqomz's raw deflate encoder: zlib's
// parameters and checks, the zlib (RFC 1950) and gzip (RFC 1952) wrappers,
// flushes, parameter changes, dictionaries, copies and bounds. Where zlib's
// encoder could continue mid-byte (Z_BLOCK, Z_PARTIAL_FLUSH, a parameter
// change), this one ends the block with a sync flush: the stream stays
// valid and decodes to the same bytes.
#include <algorithm>
#include <cstring>

#include "deflate_state.hpp"
#include "stream_memory.hpp"

using namespace qomdc_zlib;

namespace {

constexpr size_t kHistory = 32768;

DeflateState* stateOf(z_streamp strm) {
    if (strm == Z_NULL || strm->state == Z_NULL) return nullptr;
    auto* st = reinterpret_cast<DeflateState*>(strm->state);
    return st->strm == strm ? st : nullptr;
}

int rank(int flush) { return flush * 2 - (flush > 4 ? 9 : 0); }

void keepHistory(DeflateState& st, const uint8_t* p, size_t n) {
    if (n >= kHistory) {
        st.hist.assign(p + n - kHistory, p + n);
        return;
    }
    st.hist.insert(st.hist.end(), p, p + n);
    if (st.hist.size() > kHistory) st.hist.erase(st.hist.begin(), st.hist.end() - kHistory);
}

// A fresh raw encoder that continues after the history kept so far.
bool newEncoder(DeflateState& st) {
    qomz_encoder_free(st.enc);
    st.enc = nullptr;
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, QOMZ_DEFLATE, st.level, 1);
    o.window_bits = st.wbits;
    o.strategy = st.strategy;
    o.dictionary = st.hist.data();
    o.dictionary_len = st.hist.size();
    st.drained = true;
    st.encoderDone = false;
    return qomz_encoder_new_with(&o, &st.enc) == QOMZ_OK;
}

void put16be(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

void writeHeader(DeflateState& st) {
    if (st.wrap == 1) {
        const uint32_t levelFlags = st.strategy >= Z_HUFFMAN_ONLY || st.level < 2 ? 0
                                    : st.level < 6                                ? 1
                                    : st.level == 6                               ? 2
                                                                                  : 3;
        uint32_t h = (uint32_t(Z_DEFLATED + ((st.wbits - 8) << 4)) << 8) | (levelFlags << 6);
        if (st.haveDict) h |= 0x20;
        h += 31 - h % 31;
        put16be(st.pending, h);
        if (st.haveDict) {
            put16be(st.pending, st.dictId >> 16);
            put16be(st.pending, st.dictId & 0xffff);
        }
        st.check = 1;
        return;
    }
    if (st.wrap != 2) return;
    const size_t start = st.pending.size();
    const gz_headerp h = st.gzhead;
    const uint8_t xfl = st.level == 9 ? 2 : (st.strategy >= Z_HUFFMAN_ONLY || st.level < 2 ? 4 : 0);
    st.pending.insert(st.pending.end(), {0x1f, 0x8b, Z_DEFLATED});
    if (h == Z_NULL) {
        st.pending.insert(st.pending.end(), {0, 0, 0, 0, 0, xfl, 3});
    } else {
        st.pending.push_back(uint8_t((h->text ? 1 : 0) + (h->hcrc ? 2 : 0) + (h->extra ? 4 : 0) +
                                     (h->name ? 8 : 0) + (h->comment ? 16 : 0)));
        put32le(st.pending, uint32_t(h->time));
        st.pending.push_back(xfl);
        st.pending.push_back(uint8_t(h->os));
        if (h->extra) {
            st.pending.push_back(uint8_t(h->extra_len));
            st.pending.push_back(uint8_t(h->extra_len >> 8));
            st.pending.insert(st.pending.end(), h->extra, h->extra + h->extra_len);
        }
        for (Bytef* s : {h->name, h->comment})
            if (s) st.pending.insert(st.pending.end(), s, s + std::strlen(reinterpret_cast<char*>(s)) + 1);
        if (h->hcrc) {
            uint32_t c = uint32_t(crc32(0, st.pending.data() + start, uInt(st.pending.size() - start)));
            st.pending.push_back(uint8_t(c));
            st.pending.push_back(uint8_t(c >> 8));
        }
    }
    st.check = 0;
}

void writeTrailer(DeflateState& st, z_streamp strm) {
    if (st.wrap == 1) {
        put16be(st.pending, st.check >> 16);
        put16be(st.pending, st.check & 0xffff);
    } else if (st.wrap == 2) {
        put32le(st.pending, st.check);
        put32le(st.pending, uint32_t(strm->total_in));
    }
}

// Gives out pending bytes; true when none are left.
bool givePending(DeflateState& st, z_streamp strm) {
    const size_t n = std::min<size_t>(st.pending.size() - st.pendingAt, strm->avail_out);
    if (n > 0) std::memcpy(strm->next_out, st.pending.data() + st.pendingAt, n);
    strm->next_out += n;
    strm->avail_out -= uInt(n);
    strm->total_out += n;
    st.pendingAt += n;
    if (st.pendingAt < st.pending.size()) return false;
    st.pending.clear();
    st.pendingAt = 0;
    return true;
}

// Runs the encoder over the caller's input into its output; the result is
// the encoder's status.
qomz_status runEncoder(DeflateState& st, z_streamp strm, qomz_flush how) {
    const uint8_t* in = strm->next_in;
    size_t inLen = strm->avail_in;
    uint8_t* out = strm->next_out;
    size_t outLen = strm->avail_out;
    const qomz_status r = qomz_encode(st.enc, &in, &inLen, &out, &outLen, how);
    const size_t used = size_t(in - strm->next_in), made = size_t(out - strm->next_out);
    if (used) {
        if (st.wrap == 1)
            st.check = uint32_t(adler32_z(st.check, strm->next_in, used));
        else if (st.wrap == 2)
            st.check = uint32_t(crc32_z(st.check, strm->next_in, used));
        keepHistory(st, strm->next_in, used);
    }
    strm->next_in += used;
    strm->avail_in -= uInt(used);
    strm->total_in += used;
    strm->next_out += made;
    strm->avail_out -= uInt(made);
    strm->total_out += made;
    // The encoder has more only when it filled the room.
    st.drained = outLen > 0;
    return r;
}

// Ends the encoder's blocks on a byte boundary into the pending bytes, so
// that a new encoder can continue the stream.
bool syncIntoPending(DeflateState& st) {
    uint8_t buf[4096];
    const uint8_t* in = nullptr;
    size_t inLen = 0;
    for (;;) {
        uint8_t* out = buf;
        size_t outLen = sizeof buf;
        const qomz_status r = qomz_encode(st.enc, &in, &inLen, &out, &outLen, QOMZ_SYNC_FLUSH);
        if (r < 0) return false;
        st.pending.insert(st.pending.end(), buf, out);
        if (outLen > 0) return true;
    }
}

// Bits from deflatePrime go out before the encoder's next block, followed
// by an empty stored block: that brings the stream back to a byte boundary,
// where this encoder's blocks begin.
void emitPrime(DeflateState& st) {
    if (st.primeCount == 0) return;
    uint64_t bits = st.primeBits;  // then 3 zero bits: a stored block, not the last
    const int count = st.primeCount + 3;
    for (int at = 0; at < count; at += 8) st.pending.push_back(uint8_t(bits >> at));
    st.pending.insert(st.pending.end(), {0x00, 0x00, 0xff, 0xff});
    st.primeBits = 0;
    st.primeCount = 0;
}

int setup(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
          const char* version, int stream_size) {
    if (!versionMatches(version, stream_size)) return Z_VERSION_ERROR;
    if (strm == Z_NULL) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    int wrap = 1;
    if (windowBits < 0) {
        wrap = 0;
        if (windowBits < -15) return Z_STREAM_ERROR;
        windowBits = -windowBits;
    } else if (windowBits > 15) {
        wrap = 2;
        windowBits -= 16;
    }
    if (memLevel < 1 || memLevel > MAX_MEM_LEVEL || method != Z_DEFLATED || windowBits < 8 ||
        windowBits > 15 || level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED ||
        (windowBits == 8 && wrap != 1))
        return Z_STREAM_ERROR;
    if (windowBits == 8) windowBits = 9;  // as zlib, whose smallest window is 512 bytes
    auto* st = zcreate<DeflateState>(strm);
    if (st == nullptr) return Z_MEM_ERROR;
    st->strm = strm;
    st->level = level;
    st->wbits = windowBits;
    st->memLevel = memLevel;
    st->strategy = strategy;
    st->wrap = wrap;
    if (!newEncoder(*st)) {
        zdestroy(strm, st);
        return Z_MEM_ERROR;
    }
    strm->state = reinterpret_cast<internal_state*>(st);
    strm->total_in = strm->total_out = 0;
    strm->data_type = Z_UNKNOWN;
    strm->adler = wrap == 2 ? 0 : 1;
    return Z_OK;
}

}  // namespace

ZEXPORT_QOMDC int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel,
                                int strategy, const char* version, int stream_size) {
    return setup(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}

ZEXPORT_QOMDC int deflateInit_(z_streamp strm, int level, const char* version, int stream_size) {
    return setup(strm, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, version, stream_size);
}

ZEXPORT_QOMDC int deflate(z_streamp strm, int flush) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr || flush > Z_BLOCK || flush < 0) return Z_STREAM_ERROR;
    if (strm->next_out == Z_NULL || (strm->avail_in != 0 && strm->next_in == Z_NULL) ||
        (st->status == DeflateStatus::Finished && flush != Z_FINISH)) {
        strm->msg = const_cast<char*>(zError(Z_STREAM_ERROR));
        return Z_STREAM_ERROR;
    }
    if (strm->avail_out == 0) {
        strm->msg = const_cast<char*>(zError(Z_BUF_ERROR));
        return Z_BUF_ERROR;
    }
    const int oldFlush = st->lastFlush;
    st->lastFlush = flush;
    if (st->status == DeflateStatus::Init) {
        writeHeader(*st);
        emitPrime(*st);
        st->status = DeflateStatus::Busy;
    }
    if (!givePending(*st, strm)) {
        st->lastFlush = -1;
        return Z_OK;
    }
    if (st->status == DeflateStatus::Finished) return Z_STREAM_END;
    // zlib's rule: asking again for no stronger a flush without new input
    // is no progress.
    if (strm->avail_in == 0 && st->drained && rank(flush) <= rank(oldFlush) && flush != Z_FINISH) {
        strm->msg = const_cast<char*>(zError(Z_BUF_ERROR));
        return Z_BUF_ERROR;
    }
    const qomz_flush how = flush == Z_NO_FLUSH     ? QOMZ_NO_FLUSH
                           : flush == Z_FULL_FLUSH ? QOMZ_FULL_FLUSH
                           : flush == Z_FINISH     ? QOMZ_FINISH
                                                   : QOMZ_SYNC_FLUSH;
    const qomz_status r = runEncoder(*st, strm, how);
    if (how == QOMZ_FULL_FLUSH && r == QOMZ_OK && st->drained) st->hist.clear();
    // A raw stream has no check value: zlib leaves adler to the caller
    // (gzappend.c keeps its running CRC there).
    if (st->wrap) strm->adler = st->check;
    if (r < 0) {
        strm->msg = const_cast<char*>(zError(Z_MEM_ERROR));
        return Z_MEM_ERROR;
    }
    if (r == QOMZ_STREAM_END) {
        writeTrailer(*st, strm);
        st->status = DeflateStatus::Finished;
        if (!givePending(*st, strm)) {
            st->lastFlush = -1;
            return Z_OK;
        }
        return Z_STREAM_END;
    }
    return Z_OK;
}

ZEXPORT_QOMDC int deflateEnd(z_streamp strm) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    const bool busy = st->status == DeflateStatus::Busy;
    qomz_encoder_free(st->enc);
    zdestroy(strm, st);
    strm->state = Z_NULL;
    return busy ? Z_DATA_ERROR : Z_OK;
}

ZEXPORT_QOMDC int deflateResetKeep(z_streamp strm) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    strm->total_in = strm->total_out = 0;
    strm->msg = Z_NULL;
    strm->data_type = Z_UNKNOWN;
    st->status = DeflateStatus::Init;
    st->pending.clear();
    st->pendingAt = 0;
    st->hist.clear();
    st->haveDict = false;
    st->lastFlush = -2;
    st->check = st->wrap == 2 ? 0 : 1;
    strm->adler = st->check;
    return newEncoder(*st) ? Z_OK : Z_MEM_ERROR;
}

ZEXPORT_QOMDC int deflateReset(z_streamp strm) { return deflateResetKeep(strm); }

ZEXPORT_QOMDC int deflateParams(z_streamp strm, int level, int strategy) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    if (level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) return Z_STREAM_ERROR;
    if (level == st->level && strategy == st->strategy) return Z_OK;
    if (st->status == DeflateStatus::Finished) return Z_STREAM_ERROR;
    if (st->lastFlush != -2) {
        // The input given so far is coded with the old parameters first;
        // without room for it nothing changes, as in zlib.
        if (strm->avail_in != 0 && strm->avail_out != 0 && deflate(strm, Z_BLOCK) == Z_STREAM_ERROR)
            return Z_STREAM_ERROR;
        if (strm->avail_in != 0) return Z_BUF_ERROR;
        if (st->status == DeflateStatus::Busy && !syncIntoPending(*st)) return Z_MEM_ERROR;
    }
    st->level = level;
    st->strategy = strategy;
    return newEncoder(*st) ? Z_OK : Z_MEM_ERROR;
}

ZEXPORT_QOMDC int deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr || dictionary == Z_NULL) return Z_STREAM_ERROR;
    if (st->wrap == 2 || st->status != DeflateStatus::Init || strm->total_in != 0) return Z_STREAM_ERROR;
    if (st->wrap == 1) {
        st->dictId = uint32_t(adler32(1, dictionary, dictLength));
        strm->adler = st->dictId;
        st->haveDict = true;
    }
    st->hist.clear();
    keepHistory(*st, dictionary, dictLength);
    return newEncoder(*st) ? Z_OK : Z_MEM_ERROR;
}

ZEXPORT_QOMDC int deflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    const size_t n = std::min(st->hist.size(), size_t(1) << st->wbits);
    if (dictionary != Z_NULL && n) std::memcpy(dictionary, st->hist.data() + st->hist.size() - n, n);
    if (dictLength != Z_NULL) *dictLength = uInt(n);
    return Z_OK;
}

ZEXPORT_QOMDC uLong deflateBound(z_streamp strm, uLong sourceLen) {
    // At least zlib's own bound, so that buffers sized for zlib fit ours.
    const uLong zlibs = sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + (sourceLen >> 25) + 13 + 6;
    uLong wrapLen = 18;
    DeflateState* st = stateOf(strm);
    if (st != nullptr) {
        wrapLen = st->wrap == 0 ? 0 : st->wrap == 1 ? 6 + (st->haveDict ? 4 : 0) : 18;
        if (st->wrap == 2 && st->gzhead != Z_NULL) {
            const gz_headerp h = st->gzhead;
            if (h->extra) wrapLen += 2 + h->extra_len;
            for (Bytef* s : {h->name, h->comment})
                if (s) wrapLen += std::strlen(reinterpret_cast<char*>(s)) + 1;
            if (h->hcrc) wrapLen += 2;
        }
    }
    const size_t ours = qomz_compress_bound(QOMZ_DEFLATE, sourceLen);
    return std::max<uLong>(zlibs + (wrapLen > 18 ? wrapLen - 18 : 0), ours + wrapLen + 5);
}

ZEXPORT_QOMDC int deflateCopy(z_streamp dest, z_streamp source) {
    DeflateState* st = stateOf(source);
    if (st == nullptr || dest == Z_NULL) return Z_STREAM_ERROR;
    // An encoder cannot be duplicated: the source ends its blocks on a byte
    // boundary, and each of the two goes on with a new encoder from the same
    // history, so both streams stay valid and decode alike.
    if (st->status == DeflateStatus::Busy) {
        if (!syncIntoPending(*st) || !newEncoder(*st)) return Z_MEM_ERROR;
    }
    std::memcpy(static_cast<void*>(dest), source, sizeof *dest);
    auto* copy = zcreate<DeflateState>(dest);
    if (copy == nullptr) return Z_MEM_ERROR;
    copy->strm = dest;
    copy->level = st->level;
    copy->wbits = st->wbits;
    copy->memLevel = st->memLevel;
    copy->strategy = st->strategy;
    copy->wrap = st->wrap;
    copy->status = st->status;
    copy->gzhead = st->gzhead;
    copy->haveDict = st->haveDict;
    copy->dictId = st->dictId;
    copy->check = st->check;
    copy->lastFlush = st->lastFlush;
    copy->pending = st->pending;
    copy->pendingAt = st->pendingAt;
    copy->hist = st->hist;
    if (!newEncoder(*copy)) {
        zdestroy(dest, copy);
        return Z_MEM_ERROR;
    }
    dest->state = reinterpret_cast<internal_state*>(copy);
    return Z_OK;
}

ZEXPORT_QOMDC int deflatePending(z_streamp strm, unsigned* pending, int* bits) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    // The encoder's own buffer is not visible; when it filled the room it
    // may hold more, and at least one byte is reported.
    if (pending != Z_NULL) *pending = unsigned(st->pending.size() - st->pendingAt) + (st->drained ? 0 : 1);
    if (bits != Z_NULL) *bits = 0;
    return Z_OK;
}

ZEXPORT_QOMDC int deflatePrime(z_streamp strm, int bits, int value) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (bits < 0 || bits > 16 || st->primeCount + bits > 48) return Z_BUF_ERROR;
    if (st->status == DeflateStatus::Finished) return Z_STREAM_ERROR;
    st->primeBits |= (uint64_t(uint32_t(value)) & ((uint64_t(1) << bits) - 1)) << st->primeCount;
    st->primeCount += bits;
    // Mid-stream the blocks so far are ended on a byte boundary first.
    if (st->status == DeflateStatus::Busy) {
        if (!syncIntoPending(*st)) return Z_MEM_ERROR;
        emitPrime(*st);
    }
    return Z_OK;
}

ZEXPORT_QOMDC int deflateSetHeader(z_streamp strm, gz_headerp head) {
    DeflateState* st = stateOf(strm);
    if (st == nullptr || st->wrap != 2) return Z_STREAM_ERROR;
    st->gzhead = head;
    return Z_OK;
}

ZEXPORT_QOMDC int deflateTune(z_streamp strm, int, int, int, int) {
    // zlib's match-finder knobs have no counterpart in this encoder.
    return stateOf(strm) == nullptr ? Z_STREAM_ERROR : Z_OK;
}
