// Portable bzip2 CRC-32 (0x04C11DB7, most significant bit first), by bytes.
#include "checksum/checksum.hpp"
#include "checksum/crc32_tables.hpp"
#include "core/check.hpp"

namespace qomdc::checksum {

uint32_t crc32Bzip2Portable(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    const auto& T = tables::kBzip2[0];
    uint32_t r = ~crc;
    while (n--) r = (r << 8) ^ T[(r >> 24) ^ *p++];
    return ~r;
}

}  // namespace qomdc::checksum

extern "C" QOMDC_API QomStatus qomsCRC32_BZ2_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC) {
    QOM_CHECK(qomdc::check::pointers(pSrc, pCRC));
    QOM_CHECK(qomdc::check::positive(len));
    *pCRC = qomdc::checksum::crc32Bzip2(*pCRC, pSrc, static_cast<std::size_t>(len));
    return qomStatusOk;
}
