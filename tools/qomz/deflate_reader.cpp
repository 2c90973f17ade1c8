// The direct route writes straight into a large output buffer, which keeps
// the per-call window update cheap; the buffer is handed to the sink whenever
// the decoder reports it full.
#include "deflate_reader.hpp"

namespace qomz {

DeflateReader::DeflateReader() : out_(1 << 20) { dec_ = qomdc::makeLZ77Decoder(LZ77ChecksumNone); }

bool DeflateReader::read(Input& in, Sink sink, void* ctx, uint64_t* outLen, std::string* why) {
    QomStatus s = qomsDecodeLZ77Reset_8u(dec_.get());
    if (s != qomStatusOk) {
        *why = qomdc::statusMessage(s);
        return false;
    }
    uint64_t produced = 0;
    size_t outPos = 0;
    auto drain = [&]() -> bool {
        if (outPos == 0) return true;
        produced += outPos;
        bool ok = sink(ctx, out_.data(), outPos);
        outPos = 0;
        return ok;
    };
    auto refill = [&]() -> bool {
        if (!in.fill(in.avail() + 1)) {
            *why = in.error();
            return false;
        }
        if (in.avail() == 0) {
            *why = "unexpected end of file";
            return false;
        }
        return true;
    };
    if (in.avail() == 0 && !refill()) return false;
    for (;;) {
        const uint8_t* src = in.data();
        int32_t srcLen = int32_t(std::min<size_t>(in.avail(), 1u << 30));
        LZ77BlockMode mode = LZ77BlockStored;
        s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &mode, dec_.get());
        in.consume(size_t(src - in.data()));
        if (s == qomStatusSrcEmpty) {
            if (!refill()) return false;
            continue;
        }
        if (s != qomStatusOk) {
            *why = "invalid compressed data--format violated (bad block type)";
            return false;
        }
        for (;;) {
            if (outPos == out_.size() && !drain()) {
                *why = "write error";
                return false;
            }
            src = in.data();
            srcLen = int32_t(std::min<size_t>(in.avail(), 1u << 30));
            uint8_t* dst = out_.data() + outPos;
            int32_t room = int32_t(out_.size() - outPos);
            switch (mode) {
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
            in.consume(size_t(src - in.data()));
            outPos = out_.size() - size_t(room);
            if (s == qomStatusDstFull) continue;
            if (s == qomStatusSrcEmpty) {
                if (!refill()) return false;
                continue;
            }
            if (s == qomStatusOk) break;
            if (s == qomStatusStreamEnd) {
                if (!drain()) {
                    *why = "write error";
                    return false;
                }
                *outLen = produced;
                return true;
            }
            *why = "invalid compressed data--format violated";
            return false;
        }
    }
}

}  // namespace qomz
