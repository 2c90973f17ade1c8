// The direct route writes straight into an output buffer that is handed to
// the sink whenever the decoder reports it full. The buffer is sized to stay
// in a core's L2 cache, so that the sink's checksum and write read it warm;
// it is large against the 32 KiB history each call copies. It is not cleared:
// its pages are faulted in only as the output reaches them.
#include "deflate_reader.hpp"

namespace qomz {
namespace {
constexpr size_t kOutSize = 256 << 10;
}

DeflateReader::DeflateReader() : out_(new uint8_t[kOutSize]) {
    dec_ = qomdc::makeLZ77Decoder(LZ77ChecksumNone);
}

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
        bool ok = sink(ctx, out_.get(), outPos);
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
            if (outPos == kOutSize && !drain()) {
                *why = "write error";
                return false;
            }
            src = in.data();
            srcLen = int32_t(std::min<size_t>(in.avail(), 1u << 30));
            uint8_t* dst = out_.get() + outPos;
            int32_t room = int32_t(kOutSize - outPos);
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
            outPos = kOutSize - size_t(room);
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
