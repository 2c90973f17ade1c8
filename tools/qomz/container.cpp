// Header and trailer layouts of RFC 1952 (gzip) and RFC 1950 (zlib).
#include "container.hpp"

#include <qomdc.h>

namespace qomz {
namespace {

void put32le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

constexpr uint8_t kFText = 1, kFHcrc = 2, kFExtra = 4, kFName = 8, kFComment = 16;

}  // namespace

std::vector<uint8_t> gzipHeader(const GzipHeaderInfo& info) {
    std::vector<uint8_t> h = {0x1f, 0x8b, 8, 0};
    if (!info.name.empty()) h[3] |= kFName;
    if (!info.comment.empty()) h[3] |= kFComment;
    put32le(h, info.mtime);
    h.push_back(info.xfl);
    h.push_back(info.os);
    if (!info.name.empty()) {
        h.insert(h.end(), info.name.begin(), info.name.end());
        h.push_back(0);
    }
    if (!info.comment.empty()) {
        h.insert(h.end(), info.comment.begin(), info.comment.end());
        h.push_back(0);
    }
    return h;
}

std::vector<uint8_t> zlibHeader(int level) {
    // CM 8, CINFO 7 (32 KiB window); FLEVEL from the user's level.
    uint8_t cmf = 0x78;
    int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    uint8_t flg = uint8_t(flevel << 6);
    flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return {cmf, flg};
}

std::vector<uint8_t> gzipTrailer(uint32_t crc, uint64_t size) {
    std::vector<uint8_t> t;
    put32le(t, crc);
    put32le(t, uint32_t(size));
    return t;
}

std::vector<uint8_t> zlibTrailer(uint32_t adler) {
    return {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
}

ParseResult parseGzipHeader(const uint8_t* d, size_t len, size_t* used, GzipHeaderInfo* info,
                            std::string* why) {
    if (len < 1) return ParseResult::NeedMore;
    if (d[0] != 0x1f || (len >= 2 && d[1] != 0x8b)) {
        *why = "not in gzip format";
        return ParseResult::Bad;
    }
    if (len < 3) return ParseResult::NeedMore;
    if (d[2] != 8) {
        *why = "unknown method " + std::to_string(d[2]) + " -- not supported";
        return ParseResult::Bad;
    }
    if (len < 10) return ParseResult::NeedMore;
    uint8_t flg = d[3];
    if (flg & 0xE0) {
        char buf[64];
        snprintf(buf, sizeof buf, "has flags 0x%x -- not supported", flg);
        *why = buf;
        return ParseResult::Bad;
    }
    info->mtime = load32le(d + 4);
    info->xfl = d[8];
    info->os = d[9];
    size_t p = 10;
    if (flg & kFExtra) {
        if (len < p + 2) return ParseResult::NeedMore;
        size_t xlen = d[p] | size_t(d[p + 1]) << 8;
        p += 2;
        if (len < p + xlen) return ParseResult::NeedMore;
        p += xlen;
    }
    auto zstring = [&](std::string* out) -> bool {
        size_t q = p;
        while (q < len && d[q] != 0) ++q;
        if (q >= len) return false;
        if (out) out->assign(reinterpret_cast<const char*>(d + p), q - p);
        p = q + 1;
        return true;
    };
    info->name.clear();
    info->comment.clear();
    if ((flg & kFName) && !zstring(&info->name)) return ParseResult::NeedMore;
    if ((flg & kFComment) && !zstring(&info->comment)) return ParseResult::NeedMore;
    if (flg & kFHcrc) {
        if (len < p + 2) return ParseResult::NeedMore;
        uint32_t crc = 0;
        if (p > 0) qomsCRC32_8u(d, int32_t(p), &crc);
        uint32_t stored = d[p] | uint32_t(d[p + 1]) << 8;
        if ((crc & 0xFFFF) != stored) {
            *why = "header checksum mismatch";
            return ParseResult::Bad;
        }
        p += 2;
    }
    (void)kFText;
    *used = p;
    return ParseResult::Ok;
}

ParseResult parseZlibHeader(const uint8_t* d, size_t len, size_t* used, std::string* why) {
    if (len < 2) return ParseResult::NeedMore;
    uint8_t cmf = d[0], flg = d[1];
    if ((cmf & 15) != 8) {
        *why = "unknown compression method";
        return ParseResult::Bad;
    }
    if ((cmf >> 4) > 7) {
        *why = "invalid window size";
        return ParseResult::Bad;
    }
    if ((cmf * 256u + flg) % 31 != 0) {
        *why = "incorrect header check";
        return ParseResult::Bad;
    }
    if (flg & 0x20) {
        *why = "needs a preset dictionary";
        return ParseResult::Bad;
    }
    *used = 2;
    return ParseResult::Ok;
}

}  // namespace qomz
