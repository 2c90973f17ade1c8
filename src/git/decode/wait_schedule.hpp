// The decoder's choice of the next rank without scanning all 256.
//
// Each rank's remaining wait (occurrences at later ranks before its byte is
// due) is kept in 16 groups of 16 with a shared decrement per group and each
// group's minimum, so that an emission, which lowers the waits of all earlier
// ranks by one, touches one word per earlier group and at most 16 in its own.
//
// Waits never go below zero: the rank chosen is the smallest with the
// smallest wait, so every earlier rank waits at least one more. A rank at
// wait 0 therefore stays at 0 until it is chosen, and the set of such ranks
// is kept as a bit set: the next rank is its first member. A group's waits
// reach 0 only when an emission lowers them, which is where members are
// added. Only when the set is empty (the last rank has no occurrences left
// and no byte is due, which valid blocks reach only at their end) is the
// smallest wait looked up from the group minima, which are recomputed only
// when needed.
#pragma once

#include <bit>
#include <cstdint>

#include "git/decode/lanes.hpp"
#include "git/decode/state.hpp"

namespace qomdc::git {
namespace {  // internal linkage, as in lanes.hpp

template <class Lanes>
struct WaitSchedule {
    static void addDue(DecoderTables* t, unsigned g, uint32_t mask16) noexcept {
        t->due[g / 4] |= uint64_t{mask16} << (16 * (g % 4));
    }
    static void clearDue(DecoderTables* t, unsigned r) noexcept {
        t->due[r / 64] &= ~(uint64_t{1} << (r % 64));
    }
    static void orDue(DecoderTables* t, unsigned r, bool due) noexcept {
        t->due[r / 64] |= uint64_t{due} << (r % 64);
    }
    static bool isDue(const DecoderTables* t, unsigned r) noexcept {
        return (t->due[r / 64] >> (r % 64)) & 1u;
    }

    static void refresh(DecoderTables* t, int g) noexcept {
        t->groupMin[g] = Lanes::groupMin(t->wait + g * kDecodeGroupSize);
    }
    // Brings the minima of the groups in `groups` up to date.
    static void refreshStale(DecoderTables* t, uint32_t groups) noexcept {
        uint32_t stale = t->staleGroups & groups;
        t->staleGroups &= ~groups;
        while (stale != 0) {
            refresh(t, std::countr_zero(stale));
            stale &= stale - 1;
        }
    }
    static uint32_t dueInGroup(const DecoderTables* t, int g) noexcept {
        return Lanes::matches(t->wait + g * kDecodeGroupSize, keyOf(t->groupSub[g]));
    }

    // The due set and the minima from scratch, after the first values are read.
    static void rebuild(DecoderTables* t) noexcept {
        for (auto& d : t->due) d = 0;
        for (int g = 0; g < kDecodeGroups; ++g) {
            refresh(t, g);
            addDue(t, g, dueInGroup(t, g));
        }
        t->staleGroups = 0;
    }

    // The rank with the smallest wait, the smallest rank among equals;
    // kNoRank when every rank is exhausted.
    static int next(DecoderTables* t) noexcept {
        // Word by word: a wide load would wait for the words' narrow stores.
        for (int i = 0; i < 4; ++i)
            if (t->due[i] != 0) return 64 * i + __builtin_ctzll(t->due[i]);
        refreshStale(t, 0xFFFF);
        int best = -1;
        uint32_t bestWait = 0xFFFFFFFFu;
        for (int h = 0; h < kDecodeGroups; ++h) {
            const uint32_t w = keyOf(t->groupMin[h]) - t->groupSub[h];
            if (w < bestWait) {
                bestWait = w;
                best = h;
            }
        }
        if (best < 0 || !liveWait(bestWait)) return kNoRank;
        return best * kDecodeGroupSize +
               std::countr_zero(Lanes::matches(t->wait + best * kDecodeGroupSize, t->groupMin[best]));
    }

    // An emission at rank e: every earlier rank waits one occurrence less, and
    // those reaching 0 become due. Returns the ranks of e's own group that
    // became due, as bits of e's due word, for setEmitted to apply.
    static uint64_t lowerEarlier(DecoderTables* t, unsigned e) noexcept {
        const unsigned g = e / kDecodeGroupSize;
        const unsigned j = e % kDecodeGroupSize;
        const uint32_t lower = (1u << g) - 1;
        refreshStale(t, lower);
        uint32_t reached = Lanes::lowerGroups(t->groupSub, t->groupMin, static_cast<int>(g)) & lower;
        while (reached != 0) {
            const auto h = static_cast<unsigned>(__builtin_ctz(reached));
            reached &= reached - 1;
            addDue(t, h, dueInGroup(t, static_cast<int>(h)));
        }
        const uint32_t mask =
            Lanes::lowerInGroup(t->wait + g * kDecodeGroupSize, static_cast<int>(j), keyOf(t->groupSub[g]));
        return uint64_t{mask} << (16 * (g % 4));
    }

    // Rank e's byte has its next wait (0xFFFFFFFF: no further occurrence);
    // e leaves the due set, or stays in it at wait 0, and the ranks of its
    // group that became due join it, in one update of the word.
    static void setEmitted(DecoderTables* t, unsigned e, uint32_t w, uint64_t becameDue) noexcept {
        setWait(t, static_cast<int>(e), w);
        const uint64_t bit = uint64_t{1} << (e % 64);
        uint64_t& word = t->due[e / 64];
        word = (word & ~bit) | becameDue | (w == 0 ? bit : 0);
        t->staleGroups |= 1u << (e / kDecodeGroupSize);
    }

    // Ranks a and a + 1 exchange their waits (and due bits) with their bytes.
    static void swap(DecoderTables* t, unsigned a) noexcept {
        const unsigned b = a + 1;
        const unsigned ga = a / kDecodeGroupSize;
        const unsigned gb = b / kDecodeGroupSize;
        if (ga == gb) {
            const uint32_t w = t->wait[a];
            t->wait[a] = t->wait[b];
            t->wait[b] = w;
        } else {
            const uint32_t wa = trueWait(t, static_cast<int>(a));
            setWait(t, static_cast<int>(a), trueWait(t, static_cast<int>(b)));
            setWait(t, static_cast<int>(b), wa);
            t->staleGroups |= (1u << ga) | (1u << gb);
        }
        const bool da = isDue(t, a);
        const bool db = isDue(t, b);
        clearDue(t, a);
        clearDue(t, b);
        orDue(t, a, db);
        orDue(t, b, da);
    }
};

}  // namespace
}  // namespace qomdc::git
