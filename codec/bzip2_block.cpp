// The stage order of the bzip2 format. Encoding: run-length stage, block
// CRC, Burrows-Wheeler transform, dense renumbering over the bytes in use,
// move-to-front, zero runs as RUNA/RUNB, then the entropy stage. Decoding
// runs the inverses in reverse order, each bounded by the block size.
#include "bzip2_block.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bzip2_entropy.hpp"

namespace qomz::codec::bzip2 {
namespace {

constexpr int32_t kRandNums[512] = {
#include "bzip2_rand_table.inc"
};

}  // namespace

BlockSplitter::BlockSplitter(int level) : limit_(size_t(level) * 100000 - 19) {
    if (qomsEncodeRLEInitAlloc_BZ2_8u(&state_) != qomStatusOk) state_ = nullptr;
    cur_.data.reserve(limit_);
}

BlockSplitter::~BlockSplitter() {
    if (state_) qomsRLEFree_BZ2_8u(state_);
}

void BlockSplitter::close(std::vector<RleBlock>& done) {
    uint8_t tail = 0;
    int32_t n = 1;
    qomsEncodeRLEFlush_BZ2_8u(&tail, &n, state_);
    if (n == 1) cur_.data.push_back(tail);
    qomsRLEGetInUseTable_8u(cur_.inUse, state_);
    done.push_back(std::move(cur_));
    cur_ = RleBlock();
    cur_.data.reserve(limit_);
    qomsEncodeRLEInit_BZ2_8u(state_);
}

void BlockSplitter::feed(const uint8_t* data, size_t len, std::vector<RleBlock>& done) {
    while (len > 0) {
        // One byte stays free for the count byte that closing may add.
        size_t at = cur_.data.size();
        size_t room = limit_ - 1 - at;
        if (room == 0) {
            close(done);
            continue;
        }
        cur_.data.resize(limit_);
        const uint8_t* src = data;
        int32_t srcLen = int32_t(std::min<size_t>(len, 1u << 30));
        int32_t dstLen = int32_t(room);
        qomsEncodeRLE_BZ2_8u(&src, &srcLen, cur_.data.data() + at, &dstLen, state_);
        cur_.data.resize(at + size_t(dstLen));
        size_t used = size_t(src - data);
        if (used > 0) qomsCRC32_BZ2_8u(data, int32_t(used), &cur_.crc);
        cur_.rawLen += used;
        data += used;
        len -= used;
        // Source left over means the block's room ran out.
        if (len > 0) close(done);
    }
}

void BlockSplitter::finish(std::vector<RleBlock>& done) {
    if (cur_.rawLen > 0) close(done);
}

bool encodeBlock(const RleBlock& b, CodedBlock* out, std::string* why) {
    const int32_t m = int32_t(b.data.size());
    std::vector<uint8_t> bwt(static_cast<size_t>(m)), mtf(static_cast<size_t>(m));
    int32_t workSize = 0;
    qomsBWTFwdGetSize_8u(m, &workSize);
    std::vector<uint8_t> work(static_cast<size_t>(workSize));
    int32_t origPtr = 0;
    QomStatus s = qomsBWTFwd_8u(b.data.data(), bwt.data(), m, &origPtr, work.data());
    if (s != qomStatusOk) {
        *why = "block transform failed";
        return false;
    }
    int32_t nInUse = 0;
    qomsReduceDictionary_8u_I(b.inUse, bwt.data(), m, &nInUse);
    MTFState* mtfState = nullptr;
    if (qomsMTFInitAlloc_8u(&mtfState) != qomStatusOk) {
        *why = "out of memory";
        return false;
    }
    qomsMTFFwd_8u(bwt.data(), mtf.data(), m, mtfState);
    qomsMTFFree_8u(mtfState);
    std::vector<uint16_t> syms(static_cast<size_t>(m) + 1);
    int32_t freq[258] = {};
    const uint8_t* src = mtf.data();
    int32_t srcLen = m, dstLen = m;
    qomsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, syms.data(), &dstLen, freq);
    syms[size_t(dstLen)] = uint16_t(nInUse + 1);  // end of block
    const int32_t nSyms = dstLen + 1;

    MsbBitWriter w;
    w.put(uint32_t(kBlockMagic >> 24), 24);
    w.put(uint32_t(kBlockMagic & 0xFFFFFF), 24);
    w.put32(b.crc);
    w.putBit(false);  // not randomised
    w.put(uint32_t(origPtr), 24);
    uint32_t used16 = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            if (b.inUse[i * 16 + j]) used16 |= 1u << (15 - i);
    w.put(used16, 16);
    for (int i = 0; i < 16; ++i) {
        if (!(used16 & (1u << (15 - i)))) continue;
        uint32_t bits = 0;
        for (int j = 0; j < 16; ++j)
            if (b.inUse[i * 16 + j]) bits |= 1u << (15 - j);
        w.put(bits, 16);
    }
    encodeSymbols(syms.data(), nSyms, nInUse + 2, w);
    out->bytes = w.finish(&out->bits);
    return true;
}

bool parseBlock(MsbBitReader& r, int level, ParsedBlock* p, std::string* why) {
    p->crc = r.get32();
    p->randomised = r.getBit();
    p->origPtr = r.get(24);
    uint32_t used16 = r.get(16);
    std::memset(p->inUse, 0, sizeof p->inUse);
    p->nInUse = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(used16 & (1u << (15 - i)))) continue;
        uint32_t bits = r.get(16);
        for (int j = 0; j < 16; ++j)
            if (bits & (1u << (15 - j))) {
                p->inUse[i * 16 + j] = 1;
                ++p->nInUse;
            }
    }
    if (r.overrun()) {
        *why = "unexpected end of file";
        return false;
    }
    if (p->nInUse == 0) {
        *why = "block uses no byte values";
        return false;
    }
    // A block holds at most level * 100000 bytes, and each symbol stands for
    // at least one byte.
    return decodeSymbols(r, p->nInUse + 2, uint32_t(level) * 100000, p->syms, why);
}

bool decodeBlock(const ParsedBlock& p, int level, std::vector<uint8_t>* out, std::string* why,
                 int32_t* blockLen, DecodeScratch* scratch) {
    const int32_t maxLen = int32_t(level) * 100000;
    if (p.syms.empty()) {
        *why = "empty block";
        return false;
    }
    DecodeScratch own;
    if (!scratch) scratch = &own;
    ScratchBytes &a = scratch->a, &b = scratch->b, &work = scratch->work;
    if (a.size() < size_t(maxLen) + 1) a.resize(size_t(maxLen) + 1);
    if (b.size() < size_t(maxLen)) b.resize(size_t(maxLen));
    // Zero runs back to bytes, bounded by the block size.
    const uint16_t* src = p.syms.data();
    int32_t srcLen = int32_t(p.syms.size()), dstLen = maxLen + 1;
    QomStatus s = qomsDecodeZ1Z2_BZ2_16u8u(&src, &srcLen, a.data(), &dstLen);
    if (s != qomStatusOk || dstLen > maxLen) {
        *why = "block longer than the block size allows";
        return false;
    }
    const int32_t m = dstLen;
    if (blockLen) *blockLen = m;
    if (p.origPtr >= uint32_t(m)) {
        *why = "bad block origin";
        return false;
    }
    MTFState* mtf = nullptr;
    if (qomsMTFInitAlloc_8u(&mtf) != qomStatusOk) {
        *why = "out of memory";
        return false;
    }
    // The dictionary expansion rides on move-to-front: the list starts with
    // the values in use, in order, so index j decodes straight to the j-th
    // of them. Bringing them to the front from the largest down does that;
    // value v_j then stands at v_j + (count - 1 - j), after the larger ones.
    {
        uint8_t prime[256], unused[256];
        int k = 0;
        for (int v = 255; v >= 0; --v)
            if (p.inUse[v]) {
                prime[k] = uint8_t(v + k);
                ++k;
            }
        qomsMTFInv_8u(prime, unused, k, mtf);
    }
    qomsMTFInv_8u(a.data(), b.data(), m, mtf);
    qomsMTFFree_8u(mtf);
    int32_t workSize = 0;
    qomsBWTInvGetSize_8u(m, &workSize);
    if (work.size() < size_t(workSize)) work.resize(size_t(workSize));
    s = qomsBWTInv_8u(b.data(), a.data(), m, int32_t(p.origPtr), work.data());
    if (s != qomStatusOk) {
        *why = "bad block origin";
        return false;
    }
    if (p.randomised) {
        // Old encoders flipped the low bit of bytes at gaps taken from the
        // format's table of 512 numbers.
        int32_t toGo = 0, tPos = 0;
        for (int32_t i = 0; i < m; ++i) {
            if (toGo == 0) {
                toGo = kRandNums[tPos];
                tPos = (tPos + 1) & 511;
            }
            if (--toGo == 1) a[size_t(i)] ^= 1;
        }
    }
    // The run-length expansion. Most blocks grow little, so a first guess
    // at the size usually holds all; when it does not, the rest is counted
    // exactly (the decoder stops only where it can resume).
    size_t total = 0;
    {
        const uint8_t* rs = a.data();
        int32_t rsLen = m;
        out->resize(std::max<size_t>(out->size(), size_t(m) + size_t(m) / 4 + 4096));
        for (int pass = 0; pass < 2; ++pass) {
            int32_t outLen = int32_t(out->size() - total);
            s = qomsDecodeRLE_BZ2_8u(&rs, &rsLen, out->data() + total, &outLen);
            total += size_t(outLen);
            if (s != qomStatusDstFull) break;
            size_t rest = 0;
            int run = 0, prev = -1;
            for (int32_t i = 0; i < rsLen; ++i) {
                uint8_t c = rs[i];
                if (run == 4) {
                    rest += c;
                    run = 0;
                    prev = -1;
                    continue;
                }
                run = c == prev ? run + 1 : 1;
                prev = c;
                ++rest;
            }
            out->resize(total + rest);
        }
        if (s != qomStatusOk) {
            *why = "run-length stage failed";
            return false;
        }
        out->resize(total);
    }
    uint32_t crc = 0;
    if (total > 0) qomsCRC32_BZ2_8u(out->data(), int32_t(total), &crc);
    if (crc != p.crc) {
        *why = "block CRC mismatch: data corrupt";
        return false;
    }
    return true;
}

}  // namespace qomz::codec::bzip2
