// The magic search filters on the two bytes that lie wholly inside the magic
// at each of the eight bit offsets, then checks the survivors in full.
#include "bzip2_scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "bit_io.hpp"
#include "bzip2_block.hpp"

namespace qomz::codec::bzip2 {
namespace {

constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;

// For byte k (1 or 2) after the byte where the magic starts, the bit
// offsets at which value v is what the magic puts there.
constexpr std::array<uint8_t, 256> shiftsFor(int k, uint64_t magic = kBlockMagic) {
    std::array<uint8_t, 256> t{};
    for (int s = 0; s < 8; ++s) t[size_t((magic >> (40 - 8 * k + s)) & 0xFF)] |= uint8_t(1u << s);
    return t;
}

}  // namespace

uint64_t findBlockMagic(const uint8_t* data, size_t len, uint64_t from, uint64_t to) {
    static constexpr std::array<uint8_t, 256> kSecond = shiftsFor(1), kThird = shiftsFor(2);
    const uint64_t lenBits = uint64_t(len) * 8;
    if (lenBits < 48) return to;
    const uint64_t stop = std::min(to, lenBits - 47);  // p + 48 <= lenBits
    if (from >= stop) return to;
    for (uint64_t i = from >> 3; i * 8 < stop; ++i) {
        if (i + 2 >= len) break;
        unsigned m = kSecond[data[i + 1]] & kThird[data[i + 2]];
        if (m == 0) continue;
        uint64_t w = 0;
        if (i + 8 <= len) {
            std::memcpy(&w, data + i, 8);
            w = __builtin_bswap64(w);
        } else {
            for (size_t k = 0; k < 8; ++k) w = (w << 8) | (i + k < len ? data[i + k] : 0u);
        }
        for (int s = 0; s < 8; ++s) {
            if (!(m & (1u << s))) continue;
            uint64_t p = i * 8 + uint64_t(s);
            if (p < from || p >= stop) continue;
            if (((w >> (16 - s)) & kMask48) == kBlockMagic) return p;
        }
    }
    return to;
}

// Input is taken up to each place where a block could end: the first bit
// of a block or end magic (the block before it is then whole), and after an
// end magic the end of the stream CRC. A magic is seen only once all its
// bytes are, so the search runs up to 4 KiB ahead of what is taken
// without taking it.
size_t SegmentWindow::scanTake(const uint8_t* p, size_t n) {
    const uint64_t base = taken_, end = base + n;
    for (;;) {
        bool behind = false;  // a stop that lies in bytes already taken
        while (scanned_ < end && scanned_ < taken_ + 4096) {
            scanReg_ = (scanReg_ << 8) | p[scanned_ - base];
            ++scanned_;
            if (scanned_ < 7) continue;
            // Magics starting in the byte 6 back (scanReg_ bits 55..48) at
            // bit s: the two bytes after it filter the shifts to check.
            static constexpr std::array<uint8_t, 256> kB1 = shiftsFor(1), kB2 = shiftsFor(2),
                                                      kE1 = shiftsFor(1, kEndMagic),
                                                      kE2 = shiftsFor(2, kEndMagic);
            const size_t b1 = size_t(scanReg_ >> 40) & 0xFF, b2 = size_t(scanReg_ >> 32) & 0xFF;
            const unsigned m = unsigned(kB1[b1] & kB2[b2]) | unsigned(kE1[b1] & kE2[b2]);
            if (m == 0) continue;
            for (int k = 0; k < 8; ++k) {
                if (!(m & (1u << k))) continue;
                const uint64_t w = (scanReg_ >> (8 - k)) & kMask48;
                if (w != kBlockMagic && w != kEndMagic) continue;
                const uint64_t start = (scanned_ - 7) * 8 + uint64_t(k);
                for (uint64_t stop : {(start + 7) / 8, w == kEndMagic ? (start + 80 + 7) / 8 : 0}) {
                    if (stop == 0) continue;
                    if (stop <= taken_)
                        behind = true;
                    else
                        stops_.push_back(stop);
                }
            }
        }
        if (behind) {
            fresh_ = true;
            return size_t(taken_ - base);
        }
        uint64_t stop = ~uint64_t(0);
        for (uint64_t x : stops_) stop = std::min(stop, x);
        // A magic not yet seen starts 6 bytes or fewer before the search's
        // end, so no stop not yet seen lies before that.
        const uint64_t known = scanned_ == end ? end : scanned_ - 6;
        const uint64_t upto = std::min({stop, known, cap_});
        if (upto > taken_) taken_ = upto;
        if (taken_ == stop) {
            stops_.erase(std::remove(stops_.begin(), stops_.end(), stop), stops_.end());
            fresh_ = true;
            return size_t(taken_ - base);
        }
        if (taken_ == end) return n;
        if (taken_ >= cap_) return size_t(taken_ - base);
    }
}

bool SegmentWindow::takeMore(uint64_t upTo) {
    const uint64_t before = taken_;
    const bool wasFresh = fresh_;
    cap_ = upTo;
    load();
    cap_ = ~uint64_t(0);
    return taken_ != before || (fresh_ && !wasFresh);
}

bool SegmentWindow::load() {
    if (done_) return false;
    if (!filling_) {
        // A released segment that no job holds any more lends its buffer.
        for (auto it = retired_.begin(); it != retired_.end(); ++it)
            if (it->use_count() == 1) {
                // Pairs with the release in the last holder's reference drop.
                std::atomic_thread_fence(std::memory_order_acquire);
                filling_ = std::move(*it);
                retired_.erase(it);
                break;
            }
        if (!filling_) filling_ = std::make_shared<Segment>();
        filling_->base = next_;
        filling_->last = false;
        filling_->partial = exact_;
        filling_->data.reserve(own_ + lookAhead_);
        filling_->data.assign(carry_.begin(), carry_.end());
    }
    std::shared_ptr<Segment>& seg = filling_;
    const size_t want = own_ + lookAhead_;
    if (seg->data.size() < want && in_ && *inLen_ > 0) {
        size_t n = std::min(*inLen_, want - seg->data.size());
        if (exact_)
            n = scanTake(*in_, n);
        else
            taken_ += n;
        seg->data.insert(seg->data.end(), *in_, *in_ + n);
        *in_ += n;
        *inLen_ -= n;
    }
    if (seg->data.size() < want) {
        if (!eof_) {
            needMore_ = true;
            return false;
        }
        // The input ended: this segment owns all it holds, unless that is
        // more than one segment's share.
        if (seg->data.size() <= own_) {
            seg->own = seg->data.size();
            seg->last = true;
            done_ = true;
        } else {
            seg->own = own_;
        }
    } else {
        seg->own = own_;
    }
    seg->partial = false;
    if (!done_) carry_.assign(seg->data.begin() + std::ptrdiff_t(seg->own), seg->data.end());
    if (seg->last && seg->data.empty()) {
        filling_.reset();
        return false;
    }
    next_ += seg->own;
    segs_.push_back(std::move(seg));
    filling_.reset();
    return true;
}

std::shared_ptr<const Segment> SegmentWindow::find(uint64_t at) {
    for (;;) {
        for (const auto& s : segs_)
            if (at >= s->base && at < s->base + s->own) return s;
        if (at < next_) return nullptr;
        // Exact mode: the segment being filled serves what it holds.
        if (exact_ && filling_ && at < filling_->base + filling_->data.size()) return filling_;
        const uint64_t before = taken_;
        cap_ = at + 1;  // exact mode: no more than the lookup needs
        const bool pushed = load();
        cap_ = ~uint64_t(0);
        if (!pushed && !(exact_ && taken_ != before)) return nullptr;
    }
}

bool SegmentWindow::bits(uint64_t bit, int n, uint64_t* v) {
    for (;;) {
        auto s = find(bit >> 3);
        if (!s) return false;
        MsbBitReader r(s->data.data(), s->data.size(), bit - s->base * 8);
        uint64_t x = 0;
        for (int left = n; left > 0;) {
            int k = left > 24 ? 24 : left;
            x = (x << k) | r.get(k);
            left -= k;
        }
        if (!r.overrun()) {
            *v = x;
            return true;
        }
        if (!s->partial) return false;
        if (!takeMore((bit + uint64_t(n) + 7) / 8)) {
            needMore_ = true;
            return false;
        }
    }
}

size_t SegmentWindow::bytes(uint64_t at, uint8_t* dst, size_t n) {
    for (;;) {
        auto s = find(at);
        if (!s) return 0;
        size_t off = size_t(at - s->base), got = std::min(n, s->data.size() - off);
        if (got < n && s->partial) {
            if (takeMore(at + n)) continue;
            needMore_ = true;
        }
        std::memcpy(dst, s->data.data() + off, got);
        return got;
    }
}

void SegmentWindow::release(uint64_t byte) {
    while (!segs_.empty() && segs_.front()->base + segs_.front()->own <= byte) {
        if (retired_.size() < 4) retired_.push_back(std::move(segs_.front()));
        segs_.pop_front();
    }
}

}  // namespace qomz::codec::bzip2
