// The zlib stream layout of RFC 1950: two header bytes (method, window,
// check bits, level hint) and the Adler-32 trailer, most significant byte
// first.
#include "container.hpp"

namespace qomz::codec {

std::vector<uint8_t> zlibHeader(int level, int windowBits) {
    // CM 8, CINFO the window the matches keep to (a reader with a smaller
    // window refuses the stream by it); FLEVEL from the user's level.
    uint8_t cmf = uint8_t((windowBits - 8) << 4 | 8);
    int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    uint8_t flg = uint8_t(flevel << 6);
    flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return {cmf, flg};
}

std::vector<uint8_t> zlibTrailer(uint32_t adler) {
    return {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
}

bool looksLikeZlib(const uint8_t* d, size_t n) {
    return n >= 2 && (d[0] & 15) == 8 && (d[0] >> 4) <= 7 && (d[0] * 256u + d[1]) % 31 == 0;
}

Parse checkZlibHeader(const uint8_t* d, qomz_status* status, std::string* why) {
    uint8_t cmf = d[0], flg = d[1];
    *status = QOMZ_ERR_DATA;
    if ((cmf & 15) != 8) {
        *why = "unknown compression method";
        return Parse::Bad;
    }
    if ((cmf >> 4) > 7) {
        *why = "invalid window size";
        return Parse::Bad;
    }
    if ((cmf * 256u + flg) % 31 != 0) {
        *why = "incorrect header check";
        return Parse::Bad;
    }
    if (flg & 0x20) {
        *status = QOMZ_ERR_UNSUPPORTED;
        *why = "needs a preset dictionary";
        return Parse::Bad;
    }
    *status = QOMZ_OK;
    return Parse::Done;
}

}  // namespace qomz::codec
