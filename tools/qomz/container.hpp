// The containers qomz names on its command line, and the gzip header fields
// it shows and restores; the formats themselves live in libqomz.
#pragma once

#include <qomz.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qomz {

enum class Format {
    Gzip,
    Zlib,
    Raw,
    Bzip2
};

inline qomz_format libraryFormat(Format f) {
    return f == Format::Gzip   ? QOMZ_GZIP
           : f == Format::Zlib ? QOMZ_ZLIB
           : f == Format::Raw  ? QOMZ_DEFLATE
                               : QOMZ_BZIP2;
}

struct GzipHeaderInfo {
    uint32_t mtime = 0;
    std::string name;     // FNAME, empty when absent
    std::string comment;  // FCOMMENT
    uint8_t xfl = 0;
    uint8_t os = 3;  // Unix
};

enum class ParseResult {
    Ok,
    NeedMore,
    Bad
};

// Reads the header of the gzip member at data[0..len) through libqomz. On
// Ok, *used is how much of data the decoder took for it. On Bad, *why names
// the fault in gzip's words.
ParseResult parseGzipHeader(const uint8_t* data, size_t len, size_t* used, GzipHeaderInfo* info,
                            std::string* why);

}  // namespace qomz
