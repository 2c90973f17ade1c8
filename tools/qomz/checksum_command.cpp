// qomz checksum: Adler-32, CRC-32 and the bzip2 CRC-32 of files.
#include <qomdc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"

namespace qomz {
namespace {

// Prints one row of three checksums per named file, reading each in blocks so that its size does
// not matter. Every file starts from a fresh Sums, whose initial values are what an empty file
// prints: 00000001, 00000000, 00000000.
struct Sums {
    uint32_t adler = 1;
    uint32_t crc = 0;
    uint32_t bzip2 = 0;
};

// Streams the file through all three checksums; false on a read error.
bool sumStream(std::FILE* f, Sums& s) {
    std::vector<uint8_t> buf(1u << 20);
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n > 0) {
            // The narrowing is lossless, since n is at most the 1 MiB buffer.
            int32_t len = static_cast<int32_t>(n);
            qomsAdler32_8u(buf.data(), len, &s.adler);
            qomsCRC32_8u(buf.data(), len, &s.crc);
            qomsCRC32_BZ2_8u(buf.data(), len, &s.bzip2);
        }
        // A short count means end of file or an error, and ferror tells which. A file of exactly 1
        // MiB needs a second read, which returns 0.
        if (n < buf.size()) return !std::ferror(f);
    }
}

}  // namespace

int checksumCommand(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) files.emplace_back("-");
    int rc = 0;
    std::printf("%-8s  %-8s  %-8s  %s\n", "adler32", "crc32", "bzip2crc", "file");
    for (const std::string& name : files) {
        bool isStdin = name == "-";
        std::FILE* f = isStdin ? stdin : std::fopen(name.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "qomz: %s: %s\n", name.c_str(), std::strerror(errno));
            // A failure sticks in the exit status, while the remaining files are still summed.
            rc = 1;
            continue;
        }
        Sums s;
        bool ok = sumStream(f, s);
        if (!isStdin) std::fclose(f);
        if (!ok) {
            std::fprintf(stderr, "qomz: %s: read error\n", name.c_str());
            rc = 1;
            continue;
        }
        std::printf("%08x  %08x  %08x  %s\n", s.adler, s.crc, s.bzip2, name.c_str());
    }
    return rc;
}

}  // namespace qomz
