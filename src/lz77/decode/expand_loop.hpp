// The fast loop of the pairs expansion (qomsDecodeLZ77_8u): pairs in groups
// of sixteen, the literals of a group stored sixteen bytes at a time and its
// matches as wide copies. Every CPU-specific variant instantiates it with its
// own way of reading a group.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/decode/history.hpp"
#include "lz77/decode/match_copy.hpp"
#include "lz77/tables/deflate_tables.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

// The fast loop takes the pairs in groups of sixteen.
inline constexpr ptrdiff_t kExpandGroup = 16;
// Wide match copies may store up to 32 bytes past the match.
inline constexpr ptrdiff_t kExpandCopyOverrun = 32;
// A group starts with room for its literal stores (sixteen bytes at a time)
// and a copy's overrun; each match inside it is taken only with room for
// itself and its overrun, which needs no test while the room holds sixteen
// longest matches.
inline constexpr ptrdiff_t kExpandGroupRoom = kExpandCopyOverrun;
inline constexpr ptrdiff_t kExpandRoomyGroup = kExpandGroup * tables::kMaxMatch + kExpandCopyOverrun;

// The fast loop's view of one expansion call.
struct ExpandCursor {
    const LZ77Pair* p;
    const LZ77Pair* const pend;
    uint8_t* out;
    uint8_t* const start;  // this call's first output byte
    uint8_t* const end;
    const LZ77DecoderState& s;
    const size_t history;  // windowFill at the start of the call
};

// Expands pairs while a whole group can be read and the room holds the next
// match with its overrun. Returns kExpandMore, or qomStatusBadSize at a pair
// that no deflate stream holds (the cursor then stands on it, the literals
// before it written).
using FastExpandLoop = QomStatus (*)(ExpandCursor& c) noexcept;
inline constexpr QomStatus kExpandMore = 1;

// The portable fast loop; the CPU-specific ones are listed with it in
// arch/kernels.hpp, and all give the same results.
QomStatus fastExpandPortable(ExpandCursor& c) noexcept;

// qomsDecodeLZ77_8u with the given fast loop, which the processor must run;
// the export uses the kernel table's choice.
QomStatus expandPairsWith(FastExpandLoop loop, const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                          int32_t* pDstLen, LZ77DecoderState* pState) noexcept;

// A match no deflate stream holds: longer than 258, farther than 32768, or
// reaching before the first byte of the stream. Always inlined, so that no
// copy of it compiled for one instruction set serves another.
[[gnu::always_inline]] inline bool unreachable(uint32_t length, uint32_t distance, size_t reach) noexcept {
    return length > tables::kMaxMatch || distance > tables::kWindowSize || distance > reach;
}

// A match inside this call's output with RFC 1951 overlap semantics, which
// may write up to 31 bytes past it; distances under 16 are the group's own.
template <class Group>
[[gnu::always_inline]] inline void copyMatch(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
    if (distance >= 16) [[likely]] {
        copyFarMatch(out, length, distance);
        return;
    }
    Group::copyNear(out, length, distance);
}

enum class GroupEnd {
    Done,     // every match of the group written
    Refused,  // a match no stream holds
    NoRoom    // a match the room does not hold with its overrun
};

// The matches of one group, with the literals before each; at a match that
// ends the group early, out stands before it and `done` on it. Checked: each
// match is tested against what a stream can hold and may reach into the
// history; unchecked: the group's matches are known to be at most 258 long
// and 32768 far, and the call has written a window's worth already. With
// kRoom each match is also tested against the room, which needs no test
// while it holds sixteen longest matches.
template <class Group, bool kChecked, bool kRoom>
inline GroupEnd groupMatches(const ExpandCursor& c, const LZ77Pair* p, unsigned matches,
                             const typename Group::Literals& literals, uint8_t*& out,
                             unsigned& done) noexcept {
    using Isa = typename Group::Isa;
    while (matches != 0) {
        const auto i = static_cast<unsigned>(std::countr_zero(matches));
        matches &= matches - 1;
        // The literals before the match, with scratch after them that the
        // match overwrites.
        Group::put(out, literals, done);
        out += i - done;
        done = i;
        const uint32_t length = p[i].literalOrLength;
        const uint32_t distance = p[i].distance;
        if constexpr (kChecked) {
            const auto produced = static_cast<size_t>(out - c.start);
            if (unreachable(length, distance, produced + c.history)) [[unlikely]]
                return GroupEnd::Refused;
            if (kRoom && c.end - out < static_cast<ptrdiff_t>(length) + kExpandCopyOverrun) [[unlikely]]
                return GroupEnd::NoRoom;
            if (distance > produced) [[unlikely]] {
                copyFromHistoryWide<Isa>(c.s, out, produced, length, distance);
                out += length;
                done = i + 1;
                continue;
            }
        }
        copyMatch<Group>(out, length, distance);
        out += length;
        done = i + 1;
    }
    return GroupEnd::Done;
}

// One group of sixteen pairs from p on; unless it ends early, p and out move
// past it.
template <class Group, bool kRoom>
[[gnu::always_inline]] inline GroupEnd expandGroup(const ExpandCursor& c, const LZ77Pair*& p,
                                                   uint8_t*& out) noexcept {
    typename Group::Literals literals;
    unsigned suspect;
    const unsigned matches = Group::scan(p, literals, suspect);
    unsigned done = 0;  // pairs of the group written
    // After a window's worth of this call's output, a match within the
    // limits reaches neither before the stream nor into the history.
    if (static_cast<size_t>(out - c.start) >= tables::kWindowSize && suspect == 0 && !kRoom) [[likely]] {
        groupMatches<Group, false, false>(c, p, matches, literals, out, done);
    } else if (const GroupEnd end = groupMatches<Group, true, kRoom>(c, p, matches, literals, out, done);
               end != GroupEnd::Done) {
        p += done;
        return end;
    }
    // The literals after the last match (scratch when there are none).
    Group::put(out, literals, done);
    out += kExpandGroup - done;
    p += kExpandGroup;
    return GroupEnd::Done;
}

// The body of every variant. Group supplies the instruction-set tag (Isa),
// a Literals type holding a group's sixteen low bytes, and
// - scan(p, literals, suspect): the low bytes of the sixteen pairs from p on
//   into literals, a mask of the matches among them (bit i for pair i) as its
//   result, and in suspect those matches longer than 258 or farther than
//   32768;
// - put(out, literals, from): stores sixteen bytes at out, the low bytes of
//   the group's pairs from `from` on (0..16), then scratch;
// - copyNear(out, length, distance): a match of distance 1..15 inside this
//   call's output, writing at most 31 bytes past it.
// Each group advances by sixteen pairs whatever they hold, so the next
// group's load never waits on this one's contents; within the group one
// branch per match (not per pair) finds its place.
template <class Group>
QomStatus fastExpand(ExpandCursor& c) noexcept {
    const LZ77Pair* p = c.p;
    uint8_t* out = c.out;
    GroupEnd end = GroupEnd::Done;
    // While the room holds sixteen longest matches, then group by group
    // with each match tested against the room.
    while (c.pend - p >= kExpandGroup && c.end - out >= kExpandRoomyGroup)
        if ((end = expandGroup<Group, false>(c, p, out)) != GroupEnd::Done) break;
    if (end == GroupEnd::Done)
        while (c.pend - p >= kExpandGroup && c.end - out >= kExpandGroupRoom)
            if ((end = expandGroup<Group, true>(c, p, out)) != GroupEnd::Done) break;
    c.p = p;
    c.out = out;
    return end == GroupEnd::Refused ? qomStatusBadSize : kExpandMore;
}

}  // namespace qomdc::lz77::decode
