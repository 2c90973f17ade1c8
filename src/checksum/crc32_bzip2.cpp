// Portable bzip2 CRC-32 (0x04C11DB7, most significant bit first): the byte
// reference and a slicing-by-8 kernel of the non-reflected polynomial.
#include "checksum/checksum.hpp"
#include "checksum/crc32_tables.hpp"
#include "core/bytes.hpp"
#include "core/check.hpp"

namespace qomdc::checksum {

uint32_t crc32Bzip2Portable(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    const auto& T = tables::kBzip2[0];
    uint32_t r = ~crc;
    while (n--) r = (r << 8) ^ T[(r >> 24) ^ *p++];
    return ~r;
}

uint32_t crc32Bzip2Slice8(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    const auto& T = tables::kBzip2;
    uint32_t r = ~crc;
    if (n >= 15) {
        while (reinterpret_cast<std::uintptr_t>(p) & 7) {
            r = (r << 8) ^ T[0][(r >> 24) ^ *p++];
            --n;
        }
        // The register meets the first four bytes read big-endian; T[7]
        // carries byte 0 over the seven bytes after it, T[0] takes byte 7.
        while (n >= 8) {
            const uint32_t hi = bytes::loadBE32(p) ^ r;
            r = T[7][hi >> 24] ^ T[6][(hi >> 16) & 255] ^ T[5][(hi >> 8) & 255] ^ T[4][hi & 255] ^
                T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
            p += 8;
            n -= 8;
        }
    }
    while (n--) r = (r << 8) ^ T[0][(r >> 24) ^ *p++];
    return ~r;
}

}  // namespace qomdc::checksum

extern "C" QOMDC_API QomStatus qomsCRC32_BZ2_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC) {
    QOM_CHECK(qomdc::check::pointers(pSrc, pCRC));
    QOM_CHECK(qomdc::check::positive(len));
    *pCRC = qomdc::checksum::crc32Bzip2(*pCRC, pSrc, static_cast<std::size_t>(len));
    return qomStatusOk;
}
