// The pairs route's fast loop compiled for processors with BMI2, whose
// shifts and bit-field extraction take any register and leave the flags
// alone. Results are those of the portable loop.
#include "arch/kernels.hpp"
#include "lz77/decode/pairs_sink.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Bmi2Isa {};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::bmi2 {

QomStatus lz77FastPairs(lz77::decode::BitReader& br, lz77::decode::PairsSink& sink, const uint32_t* lit,
                        const uint32_t* dist) noexcept {
    return lz77::decode::fastTokensToPairs<lz77::decode::Bmi2Isa>(br, sink, lit, dist);
}

}  // namespace qomdc::x86::bmi2
