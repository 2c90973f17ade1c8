// Bit streams with the most significant bit of each byte first, as the
// bzip2 format packs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qomz::codec {

class MsbBitWriter {
public:
    void put(uint32_t value, int bits) {  // bits <= 24
        acc_ = (acc_ << bits) | (value & ((1u << bits) - 1));
        n_ += bits;
        while (n_ >= 8) {
            n_ -= 8;
            out_.push_back(uint8_t(acc_ >> n_));
        }
    }
    void put32(uint32_t v) {
        put(v >> 16, 16);
        put(v & 0xFFFF, 16);
    }
    void putBit(bool b) { put(b ? 1 : 0, 1); }
    // Total bits written so far.
    uint64_t bits() const { return uint64_t(out_.size()) * 8 + uint64_t(n_); }
    // Bytes with the last partial byte padded with zero bits.
    std::vector<uint8_t> finish(uint64_t* bitCount) {
        *bitCount = bits();
        if (n_ > 0) out_.push_back(uint8_t(acc_ << (8 - n_)));
        n_ = 0;
        acc_ = 0;
        return std::move(out_);
    }
    // Appends the first bitCount bits of data.
    void append(const uint8_t* data, uint64_t bitCount) {
        uint64_t whole = bitCount / 8;
        if (n_ == 0) {
            if (whole > 0) {
                size_t at = out_.size();
                out_.resize(at + size_t(whole));
                std::memcpy(out_.data() + at, data, size_t(whole));
            }
        } else {
            for (uint64_t i = 0; i < whole; ++i) put(data[i], 8);
        }
        int rest = int(bitCount % 8);
        if (rest) put(uint32_t(data[whole] >> (8 - rest)), rest);
    }
    std::vector<uint8_t>& bytes() { return out_; }
    int pendingBits() const { return n_; }
    uint32_t pendingValue() const { return acc_ & ((1u << n_) - 1); }

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Reads from a byte range; past the end it yields zero bits and sets overrun.
class MsbBitReader {
public:
    MsbBitReader(const uint8_t* data, size_t len, uint64_t startBit = 0)
        : data_(data), len_(len), pos_(startBit) {}
    uint32_t get(int bits) {  // bits <= 24
        uint32_t v = peek(bits);
        pos_ += uint64_t(bits);
        return v;
    }
    uint32_t peek(int bits) const {
        uint64_t byte = pos_ >> 3;
        if (byte + 8 <= len_) {
            // One big-endian load holds at least 57 bits from pos_.
            uint64_t w;
            std::memcpy(&w, data_ + byte, 8);
            w = __builtin_bswap64(w) << (pos_ & 7);
            return bits == 0 ? 0 : uint32_t(w >> (64 - bits));
        }
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            uint64_t b = byte + uint64_t(i);
            w = (w << 8) | (b < len_ ? data_[b] : 0u);
        }
        w <<= (pos_ & 7);
        return bits == 0 ? 0 : w >> (32 - bits);
    }
    bool getBit() { return get(1) != 0; }
    uint32_t get32() {
        uint32_t hi = get(16);
        return (hi << 16) | get(16);
    }
    void skip(int bits) { pos_ += uint64_t(bits); }
    void seek(uint64_t bit) { pos_ = bit; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return len_; }
    bool overrun() const { return pos_ > uint64_t(len_) * 8; }
    uint64_t position() const { return pos_; }
    uint64_t totalBits() const { return uint64_t(len_) * 8; }

private:
    const uint8_t* data_;
    size_t len_;
    uint64_t pos_;
};

}  // namespace qomz::codec
