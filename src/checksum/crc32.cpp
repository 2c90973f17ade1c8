// Portable CRC-32 (reflected 0xEDB88320): slicing-by-8 over aligned 8-byte
// groups, single bytes below 15 bytes and at the edges.
#include <cstring>

#include "checksum/checksum.hpp"
#include "checksum/crc32_tables.hpp"
#include "core/bytes.hpp"
#include "core/check.hpp"

namespace qomdc::checksum {

uint32_t crc32Portable(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    const auto& T = tables::kCrc32;
    // Undoes the final complement of the previous call, so a message may be split at any byte.
    uint32_t r = ~crc;
    // Alignment takes at most 7 bytes, so 15 leave at least one whole group and n cannot wrap
    // below zero.
    if (n >= 15) {
        while (reinterpret_cast<std::uintptr_t>(p) & 7) {
            r = (r >> 8) ^ T[0][(r ^ *p++) & 255];
            --n;
        }
        while (n >= 8) {
            // The register overlaps only the first four bytes; byte 0 has seven bytes after it,
            // hence T[7].
            const uint32_t lo = bytes::loadLE32(p) ^ r;
            r = T[7][lo & 255] ^ T[6][(lo >> 8) & 255] ^ T[5][(lo >> 16) & 255] ^ T[4][lo >> 24] ^
                T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
            p += 8;
            n -= 8;
        }
    }
    while (n--) r = (r >> 8) ^ T[0][(r ^ *p++) & 255];
    return ~r;
}

}  // namespace qomdc::checksum

// *pCRC is read and then overwritten: 0 starts a message, the last result continues it.
extern "C" QOMDC_API QomStatus qomsCRC32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC) {
    QOM_CHECK(qomdc::check::pointers(pSrc, pCRC));
    QOM_CHECK(qomdc::check::positive(len));
    *pCRC = qomdc::checksum::crc32(*pCRC, pSrc, static_cast<std::size_t>(len));
    return qomStatusOk;
}
