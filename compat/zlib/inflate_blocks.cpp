// The deflate blocks of an inflated stream on libqomdc's resumable decoder.
// With the full 32 KiB window the blocks go the direct route, straight into
// the caller's buffer; a smaller window goes through pairs, so that every
// distance can be checked against the window before it is copied (zlib
// refuses a distance its window does not reach).
#include <algorithm>

#include "inflate_steps.hpp"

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

Room openRoom(InflateState& st, z_streamp strm) {
    if (strm->avail_out == 0) return {&st.held, 1, 1, true};
    const int32_t r = clampLen(strm->avail_out);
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

int blockDone(InflateState& st, QomStatus s) {
    st.inBlock = false;
    if (s == qomStatusStreamEnd) {
        st.mode = Mode::Check;
        st.hlen = 0;
        st.lastBlock = true;
    }
    return kStepBlockEnd;
}

int badBlock(InflateState& st, z_streamp strm) {
    return fail(st, strm,
                st.blockMode == LZ77BlockStored ? "invalid stored block lengths"
                                                : "invalid literal/length or distance code");
}

int directStep(InflateState& st, z_streamp strm) {
    Room r = openRoom(st, strm);
    const uint8_t* src = strm->next_in;
    int32_t srcLen = clampLen(strm->avail_in);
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
    strm->avail_in = uInt(int64_t(strm->avail_in) - (src - strm->next_in));
    strm->next_in = const_cast<Bytef*>(src);
    // A held byte waits for room at the top of the steps; the block's end
    // that came with it is taken now.
    const bool held = closeRoom(st, strm, r);
    if (s == qomStatusOk || s == qomStatusStreamEnd) return blockDone(st, s);
    if (held) return kStepNeedOut;
    // Room used up: the next round looks on with a byte of our own.
    if (s == qomStatusDstFull) return kStepGo;
    if (s == qomStatusSrcEmpty) return kStepNeedIn;
    return badBlock(st, strm);
}

// Pairs route: decode pairs into the state's array, check their distances,
// expand them; a cut copy goes on in the next expansion.
int pairsStep(InflateState& st, z_streamp strm) {
    if (st.blockMode == LZ77BlockStored) return directStep(st, strm);
    if (st.pairsAt < st.pairsCount || st.expandPending) {
        Room r = openRoom(st, strm);
        const LZ77Pair* p = st.pairs + st.pairsAt;
        int32_t n = st.pairsCount - st.pairsAt;
        QomStatus s = qomsDecodeLZ77_8u(&p, &n, &r.dst, &r.room, 0, st.dec);
        st.pairsAt = int(p - st.pairs);
        st.expandPending = s == qomStatusDstFull;
        const bool held = closeRoom(st, strm, r);
        if (s == qomStatusBadSize) return fail(st, strm, "invalid distance too far back");
        if (held) return kStepNeedOut;
        return kStepGo;
    }
    if (st.farPair) return fail(st, strm, "invalid distance too far back");
    if (st.blockEnded) {
        st.blockEnded = false;
        return blockDone(st, st.streamEnded ? qomStatusStreamEnd : qomStatusOk);
    }
    const uint8_t* src = strm->next_in;
    int32_t srcLen = clampLen(strm->avail_in);
    LZ77Pair* out = st.pairs;
    int32_t room = kPairs;
    QomStatus s = st.blockMode == LZ77BlockFixed
                      ? qomsDecodeLZ77FixedHuff_8u(&src, &srcLen, &out, &room, LZ77FlushNone, st.dec)
                      : qomsDecodeLZ77DynamicHuff_8u(&src, &srcLen, &out, &room, LZ77FlushNone, st.dec);
    strm->avail_in = uInt(int64_t(strm->avail_in) - (src - strm->next_in));
    strm->next_in = const_cast<Bytef*>(src);
    st.pairsAt = 0;
    st.pairsCount = int(out - st.pairs);
    const uint32_t reach = 1u << st.streamBits;
    for (int i = 0; i < st.pairsCount; ++i) {
        if (st.pairs[i].distance > reach) {
            st.pairsCount = i;  // the bytes before it are still given out
            st.farPair = true;
            break;
        }
    }
    if (s == qomStatusOk || s == qomStatusStreamEnd) {
        st.blockEnded = true;
        st.streamEnded = s == qomStatusStreamEnd;
        return kStepGo;
    }
    if (s == qomStatusDstFull) return kStepGo;
    if (s == qomStatusSrcEmpty) return st.pairsCount > 0 ? kStepGo : kStepNeedIn;
    return badBlock(st, strm);
}

}  // namespace

int runBlocks(InflateState& st, z_streamp strm) {
    if (st.haveHeld) {
        if (strm->avail_out == 0) return kStepNeedOut;
        *strm->next_out++ = st.held;
        --strm->avail_out;
        st.haveHeld = false;
    }
    if (!st.inBlock) {
        const uint8_t* src = strm->next_in;
        int32_t srcLen = clampLen(strm->avail_in);
        QomStatus s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &st.blockMode, st.dec);
        strm->avail_in -= uInt(src - strm->next_in);
        strm->next_in = const_cast<Bytef*>(src);
        if (s == qomStatusSrcEmpty) return kStepNeedIn;
        if (s != qomStatusOk) return fail(st, strm, "invalid block type");
        st.inBlock = true;
        st.blockEnded = st.streamEnded = false;
        ++st.codes;
        return kStepBlockHead;
    }
    return st.streamBits < 15 ? pairsStep(st, strm) : directStep(st, strm);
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
