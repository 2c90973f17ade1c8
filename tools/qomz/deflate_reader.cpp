// The direct route writes straight into an output buffer that is handed to
// the sink whenever the decoder reports it full. The buffer is sized to stay
// in a core's L2 cache, so that the sink's checksum and write read it warm;
// it is large against the 32 KiB history each call copies. It is not cleared:
// its pages are faulted in only as the output reaches them. On long outputs
// a writer thread takes the sink's work (checksum and write), and two buffers
// take turns: one is decoded into while the other is written.
#include "deflate_reader.hpp"

namespace qomz {
namespace {
constexpr size_t kOutSize = 256 << 10;
// The writer thread starts only past this much output: before, its start,
// its buffer's page faults and the handing over between cores cost more
// than the overlap saves (measured: 6-9% slower on 1-7 MB outputs, 17-19%
// faster on 170 MB).
constexpr uint64_t kBackgroundAfter = 16 << 20;
}

DeflateReader::DeflateReader(bool background) : background_(background) {
    out_[0].reset(new uint8_t[kOutSize]);
    dec_ = qomdc::makeLZ77Decoder(LZ77ChecksumNone);
}

DeflateReader::~DeflateReader() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    cv_.notify_all();
    writer_.join();
}

void DeflateReader::writerLoop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return job_ != nullptr || quit_; });
        if (!job_) return;
        const uint8_t* data = job_;
        size_t len = jobLen_;
        lock.unlock();
        bool ok = jobSink_(jobCtx_, data, len);
        lock.lock();
        if (!ok) failed_ = true;
        job_ = nullptr;
        cv_.notify_all();
    }
}

uint8_t* DeflateReader::hand(Sink sink, void* ctx, uint8_t* data, size_t len) {
    handed_ += len;
    if (!background_ || (handed_ <= kBackgroundAfter && !writer_.joinable()))
        return sink(ctx, data, len) ? data : nullptr;
    if (!writer_.joinable()) {
        out_[1].reset(new uint8_t[kOutSize]);
        writer_ = std::thread([this] { writerLoop(); });
    }
    std::unique_lock<std::mutex> lock(m_);
    // The other buffer is free once the sink is done with it.
    cv_.wait(lock, [this] { return job_ == nullptr; });
    if (failed_) return nullptr;
    jobSink_ = sink;
    jobCtx_ = ctx;
    job_ = data;
    jobLen_ = len;
    cv_.notify_all();
    return data == out_[0].get() ? out_[1].get() : out_[0].get();
}

bool DeflateReader::settle() {
    if (!writer_.joinable()) return true;
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return job_ == nullptr; });
    bool ok = !failed_;
    failed_ = false;
    return ok;
}

bool DeflateReader::read(Input& in, Sink sink, void* ctx, uint64_t* outLen, std::string* why) {
    QomStatus s = qomsDecodeLZ77Reset_8u(dec_.get());
    if (s != qomStatusOk) {
        *why = qomdc::statusMessage(s);
        return false;
    }
    uint64_t produced = 0;
    uint8_t* buf = out_[0].get();
    size_t outPos = 0;
    // Every failure settles first: the sink must be done with the buffers
    // (and the caller's context) before read returns, and a failed write
    // is the fault to report.
    auto fail = [&](const char* text) {
        *why = settle() ? text : "write error";
        return false;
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
    auto fillOrFail = [&]() -> bool {
        if (refill()) return true;
        settle();
        return false;
    };
    if (in.avail() == 0 && !fillOrFail()) return false;
    for (;;) {
        const uint8_t* src = in.data();
        int32_t srcLen = int32_t(std::min<size_t>(in.avail(), 1u << 30));
        LZ77BlockMode mode = LZ77BlockStored;
        s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &mode, dec_.get());
        in.consume(size_t(src - in.data()));
        if (s == qomStatusSrcEmpty) {
            if (!fillOrFail()) return false;
            continue;
        }
        if (s != qomStatusOk) return fail("invalid compressed data--format violated (bad block type)");
        for (;;) {
            if (outPos == kOutSize) {
                produced += outPos;
                buf = hand(sink, ctx, buf, outPos);
                outPos = 0;
                if (!buf) {
                    settle();
                    *why = "write error";
                    return false;
                }
            }
            src = in.data();
            srcLen = int32_t(std::min<size_t>(in.avail(), 1u << 30));
            uint8_t* dst = buf + outPos;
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
                if (!fillOrFail()) return false;
                continue;
            }
            if (s == qomStatusOk) break;
            if (s == qomStatusStreamEnd) {
                // The last piece goes to the sink on this thread: nothing
                // is left to decode alongside it.
                if (!settle()) return fail("write error");
                produced += outPos;
                if (outPos > 0 && !sink(ctx, buf, outPos)) {
                    *why = "write error";
                    return false;
                }
                *outLen = produced;
                return true;
            }
            return fail("invalid compressed data--format violated");
        }
    }
}

}  // namespace qomz
