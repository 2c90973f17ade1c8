// The gzip member layout of RFC 1952: the header (with its optional extra
// field, name, comment and header CRC) and the CRC-32 and length trailer.
#include <algorithm>
#include <cstdio>

#include "container.hpp"

namespace qomz::codec {
namespace {

// Bits of the header's flag byte. A reserved bit makes the parser refuse the header; bit 0 has no
// constant since it changes nothing here.
constexpr uint8_t kFHcrc = 2, kFExtra = 4, kFName = 8, kFComment = 16;
// Limit for the name and for the comment, each on its own, so that a text without its closing zero
// cannot grow without bound.
constexpr size_t kMaxText = 1 << 20;

// Least significant byte first whatever the host's byte order: 0x12345678 is appended as 78 56 34
// 12.
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

// Looks at the two magic bytes only, not the method; with fewer than two bytes the answer is
// false.
bool looksLikeGzip(const uint8_t* d, size_t n) { return n >= 2 && d[0] == 0x1f && d[1] == 0x8b; }

std::vector<uint8_t> gzipHeader(const GzipHeaderInfo& info, int level) {
    // The flag byte starts at 0 and is patched through h[3] below. Neither an extra field nor a
    // header CRC is ever written, so their bits stay clear.
    std::vector<uint8_t> h = {0x1f, 0x8b, 8, 0};
    if (!info.name.empty()) h[3] |= kFName;
    if (!info.comment.empty()) h[3] |= kFComment;
    put32le(h, info.mtime);
    // XFL: 2 for the slowest level, 4 for the fastest.
    h.push_back(level >= 9 ? 2 : level <= 1 ? 4 : 0);
    h.push_back(info.os);
    // The name must come before the comment, since a reader tells them apart only by the flags and
    // this order.
    if (!info.name.empty()) {
        h.insert(h.end(), info.name.begin(), info.name.end());
        h.push_back(0);
    }
    if (!info.comment.empty()) {
        h.insert(h.end(), info.comment.begin(), info.comment.end());
        h.push_back(0);
    }
    return h;
}

std::vector<uint8_t> gzipTrailer(uint32_t crc, uint64_t size) {
    std::vector<uint8_t> t;
    put32le(t, crc);
    // A size of 2^32 + 5 is stored as 5.
    put32le(t, uint32_t(size));  // ISIZE is the length modulo 2^32
    return t;
}

// Assigns a newly built parser over this one, so no step, partial text or running CRC carries over
// into the next header.
void GzipHeaderParser::reset() { *this = GzipHeaderParser(); }

Parse GzipHeaderParser::bad(qomz_status s, std::string why) {
    status_ = s;
    why_ = std::move(why);
    return Parse::Bad;
}

// Steps: 0 the fixed 10 bytes, 1 XLEN, 2 the extra field, 3 the name,
// 4 the comment, 5 the header CRC, 6 done.
Parse GzipHeaderParser::feed(const uint8_t** pp, size_t* pn) {
    // Progress lives in the members, so a header may arrive in pieces of any size. On return *pp
    // and *pn describe what was not consumed; after Done that is the first byte behind the header.
    const uint8_t* p = *pp;
    const uint8_t* const end = p + *pn;
    auto take = [&](const uint8_t* from) {
        if (p > from) qomsCRC32_8u(from, int32_t(p - from), &crc_);
    };
    Parse result = Parse::More;
    while (result == Parse::More && p < end) {
        const uint8_t* from = p;
        switch (step_) {
            case 0:
                // Each byte is checked as it arrives, so a wrong magic byte is reported before all
                // ten are there.
                while (p < end && pos_ < 10) {
                    fixed_[pos_] = *p++;
                    if ((pos_ == 0 && fixed_[0] != 0x1f) || (pos_ == 1 && fixed_[1] != 0x8b)) {
                        result = bad(QOMZ_ERR_DATA, "not in gzip format");
                        break;
                    }
                    if (pos_ == 2 && fixed_[2] != 8) {
                        result = bad(QOMZ_ERR_DATA,
                                     "unknown method " + std::to_string(fixed_[2]) + " -- not supported");
                        break;
                    }
                    // The top three bits are reserved: a set one could announce a field this
                    // parser cannot step over.
                    if (pos_ == 3 && (fixed_[3] & 0xE0)) {
                        char buf[64];
                        std::snprintf(buf, sizeof buf, "has flags 0x%x -- not supported", fixed_[3]);
                        result = bad(QOMZ_ERR_DATA, buf);
                        break;
                    }
                    ++pos_;
                }
                // The breaks above leave only the inner loop; this one leaves the switch.
                if (result == Parse::Bad) break;
                if (pos_ == 10) {
                    flags_ = fixed_[3];
                    info_.mtime = load32le(fixed_ + 4);
                    info_.xfl = fixed_[8];
                    info_.os = fixed_[9];
                    step_ = 1;
                    left_ = 2;
                }
                break;
            case 1:
                if (!(flags_ & kFExtra)) {
                    step_ = 3;
                    break;
                }
                while (p < end && left_ > 0) {
                    // XLEN, least significant byte first.
                    hcrc_ = uint16_t(left_ == 2 ? *p : hcrc_ | uint16_t(*p) << 8);
                    ++p;
                    --left_;
                }
                if (left_ == 0) {
                    // hcrc_ served as scratch for XLEN: bytes 34 12 give 0x1234, so 4660 bytes
                    // follow. It is cleared for its real use in step 5.
                    left_ = hcrc_;
                    hcrc_ = 0;
                    step_ = 2;
                }
                break;
            case 2: {
                // The extra field is skipped, not kept, but take() still counts it into the header
                // CRC.
                size_t k = std::min(left_, size_t(end - p));
                p += k;
                left_ -= k;
                if (left_ == 0) step_ = 3;
                break;
            }
            case 3:
            case 4: {
                bool wanted = step_ == 3 ? (flags_ & kFName) : (flags_ & kFComment);
                if (!wanted) {
                    ++step_;
                    break;
                }
                std::string& s = step_ == 3 ? info_.name : info_.comment;
                const uint8_t* z = p;
                while (z < end && *z != 0) ++z;
                // Appending lets a text continue over several calls; the size is checked after
                // each piece.
                s.append(reinterpret_cast<const char*>(p), size_t(z - p));
                if (s.size() > kMaxText) {
                    p = z;
                    result = bad(QOMZ_ERR_DATA, "gzip header too long (over 1 MiB of names and comments)");
                    break;
                }
                p = z;
                // Stopping before the end means a zero was found. Otherwise the step stays and the
                // next call goes on with the same text.
                if (p < end) {
                    ++p;  // the terminating zero
                    ++step_;
                }
                break;
            }
            case 5:
                // Without a header CRC the byte at p already belongs to the compressed data and is
                // left unconsumed.
                if (!(flags_ & kFHcrc)) {
                    step_ = 6;
                    result = Parse::Done;
                    break;
                }
                // The CRC covers the header up to here; take() has run for every
                // earlier byte, so the value is complete at the first CRC byte.
                while (p < end && left_ < 2) {
                    if (left_ == 0)
                        hcrc_ = *p;
                    else
                        hcrc_ = uint16_t(hcrc_ | uint16_t(*p) << 8);
                    ++p;
                    ++left_;
                }
                if (left_ == 2) {
                    // The stored value is the low half of the CRC-32: for 0xAABBCCDD the bytes are
                    // DD CC.
                    if ((crc_ & 0xFFFF) != hcrc_) {
                        result = bad(QOMZ_ERR_DATA, "header checksum mismatch");
                        break;
                    }
                    step_ = 6;
                    result = Parse::Done;
                }
                *pp = p;
                *pn = size_t(end - p);
                // Returns past the code after the switch: take() would count the CRC bytes into
                // the CRC itself, and clearing left_ would forget a first CRC byte whose partner
                // comes with the next call.
                return result;
            default: result = Parse::Done; break;
        }
        take(from);
        // Step 5 counts its bytes upwards from 0, but left_ may still be 2 from step 0 when there
        // was no extra field; the CRC bytes would then never be read.
        if (step_ == 5) left_ = 0;
    }
    // Steps without bytes of their own can end the header at the end of
    // the input.
    while (result == Parse::More && step_ >= 1 && step_ <= 5) {
        if (step_ == 1 && !(flags_ & kFExtra))
            step_ = 3;
        else if (step_ == 3 && !(flags_ & kFName))
            step_ = 4;
        else if (step_ == 4 && !(flags_ & kFComment)) {
            step_ = 5;
            left_ = 0;  // no header CRC byte read yet
        } else if (step_ == 5 && !(flags_ & kFHcrc)) {
            step_ = 6;
            result = Parse::Done;
        } else
            break;
    }
    *pp = p;
    *pn = size_t(end - p);
    return result;
}

}  // namespace qomz::codec
