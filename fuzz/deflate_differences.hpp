// The documented differences between this deflate decoder and zlib's
// inflate, for the differential targets: the only streams this decoder may
// accept (end, or read to the end of the source without a fault) while zlib
// refuses them. Each is a dynamic block header that RFC 1951 allows or
// leaves open and zlib refuses:
//  - HLIT above 286 or HDIST above 30 (symbols past 285 and 29 then only
//    decode as invalid codes); zlib: "too many length or distance symbols";
//  - a literal/length code whose only symbol (the end of block) is longer
//    than one bit; zlib: "invalid literal/lengths set";
//  - a distance code whose only symbol is longer than one bit; zlib:
//    "invalid distances set".
// The headers are found by decoding the stream once on the direct route and
// reading each dynamic block's counts and code lengths from the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lz77/decode/decoder_state.hpp"
#include "qomdc.h"

namespace fuzz {

// zlib's message for the first block that differs, or null when no block does.
inline const char* firstDeflateDifference(const uint8_t* data, size_t size) {
    using qomdc::lz77::decode::kStepPrecode;
    using qomdc::lz77::decode::kStepSymbol;
    static LZ77DecoderState* const st = [] {
        LZ77DecoderState* s = nullptr;
        qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s);
        return s;
    }();
    static uint8_t* const room = new uint8_t[1 << 16];
    qomsDecodeLZ77Reset_8u(st);
    // A copy of exactly the stream's bytes, so reads past it are caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint8_t* p = copy.get();
    int32_t len = static_cast<int32_t>(size);
    size_t written = 0;
    for (;;) {
        LZ77BlockMode mode = -1;
        if (qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st) != qomStatusOk) return nullptr;
        bool countsSeen = false, lengthsSeen = false;
        QomStatus s;
        do {
            uint8_t* d = room;
            int32_t dl = 1 << 16;
            s = mode == LZ77BlockStored  ? qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &dl, st)
                : mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &dl, 0, st)
                                         : qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &d, &dl, 0, st);
            written += static_cast<size_t>(d - room);
            if (mode != LZ77BlockDynamic) continue;
            const bool ended = s == qomStatusOk || s == qomStatusStreamEnd;
            const int32_t lit = st->literalCount, dist = st->distanceCount;
            if (!countsSeen && (ended || st->decodeStep >= kStepPrecode)) {
                countsSeen = true;
                if (lit > 286 || dist > 30) return "too many length or distance symbols";
            }
            if (!lengthsSeen && (ended || st->decodeStep >= kStepSymbol)) {
                lengthsSeen = true;
                auto lone = [&](int32_t from, int32_t n) {
                    int used = 0, longest = 0;
                    for (int32_t i = from; i < from + n; ++i)
                        if (st->codeLengths[i]) ++used, longest = st->codeLengths[i];
                    return used == 1 && longest > 1;
                };
                if (lone(0, lit)) return "invalid literal/lengths set";
                if (lone(lit, dist)) return "invalid distances set";
            }
        } while (s == qomStatusDstFull && written < (64u << 20));
        if (s != qomStatusOk) return nullptr;
    }
}

// Whether zlib's refusal, with message zlibMsg, of a stream this decoder
// does not refuse is one of the differences above.
inline bool documentedDeflateDifference(const uint8_t* data, size_t size, const char* zlibMsg) {
    const char* want = firstDeflateDifference(data, size);
    return want && zlibMsg && std::strcmp(want, zlibMsg) == 0;
}

}  // namespace fuzz
