// C++ conveniences over qomz.h, header-only: RAII owners of encoders and
// decoders, and one-call compress/decompress over std::span that return the
// bytes or the status. No exceptions leave these functions except
// std::bad_alloc from the vectors they return.
#pragma once

#include <qomz.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qomz {

// Bytes, or the status that prevented them.
struct Result {
    std::vector<uint8_t> bytes;
    qomz_status status = QOMZ_OK;
    explicit operator bool() const noexcept { return status >= 0; }
};

// Owns a qomz_encoder; moves, does not copy.
class Encoder {
public:
    Encoder() = default;
    explicit Encoder(qomz_encoder* e) noexcept : e_(e) {}
    static Encoder make(qomz_format format, int level = 6, int threads = 1, qomz_status* status = nullptr) {
        qomz_encoder* e = nullptr;
        qomz_status s = qomz_encoder_new(format, level, threads, &e);
        if (status) *status = s;
        return Encoder(e);
    }
    Encoder(Encoder&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
    Encoder& operator=(Encoder&& o) noexcept {
        std::swap(e_, o.e_);
        return *this;
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() { qomz_encoder_free(e_); }
    explicit operator bool() const noexcept { return e_ != nullptr; }
    qomz_encoder* get() const noexcept { return e_; }

    // Advances in and out past what was taken and given.
    qomz_status encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, qomz_flush flush) noexcept {
        const uint8_t* p = in.data();
        size_t n = in.size();
        uint8_t* o = out.data();
        size_t room = out.size();
        qomz_status s = qomz_encode(e_, &p, &n, &o, &room, flush);
        in = in.subspan(in.size() - n);
        out = out.subspan(out.size() - room);
        return s;
    }

private:
    qomz_encoder* e_ = nullptr;
};

// Owns a qomz_decoder; moves, does not copy.
class Decoder {
public:
    Decoder() = default;
    explicit Decoder(qomz_decoder* d) noexcept : d_(d) {}
    static Decoder make(qomz_format format = QOMZ_AUTO, int threads = 1, qomz_status* status = nullptr) {
        qomz_decoder* d = nullptr;
        qomz_status s = qomz_decoder_new(format, threads, &d);
        if (status) *status = s;
        return Decoder(d);
    }
    Decoder(Decoder&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
    Decoder& operator=(Decoder&& o) noexcept {
        std::swap(d_, o.d_);
        return *this;
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { qomz_decoder_free(d_); }
    explicit operator bool() const noexcept { return d_ != nullptr; }
    qomz_decoder* get() const noexcept { return d_; }

    qomz_status decode(std::span<const uint8_t>& in, std::span<uint8_t>& out) noexcept {
        const uint8_t* p = in.data();
        size_t n = in.size();
        uint8_t* o = out.data();
        size_t room = out.size();
        qomz_status s = qomz_decode(d_, &p, &n, &o, &room);
        in = in.subspan(in.size() - n);
        out = out.subspan(out.size() - room);
        return s;
    }
    const char* message() const noexcept { return qomz_decoder_message(d_); }

private:
    qomz_decoder* d_ = nullptr;
};

// One complete stream of src.
inline Result compress(std::span<const uint8_t> src, qomz_format format = QOMZ_GZIP, int level = 6,
                       int threads = 1) {
    Result r;
    size_t bound = qomz_compress_bound(format, src.size());
    if (bound == 0) {
        r.status = QOMZ_ERR_ARGUMENT;
        return r;
    }
    r.bytes.resize(bound);
    size_t len = 0;
    r.status =
        qomz_compress(format, level, threads, src.data(), src.size(), r.bytes.data(), r.bytes.size(), &len);
    r.bytes.resize(r.status == QOMZ_OK ? len : 0);
    return r;
}

// Every stream of src (all gzip members, all bzip2 streams); bytes after
// them are ignored. The output grows as needed.
inline Result decompress(std::span<const uint8_t> src, qomz_format format = QOMZ_AUTO, int threads = 1) {
    Result r;
    Decoder d = Decoder::make(format, threads, &r.status);
    if (!d) return r;
    size_t used = 0;
    r.bytes.resize(src.size() * 4 + 4096);
    for (;;) {
        std::span<uint8_t> out(r.bytes.data() + used, r.bytes.size() - used);
        const size_t before = src.size(), room = out.size();
        qomz_status s = d.decode(src, out);
        used = r.bytes.size() - out.size();
        if (s < 0) {
            r.status = s;
            r.bytes.resize(used);
            return r;
        }
        const bool progress = src.size() != before || out.size() != room;
        if (s == QOMZ_STREAM_END && !progress) break;
        if (s == QOMZ_OK && !progress && !out.empty()) {
            // Waiting for input that will not come.
            r.status = QOMZ_ERR_TRUNCATED;
            r.bytes.resize(used);
            return r;
        }
        if (out.empty()) r.bytes.resize(r.bytes.size() * 2);
    }
    r.bytes.resize(used);
    r.status = QOMZ_OK;
    return r;
}

}  // namespace qomz
