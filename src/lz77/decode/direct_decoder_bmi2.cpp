// The direct route's fast loop compiled for processors with BMI2, whose
// shifts and bit-field extraction take any register and leave the flags
// alone. Results are those of the portable loop.
#include "lz77/decode/byte_sink.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Bmi2Isa {};

}  // namespace

QomStatus fastBytesBmi2(BitReader& br, BytesSink& sink, const uint32_t* lit,
                        const uint32_t* dist) noexcept {
    return fastTokensToBytes<Bmi2Isa>(br, sink, lit, dist);
}

}  // namespace qomdc::lz77::decode
