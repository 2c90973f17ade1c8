// Raw deflate (RFC 1951) has no framing: no header, no check value, no
// trailer. Its stream ends where the final block ends, so a decoder stops
// there and leaves what follows to the caller.
#include "container.hpp"

namespace qomz::codec {

std::vector<uint8_t> rawHeader() { return {}; }
std::vector<uint8_t> rawTrailer() { return {}; }

}  // namespace qomz::codec
