// The three containers qomz reads and writes around a deflate stream: gzip
// (RFC 1952), zlib (RFC 1950) and raw deflate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qomz {

enum class Format { Gzip, Zlib, Raw, Bzip2 };

struct GzipHeaderInfo {
    uint32_t mtime = 0;
    std::string name;     // FNAME, empty when absent
    std::string comment;  // FCOMMENT
    uint8_t xfl = 0;
    uint8_t os = 3;       // Unix
};

// Header bytes for a new stream. level is the user's -1..-9 (XFL / FLEVEL hints).
std::vector<uint8_t> gzipHeader(const GzipHeaderInfo& info);
std::vector<uint8_t> zlibHeader(int level);
std::vector<uint8_t> gzipTrailer(uint32_t crc, uint64_t size);
std::vector<uint8_t> zlibTrailer(uint32_t adler);

enum class ParseResult { Ok, NeedMore, Bad };

// Parses a gzip member header at data[0..len). On Ok, *used is its length.
// On Bad, *why names the fault in gzip's words.
ParseResult parseGzipHeader(const uint8_t* data, size_t len, size_t* used, GzipHeaderInfo* info,
                            std::string* why);
ParseResult parseZlibHeader(const uint8_t* data, size_t len, size_t* used, std::string* why);

inline uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load32be(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

}  // namespace qomz
