// The deflate encoder's pair coder compiled for processors with BMI2, whose
// shifts by a register take any register and leave the flags alone: the bit
// buffer's shifts by the bit count then need no moves. Output is that of the
// portable coder.
#include "arch/kernels.hpp"
#include "lz77/encode/pair_coder.hpp"

namespace qomdc::lz77::encode {
namespace {

struct Bmi2Isa {};

}  // namespace
}  // namespace qomdc::lz77::encode

namespace qomdc::x86::bmi2 {

int32_t lz77CodePairs(lz77::encode::EncoderState& s, lz77::encode::Output& out, const LZ77Pair* pairs,
                      int32_t n, const lz77::encode::BlockCodes& codes, bool check) noexcept {
    return lz77::encode::codePairsWith<lz77::encode::Bmi2Isa>(s, out, pairs, n, codes, check);
}

}  // namespace qomdc::x86::bmi2
