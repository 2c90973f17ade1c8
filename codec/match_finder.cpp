// The finders' shared parts: tables, history, window slides and the dispatch.
#include "match_finder.hpp"

#include <algorithm>
#include <new>

#include "block_strategy.hpp"
#include "match_finder_inline.hpp"
#include "optimal_parse.hpp"

namespace qomz::codec {

MatchFinder::MatchFinder(const FinderParams& p) : p_(p) {
    p_.maxDistance = std::clamp(p_.maxDistance, 1, 32768);
    if (p_.passes > 0) {
        // The near-optimal parse has finder tables of its own.
        opt_.reset(new (std::nothrow) OptimalWork);
        ok_ = opt_ && opt_->allocate(std::clamp(p_.stretch, 1 << 12, 1 << 22));
    } else {
        tableSize_ = p_.fast ? (size_t(1) << fastHashBits(p_.ways)) * size_t(p_.ways) : size_t(1) << kChainHashBits;
        table_.reset(new (std::nothrow) int32_t[tableSize_]);
        if (!p_.fast) prev_.reset(new (std::nothrow) int32_t[32768]);
        if (!p_.fast) head3_.reset(new (std::nothrow) int32_t[size_t(1) << kHash3Bits]);
        ok_ = table_ && (p_.fast || (prev_ && head3_));
    }
    if (ok_) reset();
}

MatchFinder::~MatchFinder() = default;

void MatchFinder::reset() {
    if (table_) std::fill(table_.get(), table_.get() + tableSize_, kNoPos);
    if (prev_) std::fill(prev_.get(), prev_.get() + 32768, kNoPos);
    if (opt_) opt_->reset();
    if (head3_) std::fill(head3_.get(), head3_.get() + (size_t(1) << kHash3Bits), kNoPos);
}

void MatchFinder::insert(const uint8_t* win, int32_t from, int32_t to, int32_t end) {
    if (opt_) return opt_->insert(win, from, to, end, p_.nice, p_.chain, p_.maxDistance);
    const int32_t hb = p_.fast ? p_.hashBytes : 3;
    to = std::min(to, end - std::max(hb, 4) + 1);
    if (p_.fast) return insertFast(win, from, to);
    for (int32_t q = from; q < to; ++q) {
        chainInsert(table_.get(), prev_.get(), win + q, q);
        if (head3_) head3_[hash3(win + q)] = q;
    }
}

void MatchFinder::slide(int32_t delta) {
    auto down = [delta](int32_t* t, size_t n) {
        for (size_t i = 0; i < n; ++i) t[i] = t[i] >= delta ? t[i] - delta : kNoPos;
    };
    if (table_) down(table_.get(), tableSize_);
    if (prev_) down(prev_.get(), 32768);
    if (head3_) down(head3_.get(), size_t(1) << kHash3Bits);
    if (opt_) opt_->slide(delta);
}

// The shortest match worth taking in the bytes [from, to): with few distinct
// byte values literals cost few bits, and a short match costs more than the
// literals it replaces. Judged from a sample of the bytes.
int32_t shortestWorthwhile(const uint8_t* win, int32_t from, int32_t to) {
    // About 2048 bytes spread over the stretch: the judgement is made at
    // every parse call, which may cover only a part of it.
    uint32_t count[256] = {};
    uint32_t samples = 0;
    const int32_t stride = std::max<int32_t>(4, (to - from) >> 11);
    for (int32_t q = from; q < to; q += stride, ++samples) ++count[win[q]];
    if (samples < 512) return 3;  // too few to judge
    int32_t used = 0;
    for (uint32_t c : count) used += c * 1024 > samples;
    // Placed on the corpus: DNA (4 values) wants 9; text, 4 for some blocks.
    return used <= 8 ? 9 : used <= 12 ? 7 : used <= 20 ? 6 : used <= 32 ? 5 : used <= 48 ? 4 : 3;
}

int32_t MatchFinder::parse(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                           int32_t room, BlockCounts* counts) {
    if (p_.passes > 0) return parseOptimal(win, pos, stop, end, out, room);
    BlockCounts scratch;
    BlockCounts& c = counts ? *counts : scratch;
    if (p_.fast) return parseFast(win, pos, stop, end, out, room, c);
    return parseLazy(win, pos, stop, end, out, room, c);
}

}  // namespace qomz::codec
