// Suffix sorting by induced sorting, the engine of the forward rotation
// sort: linear time and no memory beyond what the caller hands in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qomdc::blocksort {

// Writes to sa[0..n) the suffix array of t[0..n), the end of the text
// sorting before every byte (a suffix that is a prefix of another is the
// smaller). Sa is int32_t (n < 2^31) or int16_t (n <= 32768). The reduced
// problems and their bucket tables live in sa and in scratch[0..scratchLen),
// which needs at least n / 2 + 1 entries; 2 * n / 3 + 2 or more keeps the
// bucket starts and counts apart, saving a pass per induction.
// The induction scans either branch on each slot's type or select by masks,
// whichever an estimate on the block says is faster; the result is the same.
// Tests force each way.
enum class Scans {
    chosen,
    branches,
    masks
};

template <class Sa>
void inducedSuffixSort(const uint8_t* t, Sa* sa, uint32_t n, Sa* scratch, std::size_t scratchLen,
                       Scans scans = Scans::chosen) noexcept;

// The same sort that also writes column[k] = t[sa[k] - 1] (t[n - 1] where
// sa[k] = 0) for every k, and returns the k with sa[k] = target. The column
// may lie in the scratch: it is written last.
template <class Sa>
uint32_t inducedSortColumn(const uint8_t* t, Sa* sa, uint32_t n, Sa* scratch, std::size_t scratchLen,
                           uint8_t* column, uint32_t target, Scans scans = Scans::chosen) noexcept;

}  // namespace qomdc::blocksort
