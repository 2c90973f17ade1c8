// The state behind an inflating z_stream: where the stream stands (header,
// blocks, trailer), libqomdc's deflate decoder, the check value, and a copy
// of the last 32 KiB of output (for inflateGetDictionary and for going on
// after inflateSync).
#pragma once

#include <qomdc.h>

#include <cstdint>

#include "export.hpp"
#include "inflate_codes.hpp"

namespace qomdc_zlib {

enum class Mode {
    Head,
    DictId,
    Dict,
    Blocks,
    Check,
    Done,
    Bad
};

constexpr int kWrapRaw = 0, kWrapZlib = 1, kWrapGzip = 2, kWrapAuto = 3;
constexpr uint32_t kWindow = 32768;
constexpr int kPairs = 4096;
constexpr int kFeed = 4096;       // input shifted behind primed bits, per call
constexpr int kHeadBytes = 1024;  // a block header and code description fit

struct InflateState {
    z_streamp strm = nullptr;  // the owner, to tell a moved or foreign state
    LZ77DecoderState* dec = nullptr;
    Mode mode = Mode::Head;
    int wrap = kWrapZlib;    // as asked at init
    int format = kWrapZlib;  // as found in the stream (auto picks one)
    int wbits = 15;          // window bits asked (0: from the zlib header)
    int streamBits = 15;     // the window this stream may use
    bool validate = true;    // check values are computed and compared
    bool havedict = false;
    bool dictStop = false;  // the dictionary was just set: a Z_BLOCK stop comes first
    uint32_t dictId = 0;
    uint32_t check = 0;     // running adler32 or crc32 of the output
    uint64_t outTotal = 0;  // this stream's output (gzip ISIZE)

    // header and trailer bytes, read one at a time
    uint8_t hbuf[16] = {};
    uint32_t hlen = 0;
    int hstep = 0;  // gzip header parse step
    uint32_t hflags = 0;
    uint32_t xlen = 0, xgot = 0;
    uint32_t hcrc = 0;  // CRC-32 of the gzip header so far
    gz_headerp head = nullptr;

    // the block in progress
    bool inBlock = false;
    bool lastBlock = false;
    LZ77BlockMode blockMode = LZ77BlockStored;
    bool blockEnded = false;     // pairs route: the block's end was decoded
    bool streamEnded = false;    // ... and it was the final block
    bool expandPending = false;  // a copy cut by the room goes on
    bool farPair = false;        // a pair reaches beyond the window
    LZ77Pair pairs[kPairs];
    int pairsAt = 0, pairsCount = 0;
    uint32_t pairEnd[kPairs];  // bytes of pairs[0..i], running
    uint64_t costEnd[kPairs];  // bits of pairs[0..i], running (while counted)
    uint32_t batchDone = 0;    // bytes of the pairs written so far

    uint8_t held = 0;  // a byte decoded without room, given out first
    bool haveHeld = false;
    int syncHave = 0;  // bytes of 00 00 ff ff matched by inflateSync

    // The last output, newest at win[(winAt - 1) % kWindow].
    uint8_t win[kWindow];
    uint32_t winAt = 0, winFill = 0;
    unsigned long codes = 0;  // blocks seen, for inflateCodesUsed

    // Bits that come before next_in (inflatePrime's, then the rest of an
    // input byte already taken), oldest lowest. While there are any, the
    // decoder is fed the input shifted behind them, from feed.
    uint64_t front = 0;
    int frontBits = 0;
    uint8_t feed[kFeed + 8];

    // Where the decoder stands, in bits of what it was fed: taken, and used
    // by what it decoded. Exact while posKnown: the pairs route counts the
    // bits of every code; the direct route loses the count in a Huffman
    // block, and a stored block's lengths (byte-aligned) give it back.
    bool wantPos = false;  // this call stops at blocks (Z_BLOCK, Z_TREES)
    bool keepPos = false;  // inflatePrime or inflateMark: on every call
    bool posKnown = true;
    uint64_t fedBits = 0, usedBits = 0;
    uint8_t lastFed[8] = {};  // the decoder's last eight bytes, newest last

    // A block's header as it is read: the bytes the decoder takes for it
    // (the first may be partly used already, from bit hdrStart).
    int headStep = 0;  // 0 tokens, 1 type, 2 code description, 3 stored lengths
    bool collect = false;
    uint8_t hdr[kHeadBytes];
    uint32_t hdrLen = 0, hdrStart = 0;
    uint64_t blockStart = 0;
    CodeBits codeBits;
    bool bitsOk = false;      // codeBits are this block's
    bool endPending = false;  // the block's end was read with its header
    QomStatus endStatus = qomStatusOk;
    bool treesStop = false;         // the last call stopped at a Z_TREES point
    const Bytef* callIn = nullptr;  // next_in as this inflate call began
    uint32_t skip = 0;              // bytes taken that the caller was told were not
    uint32_t endBits = 0;           // bits after the last block's end, to its byte's end
    uint32_t storedLeft = 0;        // bytes of the stored block still to copy
    // The code being written out (inflateMark): its bits and bytes.
    uint32_t curBits = 0, curLeft = 0, curDone = 0;
};

}  // namespace qomdc_zlib
