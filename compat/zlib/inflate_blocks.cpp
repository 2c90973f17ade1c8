// The deflate blocks of an inflated stream on libqomdc's resumable decoder.
// With the full 32 KiB window the blocks go the direct route, straight into
// the caller's buffer; a smaller window goes through pairs, so that every
// distance can be checked against the window before it is copied (zlib
// refuses a distance its window does not reach).
#include <algorithm>

#include <cstring>

#include "inflate_steps.hpp"
#include "stream_memory.hpp"

namespace qomdc_zlib {
namespace {

constexpr int32_t kMaxCall = 1 << 30;

int32_t clampLen(uInt n) { return int32_t(std::min<uInt>(n, uInt(kMaxCall))); }

int fail(InflateState& st, z_streamp strm, const char* msg) {
    strm->msg = const_cast<char*>(msg);
    st.mode = Mode::Bad;
    return kStepStop;
}

void remember(InflateState& st, const uint8_t* p, uint32_t n) {
    if (n == 0) return;
    if (st.validate || st.format == kWrapGzip) {
        if (st.format == kWrapZlib)
            qomsAdler32_8u(p, int32_t(n), &st.check);
        else if (st.format == kWrapGzip)
            qomsCRC32_8u(p, int32_t(n), &st.check);
    }
    st.outTotal += n;
    if (n >= kWindow) {
        std::copy(p + n - kWindow, p + n, st.win);
        st.winAt = 0;
        st.winFill = kWindow;
        return;
    }
    const uint32_t first = std::min(n, kWindow - st.winAt);
    std::copy(p, p + first, st.win + st.winAt);
    std::copy(p + first, p + n, st.win);
    st.winAt = (st.winAt + n) % kWindow;
    st.winFill = std::min(kWindow, st.winFill + n);
}

// Output room for one stage call: the caller's, or without room one byte of
// our own, because the end of the block or stream may come next and zlib
// reports it with no room left.
struct Room {
    uint8_t* dst;
    int32_t room;
    int32_t room0;
    bool scratch;
};

// need, when known, bounds the room: the stages may use room past what
// they report, and zlib's callers (zran.c's window, for one) expect the
// bytes after next_out to stay as they were.
Room openRoom(InflateState& st, z_streamp strm, uint64_t need = UINT64_MAX) {
    if (strm->avail_out == 0) return {&st.held, 1, 1, true};
    const int32_t r =
        int32_t(std::min<uint64_t>(uint64_t(clampLen(strm->avail_out)), std::max<uint64_t>(need, 1)));
    return {strm->next_out, r, r, false};
}

// Takes what a stage wrote; true when a byte is held for want of room.
bool closeRoom(InflateState& st, z_streamp strm, const Room& r) {
    const uint32_t made = uint32_t(r.room0 - r.room);
    if (r.scratch) {
        remember(st, &st.held, made);
        st.haveHeld = made == 1;
        return st.haveHeld;
    }
    remember(st, strm->next_out, made);
    strm->next_out += made;
    strm->avail_out -= made;
    return false;
}

// Positions are counted while the caller asks for them and the count is
// still exact; then Huffman blocks go the pairs route, whose pairs tell
// how many bits each code took.
bool tracking(const InflateState& st) { return st.posKnown && (st.wantPos || st.keepPos); }

int moreOrNeedIn(const InflateState& st, z_streamp strm) {
    return moreInput(st, strm) ? kStepGo : kStepNeedIn;
}

int blockDone(InflateState& st, z_streamp strm, QomStatus s) {
    st.inBlock = false;
    st.curLeft = 0;
    if (st.blockMode != LZ77BlockStored) {
        if (st.bitsOk && st.posKnown)
            st.usedBits += st.codeBits.lit[256];
        else
            st.posKnown = false;
    }
    if (s == qomStatusStreamEnd) {
        st.mode = Mode::Check;
        st.hlen = 0;
        st.lastBlock = true;
        // The decoder ends the data on a byte boundary and holds nothing;
        // the bits it dropped there count once, at a Z_BLOCK stop.
        st.endBits = st.posKnown ? uint32_t(st.fedBits - st.usedBits) : 0;
        // zlib goes on from the first byte of next_in that the data does
        // not reach into: bits before it still ahead of the decoder are
        // dropped, and a byte the decoder took only for bits past the end
        // is given back (when it came with this call).
        const int r = st.frontBits % 8;
        if (r && st.posKnown && st.fedBits >= st.usedBits && st.usedBits + 8 <= st.fedBits + uint64_t(r) &&
            st.callIn != nullptr && strm->next_in > st.callIn) {
            --strm->next_in;
            ++strm->avail_in;
            st.endBits = uint32_t(st.fedBits + uint64_t(r) - 8 - st.usedBits);
        } else {
            st.endBits += uint32_t(r);
        }
        st.front >>= r;
        st.frontBits -= r;
        st.posKnown = true;
        st.usedBits = st.fedBits;
    }
    return kStepBlockEnd;
}

int badBlock(InflateState& st, z_streamp strm) {
    return fail(st, strm,
                st.blockMode == LZ77BlockStored ? "invalid stored block lengths"
                                                : "invalid literal/length or distance code");
}

// The pairs just decoded: their bytes and bits as running sums (for the
// room they need and for what zlib would have in hand), and the first one
// reaching beyond the window.
void takePairs(InflateState& st, int n) {
    st.pairsAt = 0;
    st.pairsCount = n;
    st.batchDone = 0;
    st.curLeft = 0;
    const bool count = st.posKnown && st.bitsOk;
    const uint32_t reach = 1u << st.streamBits;
    uint32_t bytes = 0;
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) {
        const LZ77Pair& p = st.pairs[i];
        if (p.distance > reach) {
            st.pairsCount = i;  // the bytes before it are still given out
            st.farPair = true;
            break;
        }
        bytes += p.distance ? p.literalOrLength : 1u;
        st.pairEnd[i] = bytes;
        if (count) {
            bits += pairBits(st.codeBits, p);
            st.costEnd[i] = bits;
        }
    }
    if (count)
        st.usedBits += bits;
    else
        st.posKnown = false;
}

// What an expansion call wrote: the pair last begun, its bits and the bytes
// of it written and still to write (inflateMark).
void noteWritten(InflateState& st, uint32_t made) {
    st.batchDone += made;
    const int j = st.pairsAt - 1;
    if (j < 0) return;
    const uint32_t start = j ? st.pairEnd[j - 1] : 0;
    st.curLeft = st.pairEnd[j] - st.batchDone;
    st.curDone = st.batchDone - start;
    st.curBits = pairCost(st, j);
}

int directStep(InflateState& st, z_streamp strm) {
    // zlib copies no stored byte without room.
    if (st.blockMode == LZ77BlockStored && strm->avail_out == 0 && st.storedLeft > 0) return kStepNeedOut;
    Room r = openRoom(st, strm, st.blockMode == LZ77BlockStored ? st.storedLeft : UINT64_MAX);
    const Feed f = openFeed(st, strm);
    const uint8_t* src = f.p;
    int32_t srcLen = f.len;
    QomStatus s;
    switch (st.blockMode) {
        case LZ77BlockStored: s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &r.dst, &r.room, st.dec); break;
        case LZ77BlockFixed:
            s = qomsDecodeLZ77FixedHuffFull_8u(&src, &srcLen, &r.dst, &r.room, LZ77FlushNone, st.dec);
            break;
        default:
            s = qomsDecodeLZ77DynamicHuffFull_8u(&src, &srcLen, &r.dst, &r.room, LZ77FlushNone, st.dec);
            break;
    }
    // Bytes given back at the end of the stream move the pointer back.
    closeFeed(st, strm, f, src);
    if (st.blockMode == LZ77BlockStored) {
        // Stored bytes pass the decoder byte for byte.
        st.storedLeft -= std::min(st.storedLeft, uint32_t(r.room0 - r.room));
        st.usedBits = st.fedBits;
    } else {
        st.posKnown = false;
    }
    // A held byte waits for room at the top of the steps; the block's end
    // that came with it is taken now.
    const bool held = closeRoom(st, strm, r);
    if (s == qomStatusOk || s == qomStatusStreamEnd) return blockDone(st, strm, s);
    if (held) return kStepNeedOut;
    // Room used up: the next round looks on with a byte of our own.
    if (s == qomStatusDstFull) return kStepGo;
    if (s == qomStatusSrcEmpty) return moreOrNeedIn(st, strm);
    return badBlock(st, strm);
}

// With bits primed that are not whole bytes, the decoder (which takes
// whole bytes) stands up to 7 bits behind the input, and at the end of the
// input those bits may hold the end of the final block. They are tried
// behind zero bits, on a copy of the state that is put back unless the
// stream ended within them.
bool finishFromFront(InflateState& st, z_streamp strm) {
    if (st.frontBits == 0 || st.frontBits >= 8 || !st.lastBlock || !st.bitsOk || !st.posKnown) return false;
    // Only when the held and the waiting bits end the block (codes cut by
    // the input are the common case).
    const uint64_t held = st.fedBits - st.usedBits;
    if (held > 56) return false;
    uint8_t tail[9];
    std::memcpy(tail, st.lastFed, 8);
    tail[8] = uint8_t(st.front);
    if (!endsWithin(st.codeBits, tail, 64 + size_t(st.frontBits), 64 - size_t(held))) return false;
    int32_t size = 0;
    qomsDecodeLZ77GetSize_8u(&size);
    auto* saved = static_cast<uint8_t*>(zmalloc(strm, size_t(size) + sizeof(InflateState)));
    if (saved == nullptr) return false;
    std::memcpy(saved, static_cast<void*>(st.dec), size_t(size));
    std::memcpy(saved + size, static_cast<void*>(&st), sizeof(InflateState));
    const uint8_t pad = uint8_t(st.front);
    const uint8_t* src = &pad;
    int32_t len = 1;
    LZ77Pair* out = st.pairs;
    int32_t room = kPairs;
    const QomStatus s = st.blockMode == LZ77BlockFixed
                            ? qomsDecodeLZ77FixedHuff_8u(&src, &len, &out, &room, LZ77FlushNone, st.dec)
                            : qomsDecodeLZ77DynamicHuff_8u(&src, &len, &out, &room, LZ77FlushNone, st.dec);
    const int n = int(out - st.pairs);
    uint64_t used = st.usedBits;
    for (int i = 0; i < n; ++i) used += pairBits(st.codeBits, st.pairs[i]);
    const bool ended =
        s == qomStatusStreamEnd && used + st.codeBits.lit[256] <= st.fedBits + uint64_t(st.frontBits);
    if (ended) {
        // Of the byte the decoder took, only the waiting bits were input.
        if (src != &pad) st.fedBits += uint64_t(st.frontBits);
        st.front = 0;
        st.frontBits = 0;
        takePairs(st, n);
        st.blockEnded = st.streamEnded = true;
    } else {
        std::memcpy(static_cast<void*>(st.dec), saved, size_t(size));
        std::memcpy(static_cast<void*>(&st), saved + size, sizeof(InflateState));
    }
    zfree(strm, saved);
    return ended;
}

// Pairs route: decode pairs into the state's array, check their distances,
// expand them; a cut copy goes on in the next expansion. While positions
// are counted, the pairs decoded past the one zlib would have in hand are
// taken back from the position reported (see aheadBits).
int pairsStep(InflateState& st, z_streamp strm) {
    if (st.blockMode == LZ77BlockStored) return directStep(st, strm);
    const bool counting = tracking(st) && st.bitsOk;
    if (st.pairsAt < st.pairsCount || st.expandPending) {
        if (counting && strm->avail_out == 0) return kStepNeedOut;
        Room r = openRoom(st, strm, st.pairEnd[st.pairsCount - 1] - st.batchDone);
        const LZ77Pair* p = st.pairs + st.pairsAt;
        int32_t n = st.pairsCount - st.pairsAt;
        QomStatus s = qomsDecodeLZ77_8u(&p, &n, &r.dst, &r.room, 0, st.dec);
        st.pairsAt = int(p - st.pairs);
        st.expandPending = s == qomStatusDstFull;
        noteWritten(st, uint32_t(r.room0 - r.room));
        const bool held = closeRoom(st, strm, r);
        if (s == qomStatusBadSize) return fail(st, strm, "invalid distance too far back");
        if (held) return kStepNeedOut;
        return kStepGo;
    }
    if (st.farPair) return fail(st, strm, "invalid distance too far back");
    if (st.blockEnded) {
        st.blockEnded = false;
        return blockDone(st, strm, st.streamEnded ? qomStatusStreamEnd : qomStatusOk);
    }
    int32_t room = kPairs;
    const Feed f = openFeed(st, strm);
    const uint8_t* src = f.p;
    int32_t srcLen = f.len;
    LZ77Pair* out = st.pairs;
    QomStatus s = st.blockMode == LZ77BlockFixed
                      ? qomsDecodeLZ77FixedHuff_8u(&src, &srcLen, &out, &room, LZ77FlushNone, st.dec)
                      : qomsDecodeLZ77DynamicHuff_8u(&src, &srcLen, &out, &room, LZ77FlushNone, st.dec);
    closeFeed(st, strm, f, src);
    takePairs(st, int(out - st.pairs));
    if (s == qomStatusOk || s == qomStatusStreamEnd) {
        st.blockEnded = true;
        st.streamEnded = s == qomStatusStreamEnd;
        return kStepGo;
    }
    if (s == qomStatusDstFull) return st.pairsCount > 0 ? kStepGo : kStepNeedOut;
    if (s == qomStatusSrcEmpty) {
        if (st.pairsCount > 0 || (!moreInput(st, strm) && finishFromFront(st, strm))) return kStepGo;
        return moreOrNeedIn(st, strm);
    }
    return badBlock(st, strm);
}

// A stored block's lengths start on a byte of next_in; with the input fed
// shifted behind primed bits, the decoder's byte boundary is another one.
// So the decoder is started again before the block, and the rest of the
// stream, aligned as zlib aligns it, is fed behind a stored header of our
// own with the block's BFINAL: unshifted from there on.
int realignStored(InflateState& st) {
    const uint32_t from = st.hdrStart + 3, u = 8 * st.hdrLen - from;
    uint64_t held = 0;
    for (uint32_t i = 0; i < u; ++i) held |= uint64_t(st.hdr[(from + i) / 8] >> ((from + i) % 8) & 1) << i;
    const uint64_t last = st.hdr[st.hdrStart / 8] >> (st.hdrStart % 8) & 1;
    if (!rebase(st)) {
        st.mode = Mode::Bad;
        return kStepStop;
    }
    st.front = held | st.front << u;
    st.frontBits += int(u);
    const int drop = st.frontBits % 8;
    st.front = last | (st.front >> drop) << 8;
    st.frontBits += 8 - drop;
    st.inBlock = false;
    st.headStep = 0;
    st.collect = false;
    --st.codes;
    return kStepGo;
}

// The 3-bit block header. Where the position is known, the bytes the
// decoder takes from here to the first code are kept, to read BFINAL and a
// code description from them.
int readBlockType(InflateState& st, z_streamp strm) {
    if (st.headStep == 0) {
        st.headStep = 1;
        st.bitsOk = false;
        st.hdrLen = st.hdrStart = 0;
        st.blockStart = st.usedBits;
        st.collect = st.posKnown;
        const uint64_t held = st.fedBits - st.usedBits;
        if (st.posKnown && held > 7) st.posKnown = st.collect = false;
        if (st.collect && held) {
            st.hdr[0] = st.lastFed[7];
            st.hdrLen = 1;
            st.hdrStart = uint32_t(8 - held);
        }
    }
    const Feed f = openFeed(st, strm);
    const uint8_t* src = f.p;
    // One byte at most, as zlib takes it: a Z_TREES stop after the header
    // of a fixed block then stands where zlib's does.
    int32_t srcLen = std::min<int32_t>(f.len, 1);
    QomStatus s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &st.blockMode, st.dec);
    closeFeed(st, strm, f, src);
    if (s == qomStatusSrcEmpty) return moreOrNeedIn(st, strm);
    if (s != qomStatusOk) return fail(st, strm, "invalid block type");
    st.inBlock = true;
    st.blockEnded = st.streamEnded = false;
    st.curLeft = 0;
    ++st.codes;
    if (st.collect) {
        if (st.hdrLen > st.hdrStart / 8 && (st.hdr[st.hdrStart / 8] >> (st.hdrStart % 8) & 1))
            st.lastBlock = true;
        st.usedBits += 3;
    }
    switch (st.blockMode) {
        case LZ77BlockFixed:
            fixedCodeBits(st.codeBits);
            st.bitsOk = st.posKnown;
            st.headStep = 0;
            st.collect = false;
            return kStepBlockHead;
        case LZ77BlockStored:
            if (st.frontBits % 8 && st.collect) return realignStored(st);
            st.headStep = 3;
            if (st.collect) {
                // zlib goes to the byte boundary at once.
                st.usedBits = (st.usedBits + 7) & ~uint64_t(7);
            }
            return kStepGo;
        default: st.headStep = 2; return kStepGo;
    }
}

// A stored block's LEN and NLEN, read with no room: the decoder then holds
// no bits, and LEN is in the last four bytes it took.
int readStoredLengths(InflateState& st, z_streamp strm) {
    uint8_t* dst = &st.held;
    int32_t room = 0;
    const Feed f = openFeed(st, strm);
    const uint8_t* src = f.p;
    int32_t srcLen = f.len;
    QomStatus s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, st.dec);
    closeFeed(st, strm, f, src);
    // With no input after LEN and NLEN the decoder asks for the bytes.
    if (s == qomStatusSrcEmpty && st.collect && st.fedBits >= st.usedBits + 32) s = qomStatusDstFull;
    if (s == qomStatusSrcEmpty) return moreOrNeedIn(st, strm);
    if (s != qomStatusOk && s != qomStatusStreamEnd && s != qomStatusDstFull) return badBlock(st, strm);
    st.storedLeft = uint32_t(st.lastFed[4]) | uint32_t(st.lastFed[5]) << 8;
    st.posKnown = true;
    st.usedBits = st.fedBits;
    st.headStep = 0;
    st.collect = false;
    if (s != qomStatusDstFull) {
        st.endPending = true;
        st.endStatus = s;
    }  // an empty block
    return kStepBlockHead;
}

// A dynamic block's code description, read by the pairs decoder with no
// room (it stops before the first code, or takes the end of an empty
// block); then read again here for the bits of the block's codes.
int readCodeDescription(InflateState& st, z_streamp strm) {
    LZ77Pair* out = st.pairs;
    int32_t room = 0;
    const Feed f = openFeed(st, strm);
    const uint8_t* src = f.p;
    int32_t srcLen = f.len;
    QomStatus s = qomsDecodeLZ77DynamicHuff_8u(&src, &srcLen, &out, &room, LZ77FlushNone, st.dec);
    closeFeed(st, strm, f, src);
    const char* msg = nullptr;
    uint32_t bits = 0;
    if (s == qomStatusSrcEmpty) {
        // Standing where zlib would: after the fields read whole, counting
        // the bits ahead of next_in that the decoder cannot take yet.
        if (st.collect) {
            uint8_t buf[kHeadBytes + 8];
            std::copy(st.hdr, st.hdr + st.hdrLen, buf);
            for (int i = 0; i < 8; ++i) buf[st.hdrLen + uint32_t(i)] = uint8_t(st.front >> (8 * i));
            CodeBits scratch;
            readCodeBits(buf, 8 * size_t(st.hdrLen) + size_t(st.frontBits % 8), st.hdrStart + 3, scratch,
                         &bits, &msg);
            st.usedBits = st.blockStart + 3 + bits;
        }
        return moreOrNeedIn(st, strm);
    }
    const bool read =
        st.collect && readCodeBits(st.hdr, 8 * size_t(st.hdrLen), st.hdrStart + 3, st.codeBits, &bits, &msg);
    if (s != qomStatusOk && s != qomStatusStreamEnd && s != qomStatusDstFull)
        return fail(st, strm, msg ? msg : read ? "invalid literal/length code" : "invalid code lengths set");
    // A description zlib refuses (say, 287 lengths) is refused here too.
    if (msg) return fail(st, strm, msg);
    st.headStep = 0;
    st.collect = false;
    if (read) {
        st.usedBits = st.blockStart + 3 + bits;
        st.bitsOk = true;
    } else {
        st.posKnown = false;
    }
    if (s != qomStatusDstFull) {
        st.endPending = true;
        st.endStatus = s;
    }  // a block of no codes
    return kStepBlockHead;
}

}  // namespace

uint64_t aheadBits(const InflateState& st) {
    if (st.mode != Mode::Blocks || !st.inBlock || !st.bitsOk || !st.posKnown) return 0;
    // zlib has in hand the pair being written out, or, out of room, the
    // next one, decoded; the decoder has read the ones after it.
    int from = st.pairsAt;
    if (st.curLeft == 0 && from < st.pairsCount) ++from;
    if (from >= st.pairsCount) return 0;
    return st.costEnd[st.pairsCount - 1] - (from ? st.costEnd[from - 1] : 0);
}

int runBlocks(InflateState& st, z_streamp strm) {
    if (st.haveHeld) {
        if (strm->avail_out == 0) return kStepNeedOut;
        *strm->next_out++ = st.held;
        --strm->avail_out;
        st.haveHeld = false;
    }
    if (!st.inBlock) return readBlockType(st, strm);
    if (st.headStep == 3) return readStoredLengths(st, strm);
    if (st.headStep == 2) return readCodeDescription(st, strm);
    if (st.endPending) {
        st.endPending = false;
        return blockDone(st, strm, st.endStatus);
    }
    return st.streamBits < 15 || (tracking(st) && st.bitsOk) ? pairsStep(st, strm) : directStep(st, strm);
}

// Drops the bits the decoder holds at a block boundary: a new decoder
// state seeded with the window, so that the stream goes on from the bits
// ahead of next_in alone.
bool rebase(InflateState& st) {
    uint8_t hist[kWindow];
    const uint32_t n = st.winFill, start = (st.winAt + kWindow - n) % kWindow,
                   first = std::min(n, kWindow - start);
    std::copy(st.win + start, st.win + start + first, hist);
    std::copy(st.win, st.win + (n - first), hist + first);
    qomsDecodeLZ77Reset_8u(st.dec);
    if (!seedHistory(st, hist, n)) return false;
    st.posKnown = true;
    st.usedBits = st.fedBits;
    st.headStep = 0;
    return true;
}

bool seedHistory(InflateState& st, const uint8_t* data, uint32_t len) {
    if (len > kWindow) {
        data += len - kWindow;
        len = kWindow;
    }
    // A stored block the decoder reads and whose bytes land in the window
    // copy: the decoder's history then holds them as its own output.
    const uint8_t head[5] = {0, uint8_t(len), uint8_t(len >> 8), uint8_t(~len), uint8_t(~len >> 8)};
    const uint8_t* src = head;
    int32_t srcLen = 5;
    uint8_t* dst = st.win;
    int32_t room = int32_t(kWindow);
    QomStatus s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, st.dec);
    if (len > 0) {
        if (s != qomStatusSrcEmpty) return false;
        src = data;
        srcLen = int32_t(len);
        s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, st.dec);
    }
    if (s != qomStatusOk) return false;
    st.winAt = len % kWindow;
    st.winFill = len;
    return true;
}

}  // namespace qomdc_zlib
