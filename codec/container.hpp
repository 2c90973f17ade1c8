// The framing around a deflate stream in each container: gzip (RFC 1952),
// zlib (RFC 1950) and raw deflate (none). Each container's layout lives in
// its own file; encoder and decoder see only these functions.
#pragma once

#include <qomdc.h>
#include <qomz.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qomz::codec {

struct GzipHeaderInfo {
    uint32_t mtime = 0;
    std::string name;     // FNAME, empty when absent
    std::string comment;  // FCOMMENT
    uint8_t xfl = 0;
    uint8_t os = 3;  // Unix
};

// The running check value of a container: CRC-32 for gzip, Adler-32 for
// zlib, none for raw deflate.
struct Checksum {
    qomz_format format;
    uint32_t value;
    explicit Checksum(qomz_format f) : format(f), value(f == QOMZ_ZLIB ? 1u : 0u) {}
    void update(const uint8_t* p, size_t n) {
        if (format != QOMZ_GZIP && format != QOMZ_ZLIB) return;
        while (n > 0) {
            int32_t piece = int32_t(n < (size_t(1) << 30) ? n : size_t(1) << 30);
            if (format == QOMZ_ZLIB)
                qomsAdler32_8u(p, piece, &value);
            else
                qomsCRC32_8u(p, piece, &value);
            p += piece;
            n -= size_t(piece);
        }
    }
};

// Bytes before and after the deflate data of a new stream; level is the
// user's 0..9 (gzip's XFL and zlib's FLEVEL hints), windowBits the 9..15 of
// the farthest match (zlib's CINFO).
std::vector<uint8_t> gzipHeader(const GzipHeaderInfo& info, int level);
std::vector<uint8_t> gzipTrailer(uint32_t crc, uint64_t size);
std::vector<uint8_t> zlibHeader(int level, int windowBits);
std::vector<uint8_t> zlibTrailer(uint32_t adler);
std::vector<uint8_t> rawHeader();
std::vector<uint8_t> rawTrailer();

inline std::vector<uint8_t> headerFor(qomz_format f, const GzipHeaderInfo& info, int level, int windowBits) {
    return f == QOMZ_GZIP   ? gzipHeader(info, level)
           : f == QOMZ_ZLIB ? zlibHeader(level, windowBits)
                            : rawHeader();
}
inline std::vector<uint8_t> trailerFor(qomz_format f, uint32_t check, uint64_t size) {
    return f == QOMZ_GZIP ? gzipTrailer(check, size) : f == QOMZ_ZLIB ? zlibTrailer(check) : rawTrailer();
}
// Trailer length after the deflate data.
inline size_t trailerSize(qomz_format f) { return f == QOMZ_GZIP ? 8 : f == QOMZ_ZLIB ? 4 : 0; }

enum class Parse {
    Done,
    More,
    Bad
};

// Reads a gzip member header byte by byte, so that any split of the input
// reads it the same way. Names and comments over 1 MiB are refused.
class GzipHeaderParser {
public:
    void reset();
    // Takes bytes from *p (advancing it, *n shrinking) up to the end of the
    // header. On Bad, status and why say what is wrong.
    Parse feed(const uint8_t** p, size_t* n);
    const GzipHeaderInfo& info() const { return info_; }
    qomz_status status() const { return status_; }
    const std::string& why() const { return why_; }

private:
    Parse bad(qomz_status s, std::string why);
    int step_ = 0;
    size_t pos_ = 0;   // bytes of the header read
    size_t left_ = 0;  // bytes of FEXTRA still to skip
    uint8_t fixed_[10] = {};
    uint8_t flags_ = 0;
    uint32_t crc_ = 0;  // of the header bytes, for FHCRC
    uint16_t hcrc_ = 0;
    GzipHeaderInfo info_;
    qomz_status status_ = QOMZ_OK;
    std::string why_;
};

// Checks a zlib header (two bytes). Bad gives the status and the words.
Parse checkZlibHeader(const uint8_t* d, qomz_status* status, std::string* why);
bool looksLikeZlib(const uint8_t* d, size_t n);
bool looksLikeGzip(const uint8_t* d, size_t n);
bool looksLikeBzip2(const uint8_t* d, size_t n);

inline uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load32be(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

}  // namespace qomz::codec
