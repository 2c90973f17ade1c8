// zlib's inflate interface: stream set-up, the call itself with zlib's
// return codes and z_stream fields, dictionaries, sync, copy and the rest.
#include <algorithm>
#include <cstring>

#include "inflate_steps.hpp"
#include "stream_memory.hpp"

using namespace qomdc_zlib;

namespace {

InflateState* stateOf(z_streamp strm) {
    if (strm == Z_NULL || strm->state == Z_NULL) return nullptr;
    auto* st = reinterpret_cast<InflateState*>(strm->state);
    return st->strm == strm ? st : nullptr;
}

// zlib's reading of windowBits: 8..15 zlib, -8..-15 raw, +16 gzip, +32
// either; 0 takes the zlib header's window.
bool setWindow(InflateState& st, int windowBits) {
    int wrap;
    if (windowBits < 0) {
        if (windowBits < -15) return false;
        wrap = kWrapRaw;
        windowBits = -windowBits;
    } else {
        wrap = ((windowBits >> 4) + 1) & 3;
        if (windowBits >= 48) return false;
        windowBits &= 15;
    }
    if (windowBits && (windowBits < 8 || windowBits > 15)) return false;
    if (wrap == kWrapRaw && windowBits == 0) return false;
    st.wrap = wrap;
    st.wbits = windowBits;
    return true;
}

// Header and trailer bytes taken for a field not complete yet: zlib holds
// them as bits (its units: the zlib header, the dictionary id, the gzip
// header's magic, method and flags, time, extra flags and system, XLEN,
// header CRC; the trailer's check value and length).
uint32_t heldHeaderBytes(const InflateState& st) {
    const uint32_t n = st.hlen;
    switch (st.mode) {
        case Mode::Head:
            if (st.format != kWrapGzip) return n;
            if (st.hstep == 0) return n - (n < 2 ? 0 : n < 4 ? 2 : n < 8 ? 4 : 8);
            return st.hstep == 1 || st.hstep == 5 ? n : 0;
        case Mode::DictId: return n;
        case Mode::Check: return n < 4 ? n : n - 4;
        default: return 0;
    }
}

void emitHeld(InflateState& st, z_streamp strm) {
    if (st.haveHeld && strm->avail_out > 0) {
        *strm->next_out++ = st.held;
        --strm->avail_out;
        st.haveHeld = false;
    }
}

}  // namespace

namespace qomdc_zlib {

void resetStream(InflateState& st, z_streamp strm) {
    strm->total_in = strm->total_out = 0;
    strm->msg = Z_NULL;
    strm->adler = st.wrap ? uLong(st.wrap & 1) : 1;
    strm->data_type = 0;
    qomsDecodeLZ77Reset_8u(st.dec);
    st.format = st.wrap == kWrapRaw ? kWrapRaw : -1;  // the header tells
    st.mode = st.wrap == kWrapRaw ? Mode::Blocks : Mode::Head;
    st.streamBits = st.wbits ? st.wbits : 15;
    st.havedict = false;
    st.dictId = 0;
    st.check = st.wrap == kWrapGzip ? 0 : 1;
    st.outTotal = 0;
    st.hlen = 0;
    st.hstep = 0;
    st.inBlock = st.lastBlock = st.blockEnded = st.streamEnded = false;
    st.expandPending = st.farPair = false;
    st.pairsAt = st.pairsCount = 0;
    st.haveHeld = false;
    st.syncHave = 0;
    st.winAt = st.winFill = 0;
    st.codes = 0;
    st.front = 0;
    st.frontBits = 0;
    st.wantPos = st.keepPos = false;
    st.posKnown = true;
    st.fedBits = st.usedBits = 0;
    st.headStep = 0;
    st.collect = st.bitsOk = st.treesStop = false;
    st.endPending = false;
    st.storedLeft = st.curBits = st.curLeft = st.curDone = 0;
    st.skip = 0;
    st.dictStop = false;
}

int inflateSteps(InflateState& st, z_streamp strm, int flush) {
    for (;;) {
        emitHeld(st, strm);
        if (st.haveHeld) return kStepNeedOut;
        int r;
        switch (st.mode) {
            case Mode::Head:
            case Mode::DictId:
                r = readHeader(st, strm);
                if (r == kStepHeaderDone) {
                    if (flush == Z_BLOCK || flush == Z_TREES) return r;
                    r = kStepGo;
                }
                break;
            case Mode::Blocks:
                if (st.dictStop) {
                    st.dictStop = false;
                    if (flush == Z_BLOCK || flush == Z_TREES) return kStepHeaderDone;
                }
                r = runBlocks(st, strm);
                if (r == kStepBlockEnd) {
                    if (flush == Z_BLOCK || flush == Z_TREES) return r;
                    r = kStepGo;
                } else if (r == kStepBlockHead) {
                    if (flush == Z_TREES) return r;
                    r = kStepGo;
                }
                break;
            case Mode::Check: r = readTrailer(st, strm); break;
            default: return kStepStop;
        }
        if (r != kStepGo) return r;
    }
}

}  // namespace qomdc_zlib

ZEXPORT_QOMDC int inflateResetKeep(z_streamp strm) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    resetStream(*st, strm);
    return Z_OK;
}

ZEXPORT_QOMDC int inflateReset(z_streamp strm) { return inflateResetKeep(strm); }

ZEXPORT_QOMDC int inflateReset2(z_streamp strm, int windowBits) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (!setWindow(*st, windowBits)) return Z_STREAM_ERROR;
    st->validate = st->wrap != kWrapRaw;
    resetStream(*st, strm);
    return Z_OK;
}

ZEXPORT_QOMDC int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
    if (!versionMatches(version, stream_size)) return Z_VERSION_ERROR;
    if (strm == Z_NULL) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    auto* st = zcreate<InflateState>(strm);
    if (st == nullptr) return Z_MEM_ERROR;
    if (!setWindow(*st, windowBits)) {
        zdestroy(strm, st);
        return Z_STREAM_ERROR;
    }
    if (qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st->dec) != qomStatusOk) {
        zdestroy(strm, st);
        return Z_MEM_ERROR;
    }
    st->strm = strm;
    st->validate = st->wrap != kWrapRaw;
    strm->state = reinterpret_cast<internal_state*>(st);
    resetStream(*st, strm);
    return Z_OK;
}

ZEXPORT_QOMDC int inflateInit_(z_streamp strm, const char* version, int stream_size) {
    return inflateInit2_(strm, MAX_WBITS, version, stream_size);
}

ZEXPORT_QOMDC int inflateEnd(z_streamp strm) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    qomsLZ77Free_8u(st->dec);
    zdestroy(strm, st);
    strm->state = Z_NULL;
    return Z_OK;
}

ZEXPORT_QOMDC int inflate(z_streamp strm, int flush) {
    InflateState* st = stateOf(strm);
    if (st == nullptr || strm->next_out == Z_NULL || (strm->next_in == Z_NULL && strm->avail_in != 0))
        return Z_STREAM_ERROR;
    const uInt in0 = strm->avail_in, out0 = strm->avail_out;
    const Bytef* const nextIn0 = strm->next_in;
    const Bytef* const nextOut0 = strm->next_out;
    st->wantPos = flush == Z_BLOCK || flush == Z_TREES;
    st->treesStop = false;
    skipTaken(*st, strm);
    st->callIn = strm->next_in;
    const int r = inflateSteps(*st, strm, flush);
    st->callIn = nullptr;
    st->treesStop = r == kStepBlockHead;
    // Where zlib holds less than a byte (at a block boundary, and after the
    // code it decoded without room), input bytes whose bits are all unused
    // here are reported as not taken, and skipped when they come again:
    // the decoder reads a block's end with the code before it, and input
    // shifted behind primed bits reaches a byte further.
    const bool inHand = st->curLeft > 0 || st->pairsAt < st->pairsCount || st->blockEnded;
    const bool lessThanByte = st->mode == Mode::Blocks && st->posKnown && st->frontBits < 8 &&
                              ((st->inBlock && st->bitsOk && inHand) || (!st->inBlock && st->headStep <= 1));
    const uint64_t ahead = aheadBits(*st);
    // A call that reached a stop has made progress, even when what it took
    // is reported as not taken.
    const bool took = strm->next_in != nextIn0;
    if (lessThanByte && st->skip == 0) {
        const uint64_t unused = uint64_t(st->frontBits) + st->fedBits - (st->usedBits - ahead);
        const uint64_t k = std::min<uint64_t>(unused / 8, uint64_t(strm->next_in - nextIn0));
        st->skip = uint32_t(k);
        strm->next_in -= k;
        strm->avail_in += uInt(k);
    }
    const uLong in = uLong(strm->next_in - nextIn0);
    const uLong out = uLong(strm->next_out - nextOut0);
    (void)in0;
    (void)out0;
    strm->total_in += in;
    strm->total_out += out;
    if (st->format == kWrapZlib || st->format == kWrapGzip) {
        if (st->mode == Mode::Blocks || st->mode == Mode::Check || st->mode == Mode::Done)
            strm->adler = st->check;
    }
    // zlib's: the bits taken and not used yet, the last block, a stop at a
    // block boundary (zlib's TYPE: after the header, after a block, waiting
    // for a block header; a raw stream's first one excepted), a Z_TREES stop.
    uint64_t unused = uint64_t(st->frontBits) + 8 * heldHeaderBytes(*st);
    if (st->posKnown && st->mode == Mode::Blocks)
        unused += st->fedBits - 8 * st->skip - (st->usedBits - ahead);
    if (st->mode == Mode::Check && r == kStepBlockEnd) unused += st->endBits;
    const bool boundary = r == kStepBlockEnd || r == kStepHeaderDone ||
                          (st->mode == Mode::Blocks && !st->inBlock && st->headStep <= 1 &&
                           (st->format != kWrapRaw || st->codes > 0));
    strm->data_type = int(std::min<uint64_t>(unused, 63)) + (st->lastBlock ? 64 : 0) + (boundary ? 128 : 0) +
                      (r == kStepBlockHead ? 256 : 0);
    switch (st->mode) {
        case Mode::Bad: return Z_DATA_ERROR;
        case Mode::Dict: return Z_NEED_DICT;
        case Mode::Done:
            if (!st->haveHeld) return Z_STREAM_END;
            break;
        default: break;
    }
    if ((in == 0 && out == 0 && !(took && r == kStepBlockEnd)) || flush == Z_FINISH) return Z_BUF_ERROR;
    return Z_OK;
}

ZEXPORT_QOMDC int inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
    InflateState* st = stateOf(strm);
    if (st == nullptr || (dictionary == Z_NULL && dictLength != 0)) return Z_STREAM_ERROR;
    if (st->wrap != kWrapRaw && st->mode != Mode::Dict) return Z_STREAM_ERROR;
    if (st->mode == Mode::Dict) {
        uint32_t id = 1;
        if (dictLength) qomsAdler32_8u(dictionary, int32_t(dictLength), &id);
        if (id != st->dictId) return Z_DATA_ERROR;
    }
    // The history can be seeded before the first block only.
    if (st->inBlock || st->outTotal != 0 || st->mode != (st->wrap == kWrapRaw ? Mode::Blocks : Mode::Dict))
        return Z_STREAM_ERROR;
    qomsDecodeLZ77Reset_8u(st->dec);
    if (!seedHistory(*st, dictionary, dictLength)) {
        st->mode = Mode::Bad;
        return Z_MEM_ERROR;
    }
    st->havedict = true;
    // zlib, given the dictionary a zlib header asked for, stands before the
    // first block: a stop for Z_BLOCK and Z_TREES.
    st->dictStop = st->wrap != kWrapRaw;
    st->mode = Mode::Blocks;
    return Z_OK;
}

ZEXPORT_QOMDC int inflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (dictionary != Z_NULL && st->winFill) {
        const uint32_t start = (st->winAt + kWindow - st->winFill) % kWindow;
        const uint32_t first = std::min(st->winFill, kWindow - start);
        std::memcpy(dictionary, st->win + start, first);
        std::memcpy(dictionary + first, st->win, st->winFill - first);
    }
    if (dictLength != Z_NULL) *dictLength = st->winFill;
    return Z_OK;
}

ZEXPORT_QOMDC int inflateSync(z_streamp strm) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (strm->avail_in == 0) return Z_BUF_ERROR;
    // The empty stored block of a flush: 00 00 ff ff on a byte boundary.
    uInt n = 0;
    int got = st->syncHave;
    while (n < strm->avail_in && got < 4) {
        const uint8_t b = strm->next_in[n++];
        if (b == (got < 2 ? 0 : 0xff))
            ++got;
        else if (b)
            got = 0;
        else
            got = 4 - got;
    }
    strm->next_in += n;
    strm->avail_in -= n;
    strm->total_in += n;
    st->syncHave = got;
    if (got != 4) return Z_DATA_ERROR;
    // As zlib: a stream found before its header is taken as raw; otherwise
    // its check value can no longer be verified.
    const uLong in = strm->total_in, out = strm->total_out;
    const bool noHeader = st->mode == Mode::Head;
    const int format = st->format;
    resetStream(*st, strm);
    strm->total_in = in;
    strm->total_out = out;
    st->format = noHeader ? kWrapRaw : format;
    st->validate = false;
    st->mode = Mode::Blocks;
    return Z_OK;
}

ZEXPORT_QOMDC int inflateSyncPoint(z_streamp strm) { return stateOf(strm) == nullptr ? Z_STREAM_ERROR : 0; }

ZEXPORT_QOMDC int inflateCopy(z_streamp dest, z_streamp source) {
    InflateState* st = stateOf(source);
    if (st == nullptr || dest == Z_NULL) return Z_STREAM_ERROR;
    *dest = *source;
    auto* copy = zcreate<InflateState>(dest);
    if (copy == nullptr) return Z_MEM_ERROR;
    LZ77DecoderState* dec = nullptr;
    if (qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &dec) != qomStatusOk) {
        zdestroy(dest, copy);
        return Z_MEM_ERROR;
    }
    *copy = *st;
    // The decoder state keeps positions inside its block, not pointers, so a
    // byte copy goes on with the same stream.
    int32_t size = 0;
    qomsDecodeLZ77GetSize_8u(&size);
    std::memcpy(static_cast<void*>(dec), st->dec, size_t(size));
    LZ77Pair* own = nullptr;
    int32_t index = 0, length = 0;
    if (qomsDecodeLZ77GetPairs_8u(&own, &index, &length, st->dec) == qomStatusOk && own != nullptr)
        qomsDecodeLZ77SetPairs_8u(reinterpret_cast<LZ77Pair*>(reinterpret_cast<uint8_t*>(dec) +
                                                              (reinterpret_cast<uint8_t*>(own) -
                                                               reinterpret_cast<uint8_t*>(st->dec))),
                                  index, length, dec);
    copy->dec = dec;
    copy->strm = dest;
    dest->state = reinterpret_cast<internal_state*>(copy);
    return Z_OK;
}

ZEXPORT_QOMDC int inflatePrime(z_streamp strm, int bits, int value) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    st->keepPos = true;
    const bool decoding = st->mode == Mode::Blocks || st->mode == Mode::Check;
    const uint64_t held = decoding && st->posKnown ? st->fedBits - st->usedBits : 0;
    if (bits < 0) {
        // The bits ahead of next_in are ours; those the decoder holds can be
        // dropped at a block boundary only, by starting it again there (and
        // bytes reported as not taken are then taken again).
        const bool none = !decoding || (st->posKnown && held == 0 && st->skip == 0);
        if (!none && (st->mode != Mode::Blocks || st->inBlock || st->headStep > 1)) return Z_STREAM_ERROR;
        st->front = 0;
        st->frontBits = 0;
        if (none) return Z_OK;
        st->skip = 0;
        return rebase(*st) ? Z_OK : Z_MEM_ERROR;
    }
    const uint64_t unused = held + aheadBits(*st) - 8 * uint64_t(st->skip) + uint64_t(st->frontBits);
    if (bits > 16 || unused + uint64_t(bits) > 32) return Z_STREAM_ERROR;
    if (bits == 0) return Z_OK;
    st->front |= uint64_t(uint32_t(value) & ((1u << bits) - 1)) << st->frontBits;
    st->frontBits += bits;
    return Z_OK;
}

ZEXPORT_QOMDC long inflateMark(z_streamp strm) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return -(1L << 16);
    st->keepPos = true;
    // zlib's: -1 and 0 outside a block's codes (and at a Z_TREES stop), -1
    // and the bytes still to copy in a stored block, else the bits of the
    // code in hand and the bytes of it written out.
    if (st->mode != Mode::Blocks || !st->inBlock || st->headStep != 0 || st->treesStop) return -(1L << 16);
    if (st->blockMode == LZ77BlockStored) return -(1L << 16) + long(st->storedLeft);
    if (!st->posKnown || !st->bitsOk) return -(1L << 16);
    if (st->curLeft) return long(st->curBits) * 65536 + long(st->curDone);
    if (st->pairsAt < st->pairsCount)
        return long(pairCost(*st, st->pairsAt)) * 65536;  // decoded, none written
    return 0;
}

ZEXPORT_QOMDC int inflateGetHeader(z_streamp strm, gz_headerp head) {
    InflateState* st = stateOf(strm);
    if (st == nullptr || !(st->wrap & kWrapGzip)) return Z_STREAM_ERROR;
    st->head = head;
    if (head != Z_NULL) head->done = 0;
    return Z_OK;
}

ZEXPORT_QOMDC int inflateUndermine(z_streamp strm, int) {
    // zlib built as distributed refuses to undermine its distance checks.
    return stateOf(strm) == nullptr ? Z_STREAM_ERROR : Z_DATA_ERROR;
}

ZEXPORT_QOMDC int inflateValidate(z_streamp strm, int check) {
    InflateState* st = stateOf(strm);
    if (st == nullptr) return Z_STREAM_ERROR;
    st->validate = check != 0 && st->wrap != kWrapRaw;
    return Z_OK;
}

ZEXPORT_QOMDC unsigned long inflateCodesUsed(z_streamp strm) {
    InflateState* st = stateOf(strm);
    return st == nullptr ? (unsigned long)-1 : st->codes;
}
