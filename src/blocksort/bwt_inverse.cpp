// Inverse Burrows-Wheeler transform by links from each row to the row of the
// next rotation. Blocks below 2^24 bytes keep the link and the byte it leads
// to in one 32-bit entry, so the walk makes one dependent load per byte
// instead of two. The walk is a chain of cache-missing loads, so blocks from
// 4096 bytes walk from several rows at once: up to 2^23 bytes from 128 rows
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

// link[] from the column: row i goes to the next free slot of the bucket of
// its byte col[i], rows of one byte in increasing order, as entry(i, col[i]).
// Columns have long runs of one byte, which would chain every slot counter
// update on the one before; the column is cut into four segments, each with
// its own counters (starting where the earlier segments' rows of that byte
// end), and the segments are worked on side by side.
template <class Entry, class MakeEntry>
void buildLinks(const uint8_t* col, uint32_t n, Entry* link, MakeEntry entry) noexcept {
    constexpr uint32_t kSegments = 8;
    uint32_t next[kSegments][256] = {};
    const uint32_t seg = n / kSegments;
    for (uint32_t i = 0; i < seg; ++i)
        for (uint32_t s = 0; s < kSegments; ++s) ++next[s][col[s * seg + i]];
    for (uint32_t i = kSegments * seg; i < n; ++i) ++next[kSegments - 1][col[i]];
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c)
        for (uint32_t s = 0; s < kSegments; ++s) {
            const uint32_t k = next[s][c];
            next[s][c] = sum;
            sum += k;
        }
    for (uint32_t i = 0; i < seg; ++i)
        for (uint32_t s = 0; s < kSegments; ++s) {
            const uint32_t p = s * seg + i;
            const uint8_t c = col[p];
            link[next[s][c]++] = entry(p, c);
        }
    for (uint32_t p = kSegments * seg; p < n; ++p) {
        const uint8_t c = col[p];
        link[next[kSegments - 1][c]++] = entry(p, c);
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
// block is not known until the walks meet, so the work goes in two rounds.
// The first follows every walk up to the next start row, writes the bytes
// that fit its own share of the destination (n / 128 bytes), and notes its
// length and checkpoint rows. The lengths place the pieces; the second round
// rebuilds what did not fit from the checkpoints, many pieces at once, into
// the room that shorter walks left over, and the parts are put in order
// through the link buffer, which is free by then. Entries are
// row << 9 | start mark << 8 | byte.
constexpr uint32_t kManyWalksMax = 1u << 23;
constexpr uint32_t kStartMark = 1u << 8;
constexpr int kStarts = 128;  // walks of the first round
constexpr int kPieces = 256;  // checkpoints by length, about
constexpr int kLanes = 32;    // walks at once in the second round
constexpr int kMaxCheckpoints = kPieces + 2 * kStarts + 1;

struct Checkpoint {
    uint32_t row;
    uint32_t walk;
    uint32_t at;    // bytes from the walk's start
    uint32_t next;  // the walk's next checkpoint, at most
};

// Room in the destination, [at, end).
struct Gap {
    uint32_t at, end;
};

// Bytes from `row` on, `len` of them, written from position `at` of the
// room laid end to end.
struct Piece {
    uint32_t row, at, len;
};

// The second round: the pieces, kLanes at a time.
void runPieces(const uint32_t* link, uint8_t* dst, const Piece* piece, int np, const Gap* gap,
               int ngaps) noexcept {
    uint32_t row[kLanes], ptr[kLanes], stop[kLanes], left[kLanes];
    int g[kLanes];
    int lanes = 0, next = 0;
    // Starts lane j on the next piece; false when none is left.
    auto take = [&](int j) {
        if (next == np) return false;
        const Piece& p = piece[next++];
        int k = 0;
        uint32_t skip = p.at;
        while (k + 1 < ngaps && skip >= gap[k].end - gap[k].at) {
            skip -= gap[k].end - gap[k].at;
            ++k;
        }
        row[j] = p.row;
        ptr[j] = gap[k].at + skip;
        const uint32_t fit = std::min(p.len, gap[k].end - ptr[j]);
        stop[j] = ptr[j] + fit;
        left[j] = p.len - fit;
        g[j] = k;
        return true;
    };
    while (lanes < kLanes && take(lanes)) ++lanes;
    while (lanes > 0) {
        for (int j = 0; j < lanes; ++j) {
            const uint32_t e = link[row[j]];
            dst[ptr[j]] = static_cast<uint8_t>(e);
            row[j] = e >> 9;
            __builtin_prefetch(link + row[j]);
            if (++ptr[j] != stop[j]) continue;
            if (left[j] > 0) {
                const int k = ++g[j];
                ptr[j] = gap[k].at;
                const uint32_t fit = std::min(left[j], gap[k].end - gap[k].at);
                stop[j] = ptr[j] + fit;
                left[j] -= fit;
            } else if (!take(j)) {
                --lanes;
                row[j] = row[lanes];
                ptr[j] = ptr[lanes];
                stop[j] = stop[lanes];
                left[j] = left[lanes];
                g[j] = g[lanes];
                --j;
            }
        }
    }
}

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

    // First round. Walk w writes its first share[w] bytes at base[w] and
    // notes checkpoints every `step` bytes and where its share ends. Each
    // row is met by at most one walk, so the lengths add up to at most n.
    const uint32_t step = n / kPieces + 1;
    const uint32_t quota = n / kStarts;
    uint32_t base[kStarts], share[kStarts];
    for (int w = 0; w < kStarts; ++w) {
        base[w] = quota * static_cast<uint32_t>(w);
        share[w] = w + 1 < kStarts ? quota : n - base[w];
    }
    auto nextDue = [&](uint32_t len, uint32_t w) {
        const uint32_t m = (len / step + 1) * step;
        return len < share[w] && share[w] < m ? share[w] : m;
    };
    Checkpoint ck[kMaxCheckpoints];
    int nck = 0;
    uint32_t row[kStarts], len[kStarts], due[kStarts], id[kStarts];
    uint32_t walkLen[kStarts], endRow[kStarts];
    for (int w = 0; w < kStarts; ++w) {
        const uint32_t e = link[start[w]];
        dst[base[w]] = static_cast<uint8_t>(e);
        row[w] = e >> 9;
        len[w] = 1;
        due[w] = nextDue(1, static_cast<uint32_t>(w));
        id[w] = static_cast<uint32_t>(w);
        ck[nck++] = {start[w], static_cast<uint32_t>(w), 0, due[w]};
    }
    int active = kStarts;
    while (active > 0) {
        for (int j = 0; j < active; ++j) {
            const uint32_t r = row[j];
            const uint32_t e = link[r];
            const uint32_t w = id[j];
            if (e & kStartMark) {
                walkLen[w] = len[j];
                endRow[w] = r;
                --active;
                row[j] = row[active];
                len[j] = len[active];
                due[j] = due[active];
                id[j] = id[active];
                --j;
                continue;
            }
            if (len[j] == due[j]) {
                due[j] = nextDue(len[j], w);
                ck[nck++] = {r, w, len[j], due[j]};
            }
            if (len[j] < share[w]) dst[base[w] + len[j]] = static_cast<uint8_t>(e);
            row[j] = e >> 9;
            // The walk comes back to this row after the others' turns; asked
            // for now, its entry is in cache by then.
            __builtin_prefetch(link + row[j]);
            ++len[j];
        }
    }

    // Place the walks: from the primary walk, each walk is followed by the
    // walk that starts where it ended. For a block these chain through all
    // walks and n rows; for any other column the chain closes early and the
    // output repeats with its length as period, as one walk would give.
    uint32_t offset[kStarts];
    bool placed[kStarts] = {};
    int nplaced = 0;
    uint32_t total = 0;
    for (int w = 0; !placed[w] && total < n;) {
        placed[w] = true;
        ++nplaced;
        offset[w] = total;
        total += walkLen[w];
        int next = 0;
        while (start[next] != endRow[w]) ++next;
        w = next;
    }
    Piece piece[kMaxCheckpoints];
    int np = 0;
    if (nplaced < kStarts || total != n) {
        // Not one cycle: rebuild every placed byte where it belongs.
        const uint32_t filled = total < n ? total : n;
        for (int c = 0; c < nck; ++c) {
            const uint32_t w = ck[c].walk;
            if (!placed[w]) continue;
            const uint32_t at = offset[w] + ck[c].at;
            if (at >= filled) continue;
            const uint32_t end = std::min(offset[w] + std::min(ck[c].next, walkLen[w]), filled);
            piece[np++] = {ck[c].row, at, end - at};
        }
        const Gap all{0, n};
        runPieces(link, dst, piece, np, &all, 1);
        for (uint32_t i = filled; i < n; ++i) dst[i] = dst[i - filled];
        return;
    }
    // One cycle: the walks beyond their share go into the room that the
    // shorter ones left, which is exactly as large.
    Gap gap[kStarts];
    int ngaps = 0;
    for (int w = 0; w < kStarts; ++w)
        if (walkLen[w] < share[w]) gap[ngaps++] = {base[w] + walkLen[w], base[w] + share[w]};
    uint32_t room = 0;
    for (int c = 0; c < nck; ++c) {
        const uint32_t w = ck[c].walk;
        if (ck[c].at < share[w] || ck[c].at >= walkLen[w]) continue;
        const uint32_t end = std::min(ck[c].next, walkLen[w]);
        piece[np++] = {ck[c].row, room, end - ck[c].at};
        room += end - ck[c].at;
    }
    if (np > 0) runPieces(link, dst, piece, np, gap, ngaps);
    // Everything in order through the link buffer.
    uint8_t* order = reinterpret_cast<uint8_t*>(link);
    for (int w = 0; w < kStarts; ++w)
        std::memcpy(order + offset[w], dst + base[w], std::min(walkLen[w], share[w]));
    int k = 0;
    uint32_t at = ngaps > 0 ? gap[0].at : 0;
    for (int c = 0, p = 0; c < nck; ++c) {
        const uint32_t w = ck[c].walk;
        if (ck[c].at < share[w] || ck[c].at >= walkLen[w]) continue;
        uint32_t out = offset[w] + ck[c].at;
        uint32_t todo = piece[p++].len;
        while (todo > 0) {
            if (at == gap[k].end) at = gap[++k].at;
            const uint32_t part = std::min(todo, gap[k].end - at);
            std::memcpy(order + out, dst + at, part);
            out += part;
            at += part;
            todo -= part;
        }
    }
    std::memcpy(dst, order, n);
}

}  // namespace

// The buffer holds 256 counters and n 32-bit links (4n + 1024 bytes); the
// counters live on the stack, the links at the first 64-byte boundary.
void bwtInverse(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary, uint8_t* buffer) noexcept {
    uint32_t* link = alignedIn<uint32_t>(buffer);
    uint32_t pos = primary;
    if (n >= kTwoWalksMin && n < kManyWalksMax) {
        buildLinks(col, n, link, [](uint32_t i, uint8_t c) { return (i << 9) | c; });
        manyWalks(link, dst, n, primary);
        return;
    }
    if (n < (1u << 24)) {
        buildLinks(col, n, link, [](uint32_t i, uint8_t c) { return (i << 8) | c; });
        if (n >= kTwoWalksMin && twoWalks(link, dst, n, primary)) return;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = link[pos];
            dst[i] = static_cast<uint8_t>(e);
            pos = e >> 8;
        }
        return;
    }
    buildLinks(col, n, link, [](uint32_t i, uint8_t) { return i; });
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

// 16-bit links, 2n bytes at the first 64-byte boundary of the buffer.
void bwtInverseSmall(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary,
                     uint8_t* buffer) noexcept {
    uint16_t* link = alignedIn<uint16_t>(buffer);
    buildLinks(col, n, link, [](uint32_t i, uint8_t) { return static_cast<uint16_t>(i); });
    uint32_t pos = primary;
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

}  // namespace qomdc::blocksort
