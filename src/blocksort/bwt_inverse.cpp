// Inverse Burrows-Wheeler transform by links from each row to the row of the
// next rotation. Blocks below 2^24 bytes keep the link and the byte it leads
// to in one 32-bit entry, so the walk makes one dependent load per byte
// instead of two. The walk is a chain of cache-missing loads, so blocks from
// 4096 bytes walk from several rows at once: up to 2^23 bytes from 64 rows
// (manyWalks), beyond that from two (twoWalks).
#include <algorithm>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"

namespace qomdc::blocksort {
namespace {

// Blocks from this size walk from several rows at once.
constexpr uint32_t kTwoWalksMin = 4096;

template <class T>
T* alignedIn(uint8_t* buffer) noexcept {
    const auto a = (reinterpret_cast<std::uintptr_t>(buffer) + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<T*>(a);
}

// counter[c] = number of column bytes smaller than c.
void columnStarts(const uint8_t* col, uint32_t n, uint32_t* counter) noexcept {
    uint32_t part[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][col[i]];
        ++part[1][col[i + 1]];
        ++part[2][col[i + 2]];
        ++part[3][col[i + 3]];
    }
    for (; i < n; ++i) ++part[0][col[i]];
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        counter[c] = sum;
        sum += part[0][c] + part[1][c] + part[2][c] + part[3][c];
    }
}

// The walk is a chain of dependent loads; two independent walks overlap
// their latencies. One starts at the primary row and stops on reaching the
// middle row x; the other starts at x, writes from the end of the
// destination backwards and stops on reaching the primary row, after which
// its part is reversed into place. For a column of a real block both walks
// cover one cycle of n rows; anything else (several cycles) returns false
// and the caller redoes the single walk, whose output is defined for any
// column.
bool twoWalks(const uint32_t* link, uint8_t* dst, uint32_t n, uint32_t primary) noexcept {
    const uint32_t x = (primary == n / 2) ? n / 2 + 1 : n / 2;
    uint32_t a = primary, b = x;
    uint32_t na = 0, nb = 0;  // bytes written by each walk
    bool doneA = false, doneB = false;
    while (!doneA && !doneB && na + nb < n) {
        const uint32_t ea = link[a];
        const uint32_t eb = link[b];
        dst[na++] = static_cast<uint8_t>(ea);
        a = ea >> 8;
        dst[n - 1 - nb++] = static_cast<uint8_t>(eb);
        b = eb >> 8;
        doneA = (a == x);
        doneB = (b == primary);
    }
    while (!doneA && na + nb < n) {
        const uint32_t ea = link[a];
        dst[na++] = static_cast<uint8_t>(ea);
        a = ea >> 8;
        doneA = (a == x);
    }
    while (!doneB && na + nb < n) {
        const uint32_t eb = link[b];
        dst[n - 1 - nb++] = static_cast<uint8_t>(eb);
        b = eb >> 8;
        doneB = (b == primary);
    }
    if (!doneA || !doneB || na + nb != n) return false;
    std::reverse(dst + na, dst + n);
    return true;
}

// Blocks below 2^23 bytes walk from many rows at once, so that the loads of
// different walks overlap. Where a walk from an arbitrary row lands in the
// block is not known until the walks meet, so the work goes in two rounds:
// the first follows every walk up to the next start row without writing,
// noting its length and a checkpoint row every `step` rows; the lengths
// place the pieces, and the second round rebuilds the block from the
// checkpoints, many pieces of equal size at once. Entries are
// row << 9 | start mark << 8 | byte.
constexpr uint32_t kManyWalksMax = 1u << 23;
constexpr uint32_t kStartMark = 1u << 8;
constexpr int kStarts = 64;  // walks of the first round
constexpr int kPieces = 256; // checkpoints by length, about
constexpr int kLanes = 32;   // walks at once in the second round

struct Checkpoint {
    uint32_t row;
    uint32_t walk;
    uint32_t at;  // bytes from the walk's start
};

struct Piece {
    uint32_t row;
    uint32_t at;   // output position
    uint32_t end;  // one past the last output position
};

void manyWalks(uint32_t* link, uint8_t* dst, uint32_t n, uint32_t primary) noexcept {
    // Start rows: the primary row and rows spread over the block.
    uint32_t start[kStarts];
    start[0] = primary;
    for (int k = 1; k < kStarts; ++k) {
        uint32_t r = static_cast<uint32_t>(uint64_t{n} * static_cast<uint32_t>(k) / kStarts);
        if (r == primary) ++r;  // rows are at least n / kStarts apart
        start[k] = r;
    }
    for (uint32_t r : start) link[r] |= kStartMark;

    // First round: lengths and checkpoints. Each row is met by at most one
    // walk, so the lengths add up to at most n.
    const uint32_t step = n / kPieces + 1;
    Checkpoint ck[kPieces + kStarts + 1];
    int nck = 0;
    uint32_t row[kStarts], len[kStarts], due[kStarts], id[kStarts];
    uint32_t walkLen[kStarts], endRow[kStarts];
    for (int w = 0; w < kStarts; ++w) {
        ck[nck++] = {start[w], static_cast<uint32_t>(w), 0};
        row[w] = link[start[w]] >> 9;
        len[w] = 1;
        due[w] = step;
        id[w] = static_cast<uint32_t>(w);
    }
    int active = kStarts;
    while (active > 0) {
        for (int j = 0; j < active; ++j) {
            const uint32_t r = row[j];
            const uint32_t e = link[r];
            if (e & kStartMark) {
                walkLen[id[j]] = len[j];
                endRow[id[j]] = r;
                --active;
                row[j] = row[active];
                len[j] = len[active];
                due[j] = due[active];
                id[j] = id[active];
                --j;
                continue;
            }
            if (len[j] == due[j]) {
                ck[nck++] = {r, id[j], len[j]};
                due[j] += step;
            }
            row[j] = e >> 9;
            ++len[j];
        }
    }

    // Place the pieces: from the primary walk, each walk is followed by the
    // walk that starts where it ended. For a block these chain through all
    // walks and n rows; for any other column the chain closes early and the
    // output repeats with its length as period, as one walk would give.
    uint32_t offset[kStarts];
    bool placed[kStarts] = {};
    uint32_t total = 0;
    for (int w = 0; !placed[w] && total < n;) {
        placed[w] = true;
        offset[w] = total;
        total += walkLen[w];
        int next = 0;
        while (start[next] != endRow[w]) ++next;
        w = next;
    }
    const uint32_t filled = total < n ? total : n;

    // Second round: pieces of at most `step` bytes, kLanes at a time.
    Piece piece[kPieces + kStarts + 1];
    int np = 0;
    for (int c = 0; c < nck; ++c) {
        const uint32_t w = ck[c].walk;
        if (!placed[w]) continue;
        const uint32_t at = offset[w] + ck[c].at;
        if (at >= filled) continue;
        uint32_t end = offset[w] + std::min(ck[c].at + step, walkLen[w]);
        if (end > filled) end = filled;
        piece[np++] = {ck[c].row, at, end};
    }
    uint32_t laneRow[kLanes], laneAt[kLanes], laneEnd[kLanes];
    int lanes = 0, next = 0;
    while (lanes < kLanes && next < np) {
        laneRow[lanes] = piece[next].row;
        laneAt[lanes] = piece[next].at;
        laneEnd[lanes] = piece[next].end;
        ++lanes;
        ++next;
    }
    while (lanes > 0) {
        for (int j = 0; j < lanes; ++j) {
            const uint32_t e = link[laneRow[j]];
            dst[laneAt[j]] = static_cast<uint8_t>(e);
            laneRow[j] = e >> 9;
            if (++laneAt[j] == laneEnd[j]) {
                if (next < np) {
                    laneRow[j] = piece[next].row;
                    laneAt[j] = piece[next].at;
                    laneEnd[j] = piece[next].end;
                    ++next;
                } else {
                    --lanes;
                    laneRow[j] = laneRow[lanes];
                    laneAt[j] = laneAt[lanes];
                    laneEnd[j] = laneEnd[lanes];
                    --j;
                }
            }
        }
    }
    for (uint32_t i = filled; i < n; ++i) dst[i] = dst[i - filled];
}

}  // namespace

// The buffer holds 256 counters and n 32-bit links (4n + 1024 bytes); the
// counters live on the stack, the links at the first 64-byte boundary.
void bwtInverse(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary,
                uint8_t* buffer) noexcept {
    uint32_t counter[256];
    columnStarts(col, n, counter);
    uint32_t* link = alignedIn<uint32_t>(buffer);
    uint32_t pos = primary;
    if (n >= kTwoWalksMin && n < kManyWalksMax) {
        for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = (i << 9) | col[i];
        manyWalks(link, dst, n, primary);
        return;
    }
    if (n < (1u << 24)) {
        for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = (i << 8) | col[i];
        if (n >= kTwoWalksMin && twoWalks(link, dst, n, primary)) return;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = link[pos];
            dst[i] = static_cast<uint8_t>(e);
            pos = e >> 8;
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = i;
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

// 16-bit links, 2n bytes at the first 64-byte boundary of the buffer.
void bwtInverseSmall(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary,
                     uint8_t* buffer) noexcept {
    uint32_t counter[256];
    columnStarts(col, n, counter);
    uint16_t* link = alignedIn<uint16_t>(buffer);
    for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = static_cast<uint16_t>(i);
    uint32_t pos = primary;
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

}  // namespace qomdc::blocksort
