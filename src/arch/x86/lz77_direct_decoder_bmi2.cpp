// The direct route's fast loop compiled for processors with BMI2, whose
// shifts and bit-field extraction take any register and leave the flags
// alone. Results are those of the portable loop.
#include "arch/kernels.hpp"
#include "lz77/decode/bytes_fast_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Bmi2Isa {};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::bmi2 {

QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink,
                        const uint32_t* tables) noexcept {
    return lz77::decode::fast::tokensToBytes<lz77::decode::Bmi2Isa>(br, sink, tables);
}

}  // namespace qomdc::x86::bmi2
