// gzip members, zlib streams and raw deflate decoded on libqomdc's direct
// route (block headers, stored blocks, fixed and dynamic blocks straight to
// bytes) into the caller's buffer, with the check value computed over each
// call's output and the trailer compared at the end. Every step resumes
// where the input or the room ran out.
#include <qomdc.hpp>

#include <algorithm>

#include "decoder.hpp"
#include "parallel_inflate.hpp"

namespace qomz::codec {
namespace {

constexpr int32_t kMaxCall = 1 << 30;  // the stages take 32-bit lengths

int32_t clampLen(size_t n) { return int32_t(std::min<size_t>(n, size_t(kMaxCall))); }

class DeflateEngine final : public DecoderEngine {
public:
    DeflateEngine(qomz_format f, int threads) : format_(f), threads_(threads), sum_(f) {
        dec_ = qomdc::makeLZ77Decoder(LZ77ChecksumNone);
    }
    bool ok() const { return dec_.state != nullptr; }

    Step run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool endOfInput) override {
        if (held_) {
            if (*outLen == 0) return Step::NeedRoom;
            **out = heldByte_;
            ++*out;
            --*outLen;
            held_ = false;
        }
        const uint8_t* const in0 = *in;
        Step st = loop(in, inLen, out, outLen, endOfInput);
        consumed_ += uint64_t(*in - in0);
        if (st == Step::StreamEnd && step_ == Between && !counted_) {
            totalIn = consumed_;
            totalOut += memberOut_;
            counted_ = true;
        }
        return st;
    }

private:
    enum {
        Header,
        BlockType,
        Block,
        Parallel,
        Trailer,
        Between
    };

    Step failed(qomz_status s, std::string w) {
        status = s;
        why = std::move(w);
        return Step::Failed;
    }

    void beginData() {
        qomsDecodeLZ77Reset_8u(dec_.get());
        sum_ = Checksum(format_);
        memberOut_ = 0;
        trailerLen_ = 0;
        step_ = BlockType;
        dataStart_ = true;
    }

    // A gzip member whose first piece of input is long enough goes to the
    // threads; anything shorter stays on the single-thread route.
    bool goParallel(size_t inLen) {
        if (format_ != QOMZ_GZIP || threads_ < 2 || inLen < ParallelInflate::kFrom) return false;
        if (!par_) par_ = std::make_unique<ParallelInflate>(threads_);
        par_->begin();
        return true;
    }

    // Queued bytes to the caller; the threads read ahead in the input.
    Step parallel(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool endOfInput) {
        // A call that gave out nothing may return to bring more input.
        bool gave = false;
        for (;;) {
            const ParallelInflate::Result r = par_->advance(in, inLen, endOfInput, !par_->queued(), !gave);
            const size_t n = par_->take(out, outLen);
            memberOut_ += n;
            gave = gave || n > 0;
            if (par_->queued()) return Step::NeedRoom;
            switch (r) {
                case ParallelInflate::Result::Ended:
                    sum_.value = par_->crc();  // the threads computed it over the bytes given out
                    step_ = Trailer;
                    return Step::StreamEnd;  // not seen by the caller: loop goes on
                case ParallelInflate::Result::Failed:
                    return failed(QOMZ_ERR_DATA,
                                  par_->badType()
                                      ? "invalid compressed data--format violated (bad block type)"
                                      : "invalid compressed data--format violated");
                case ParallelInflate::Result::NeedInput:
                case ParallelInflate::Result::Refill: return Step::NeedInput;
                case ParallelInflate::Result::Progress: break;
            }
        }
    }

    Step loop(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool endOfInput) {
        for (;;) {
            switch (step_) {
                case Header:
                    if (format_ == QOMZ_GZIP) {
                        Parse r = parser_.feed(in, inLen);
                        if (r == Parse::Bad) return failed(parser_.status(), parser_.why());
                        if (r == Parse::More) return Step::NeedInput;
                        if (!haveHeader) {
                            header = parser_.info();
                            haveHeader = true;
                        }
                    } else if (format_ == QOMZ_ZLIB) {
                        while (zlibLen_ < 2 && *inLen > 0) {
                            zlib_[zlibLen_++] = **in;
                            ++*in;
                            --*inLen;
                        }
                        if (zlibLen_ < 2) return Step::NeedInput;
                        qomz_status s = QOMZ_OK;
                        std::string w;
                        if (checkZlibHeader(zlib_, &s, &w) == Parse::Bad) return failed(s, w);
                    }
                    beginData();
                    break;
                case BlockType: {
                    if (dataStart_) {
                        dataStart_ = false;
                        if (goParallel(*inLen)) {
                            step_ = Parallel;
                            break;
                        }
                    }
                    const uint8_t* src = *in;
                    int32_t srcLen = clampLen(*inLen);
                    QomStatus s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &mode_, dec_.get());
                    *inLen -= size_t(src - *in);
                    *in = src;
                    if (s == qomStatusSrcEmpty) return Step::NeedInput;
                    if (s != qomStatusOk)
                        return failed(QOMZ_ERR_DATA,
                                      "invalid compressed data--format violated (bad block type)");
                    step_ = Block;
                    break;
                }
                case Block: {
                    // Without room the block goes on into a byte of our own: the
                    // end of the block (and of the stream) may come next, and the
                    // stages stop at once when they have no room.
                    const bool scratch = *outLen == 0;
                    const uint8_t* src = *in;
                    int32_t srcLen = clampLen(*inLen);
                    uint8_t* dst = scratch ? &heldByte_ : *out;
                    uint8_t* const dst0 = dst;
                    int32_t room = scratch ? 1 : clampLen(*outLen);
                    const int32_t room0 = room;
                    QomStatus s;
                    switch (mode_) {
                        case LZ77BlockStored:
                            s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, dec_.get());
                            break;
                        case LZ77BlockFixed:
                            s = qomsDecodeLZ77FixedHuffFull_8u(&src, &srcLen, &dst, &room, LZ77FlushNone,
                                                               dec_.get());
                            break;
                        default:
                            s = qomsDecodeLZ77DynamicHuffFull_8u(&src, &srcLen, &dst, &room, LZ77FlushNone,
                                                                 dec_.get());
                            break;
                    }
                    // Bytes given back move the pointer back: the length follows.
                    *inLen = size_t(int64_t(*inLen) - (src - *in));
                    *in = src;
                    const size_t made = size_t(room0 - room);
                    sum_.update(dst0, made);
                    memberOut_ += made;
                    if (scratch) {
                        held_ = made == 1;
                    } else {
                        *out += made;
                        *outLen -= made;
                    }
                    // The block may end in the same call that used up the room:
                    // the step follows the status, and a byte held back goes out
                    // before anything else. Room used up: the next round looks on
                    // without room, and the 1 GiB call limit simply goes on.
                    if (s == qomStatusOk)
                        step_ = BlockType;
                    else if (s == qomStatusStreamEnd)
                        step_ = Trailer;
                    else if (s == qomStatusSrcEmpty)
                        return held_ ? Step::NeedRoom : Step::NeedInput;
                    else if (s != qomStatusDstFull)
                        return failed(QOMZ_ERR_DATA, "invalid compressed data--format violated");
                    if (held_) return Step::NeedRoom;
                    break;
                }
                case Parallel: {
                    Step st = parallel(in, inLen, out, outLen, endOfInput);
                    if (step_ == Parallel || st != Step::StreamEnd) return st;
                    break;
                }
                case Trailer: {
                    const size_t want = trailerSize(format_);
                    while (trailerLen_<want&& * inLen> 0) {
                        trailer_[trailerLen_++] = **in;
                        ++*in;
                        --*inLen;
                    }
                    if (trailerLen_ < want) return Step::NeedInput;
                    if (format_ == QOMZ_GZIP) {
                        if (load32le(trailer_) != sum_.value)
                            return failed(QOMZ_ERR_CHECKSUM, "invalid compressed data--crc error");
                        if (load32le(trailer_ + 4) != uint32_t(memberOut_))
                            return failed(QOMZ_ERR_CHECKSUM, "invalid compressed data--length error");
                    } else if (format_ == QOMZ_ZLIB) {
                        if (load32be(trailer_) != sum_.value)
                            return failed(QOMZ_ERR_CHECKSUM, "incorrect data check");
                    }
                    step_ = Between;
                    return Step::StreamEnd;
                }
                case Between:
                    // Only gzip members follow each other; a member starts with
                    // 1f 8b, and anything else is left to the caller.
                    if (format_ != QOMZ_GZIP || *inLen == 0) return Step::StreamEnd;
                    if ((*in)[0] != 0x1f || (*inLen >= 2 && (*in)[1] != 0x8b)) return Step::StreamEnd;
                    parser_.reset();
                    counted_ = false;
                    step_ = Header;
                    break;
            }
        }
    }

    qomz_format format_;
    int threads_;
    Checksum sum_;
    std::unique_ptr<ParallelInflate> par_;
    bool dataStart_ = false;  // no block of the member read yet
    qomdc::Made<LZ77DecoderState> dec_;
    int step_ = Header;
    GzipHeaderParser parser_;
    uint8_t zlib_[2] = {};
    size_t zlibLen_ = 0;
    uint8_t trailer_[8] = {};
    size_t trailerLen_ = 0;
    LZ77BlockMode mode_ = LZ77BlockStored;
    uint64_t memberOut_ = 0;
    uint64_t consumed_ = 0;
    bool counted_ = false;  // the ended member is in the totals
    uint8_t heldByte_ = 0;  // one byte decoded without room, given out next
    bool held_ = false;
};

}  // namespace

std::unique_ptr<DecoderEngine> makeDeflateEngine(qomz_format format, int threads, qomz_status* status) {
    auto e = std::make_unique<DeflateEngine>(format, threads);
    if (!e->ok()) {
        *status = QOMZ_ERR_MEMORY;
        return nullptr;
    }
    *status = QOMZ_OK;
    return e;
}

}  // namespace qomz::codec
