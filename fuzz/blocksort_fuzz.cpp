// Fuzz target for the block-sorting chain stages: the inverses on hostile
// input (transform columns with any primary index, run-length codes, zero-run
// symbols, move-to-front positions) must stay inside their buffers, and the
// forward stages must round-trip. The first byte picks the stage.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blocksort/blocksort_chain.hpp"
#include "blocksort/induced_sort.hpp"
#include "fuzz_support.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Aborts rather than using assert, so the checks stay on in builds with NDEBUG and the fuzzer sees
// a failure as a crash.
void require(bool ok) {
    if (!ok) std::abort();
}

// Copies because p may be unaligned. The value is in host byte order, and the caller must have
// made sure of four bytes.
int32_t word(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The inverse transform as one walk over the links: the oracle for the
// library's faster walks.
Bytes plainInverse(const Bytes& col, int32_t primary) {
    std::vector<uint32_t> count(256, 0), link(col.size());
    for (const uint8_t c : col) ++count[c];
    // Turns the counts into the first sorted row of each byte value: for the column "baa", a
    // starts at 0 and b at 2.
    uint32_t sum = 0;
    for (auto& c : count) {
        const uint32_t k = c;
        c = sum;
        sum += k;
    }
    // Filling in column order keeps equal bytes in their order, which the inverse relies on. "baa"
    // gives the links 1, 2, 0.
    for (std::size_t i = 0; i < col.size(); ++i) link[count[col[i]]++] = static_cast<uint32_t>(i);
    Bytes out(col.size());
    uint32_t pos = static_cast<uint32_t>(primary);
    // Follows the link before reading, since the primary row's own column byte is the last of the
    // text. "baa" with primary 0 visits 1, 2, 0 and gives "aab". The primary must lie inside the
    // column.
    for (auto& b : out) {
        pos = link[pos];
        b = col[pos];
    }
    return out;
}

void inverseTransform(const uint8_t* data, std::size_t size, bool small) {
    if (size < 4) return;
    const int32_t primary = word(data);
    const Bytes col(data + 4, data + size);
    const auto n = static_cast<int32_t>(col.size());
    // The small-block call is only tried up to 32768 bytes; the general one takes any length that
    // is not zero.
    if (n == 0 || (small && n > 32768)) return;
    Bytes out(col.size());
    if (small) {
        // This size is written out here, not asked of a size function, so it must follow any
        // change in what the small inverse needs.
        Bytes buf(2 * col.size() + 512 + 63);
        const QomStatus st = qomsBWTInv_SmallBlock_8u(col.data(), out.data(), n, primary, buf.data());
        // Below two bytes the primary index does not matter: n = 1 with primary -5 must succeed,
        // while n = 2 with primary 2 must give qomStatusBadSize.
        require(st == ((n < 2 || (primary >= 0 && primary < n)) ? qomStatusOk : qomStatusBadSize));
    } else {
        int32_t bytes = 0;
        require(qomsBWTInvGetSize_8u(n, &bytes) == qomStatusOk);
        Bytes buf(static_cast<std::size_t>(bytes));
        const QomStatus st = qomsBWTInv_8u(col.data(), out.data(), n, primary, buf.data());
        require(st == ((n < 2 || (primary >= 0 && primary < n)) ? qomStatusOk : qomStatusBadSize));
        // Any column, a single cycle or not, gives what the plain links walk gives.
        if (st == qomStatusOk && n >= 2) require(out == plainInverse(col, primary));
    }
}

// All rotations sorted naively; for equal rotations (a periodic block) the
// primary index is the first row holding one equal to the block.
void naiveForward(const Bytes& t, Bytes& col, int32_t& primary) {
    const std::size_t n = t.size();
    // With the text doubled, rotation i is the n contiguous bytes from dbl[i], so memcmp can
    // compare rotations without wrapping.
    Bytes dbl(t);
    dbl.insert(dbl.end(), t.begin(), t.end());
    std::vector<uint32_t> rows(n);
    for (uint32_t i = 0; i < n; ++i) rows[i] = i;
    // std::sort may leave equal rotations in any order. That does no harm: equal rotations also
    // end in the same byte, so the column comes out the same.
    std::sort(rows.begin(), rows.end(),
              [&](uint32_t a, uint32_t b) { return std::memcmp(&dbl[a], &dbl[b], n) < 0; });
    col.resize(n);
    primary = -1;
    for (std::size_t k = 0; k < n; ++k) {
        // The last byte of a rotation is the one before its start; adding n first keeps row 0 from
        // going below zero.
        col[k] = t[(rows[k] + n - 1) % n];
        if (primary < 0 && std::memcmp(&dbl[rows[k]], dbl.data(), n) == 0) primary = static_cast<int32_t>(k);
    }
}

// Both exports and both methods behind each (induced sorting, multikey
// quicksort) against the naive sort, then the round trip.
void forwardTransform(const uint8_t* data, std::size_t size) {
    // The limit lets one input go through the small-block exports and the uint16_t instances as
    // well as the general ones.
    if (size == 0 || size > 32768) return;
    const Bytes t(data, data + size);
    const auto n = static_cast<int32_t>(size);
    Bytes want;
    int32_t wantPrimary = -1;
    // The naive sort may compare up to n bytes each time, so longer inputs leave want empty.
    if (size <= 4096) {
        naiveForward(t, want, wantPrimary);
    }
    int32_t bytes = 0;
    require(qomsBWTFwdGetSize_8u(n, &bytes) == qomStatusOk);
    Bytes buf(static_cast<std::size_t>(bytes)), col(size), col2(size), back(size);
    int32_t primary = -1, primary2 = -1;
    require(qomsBWTFwd_8u(t.data(), col.data(), n, &primary, buf.data()) == qomStatusOk);
    // Without a naive result, the general export's output becomes the reference that the other
    // methods are compared with.
    if (want.empty()) {
        want = col;
        wantPrimary = primary;
    }
    require(col == want && primary == wantPrimary);
    require(qomsBWTGetSize_SmallBlock_8u(n, &bytes) == qomStatusOk);
    Bytes sbuf(static_cast<std::size_t>(bytes));
    require(qomsBWTFwd_SmallBlock_8u(t.data(), col2.data(), n, &primary2, sbuf.data()) == qomStatusOk);
    require(col2 == want && primary2 == wantPrimary);
    using namespace qomdc::blocksort;
    // The work buffers are reused without clearing, so no method may depend on what an earlier one
    // left there. buf serves the uint32_t instances, sbuf the uint16_t ones.
    for (const Scans scans : {Scans::chosen, Scans::branches, Scans::masks}) {
        primary2 = bwtForwardInduced<uint32_t>(t.data(), col2.data(), static_cast<uint32_t>(size), buf.data(),
                                               scans);
        require(col2 == want && primary2 == wantPrimary);
        primary2 = bwtForwardInduced<uint16_t>(t.data(), col2.data(), static_cast<uint32_t>(size),
                                               sbuf.data(), scans);
        require(col2 == want && primary2 == wantPrimary);
    }
    primary2 = bwtForwardQuicksort<uint32_t>(t.data(), col2.data(), static_cast<uint32_t>(size), buf.data());
    require(col2 == want && primary2 == wantPrimary);
    primary2 = bwtForwardQuicksort<uint16_t>(t.data(), col2.data(), static_cast<uint32_t>(size), sbuf.data());
    require(col2 == want && primary2 == wantPrimary);
    require(qomsBWTInvGetSize_8u(n, &bytes) == qomStatusOk);
    Bytes ibuf(static_cast<std::size_t>(bytes));
    require(qomsBWTInv_8u(col.data(), back.data(), n, primary, ibuf.data()) == qomStatusOk);
    require(back == t);
}

void rleDecode(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // Room for 1 to 2041 bytes, so decoding can run out of output in the middle of a run.
    Bytes out(1 + data[0] * 8u);
    const Bytes src(data + 1, data + size);
    const uint8_t* p = src.data();
    auto len = static_cast<int32_t>(src.size());
    auto olen = static_cast<int32_t>(out.size());
    const QomStatus st = qomsDecodeRLE_BZ2_8u(&p, &len, out.data(), &olen);
    // Arbitrary codes have no expected output, so only the status and the reported length are
    // checked.
    require(st == qomStatusOk || st == qomStatusDstFull);
    require(olen >= 0 && static_cast<std::size_t>(olen) <= out.size());
}

void rleRoundTrip(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // Input pieces and output room are both 1 to 16 bytes, so runs get cut between calls and the
    // state has to carry them over.
    const std::size_t step = 1 + data[0] % 16;
    const Bytes in(data + 1, data + size);
    RLEState_BZ2 s;
    qomsEncodeRLEInit_BZ2_8u(&s);
    Bytes coded;
    const uint8_t* p = in.data();
    auto len = static_cast<int32_t>(in.size());
    while (len > 0) {
        auto take = static_cast<int32_t>(std::min<std::size_t>(step, static_cast<std::size_t>(len)));
        // The encoder counts take down itself, so what remains after this piece is worked out
        // beforehand.
        int32_t rest = len - take;
        while (take > 0) {
            Bytes out(step);
            auto olen = static_cast<int32_t>(step);
            qomsEncodeRLE_BZ2_8u(&p, &take, out.data(), &olen, &s);
            coded.insert(coded.end(), out.begin(), out.begin() + olen);
        }
        len = rest;
    }
    uint8_t last;
    // Goes in as the room and comes back as the bytes written; last is only valid when that is not
    // 0.
    int32_t olen = 1;
    qomsEncodeRLEFlush_BZ2_8u(&last, &olen, &s);
    if (olen) coded.push_back(last);
    // Exactly the original length, so the decoder must report success even when the output is
    // filled to the last byte.
    Bytes back(in.size());
    const uint8_t* q = coded.data();
    len = static_cast<int32_t>(coded.size());
    olen = static_cast<int32_t>(back.size());
    require(qomsDecodeRLE_BZ2_8u(&q, &len, back.data(), &olen) == qomStatusOk);
    require(static_cast<std::size_t>(olen) == in.size() && back == in);
}

void zeroRunDecode(const uint8_t* data, std::size_t size) {
    if (size < 3) return;
    // Two bytes make a symbol after the room byte; an odd byte left at the end is ignored.
    std::vector<uint16_t> sym((size - 1) / 2);
    for (std::size_t i = 0; i < sym.size(); ++i) {
        // Mostly in-alphabet symbols, with occasional larger ones.
        const uint16_t v = static_cast<uint16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        // With the top bit set the value stays as it is, 32768 or more; otherwise it is folded
        // into 0 to 257, so 300 becomes 42.
        sym[i] = (v & 0x8000) ? v : static_cast<uint16_t>(v % 258);
    }
    Bytes out(1 + data[0] * 16u);
    const uint16_t* p = sym.data();
    auto len = static_cast<int32_t>(sym.size());
    auto olen = static_cast<int32_t>(out.size());
    const QomStatus st = qomsDecodeZ1Z2_BZ2_16u8u(&p, &len, out.data(), &olen);
    // qomStatusError is a proper answer here, as out-of-range symbols are fed on purpose.
    require(st == qomStatusOk || st == qomStatusDstFull || st == qomStatusError);
    require(olen >= 0 && static_cast<std::size_t>(olen) <= out.size());
}

void zeroRunRoundTrip(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // Bytes with many zeros, as move-to-front output has.
    Bytes in(data + 1, data + size);
    for (auto& b : in) b = (b < 160) ? 0 : b;
    // Room for only 1 to 8 symbols makes the encoder stop and resume often, including inside zero
    // runs.
    std::vector<uint16_t> sym(1 + data[0] % 8);
    int32_t freq[257] = {};
    const uint8_t* p = in.data();
    auto len = static_cast<int32_t>(in.size());
    Bytes back;
    while (len > 0) {
        const uint8_t* start = p;
        auto olen = static_cast<int32_t>(sym.size());
        qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, sym.data(), &olen, freq);
        // The spare byte keeps the buffer from being empty and lets a decode that is one byte too
        // long show up in blen.
        Bytes part(static_cast<std::size_t>(p - start) + 1);
        const uint16_t* q = sym.data();
        int32_t slen = olen, blen = static_cast<int32_t>(part.size());
        // Each call's symbols are decoded on their own and must stand for exactly the input that
        // call took. A call that wrote no symbols must have taken no input.
        if (slen > 0)
            require(qomsDecodeZ1Z2_BZ2_16u8u(&q, &slen, part.data(), &blen) == qomStatusOk);
        else
            blen = 0;
        require(static_cast<std::size_t>(blen) == static_cast<std::size_t>(p - start));
        back.insert(back.end(), part.begin(), part.begin() + blen);
    }
    require(back == in);
}

void mtf(const uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const Bytes in(data, data + size);
    // Each pass changes its state, so the two directions need their own, both starting from the
    // same initial order.
    MTFState a, b;
    qomsMTFInit_8u(&a);
    qomsMTFInit_8u(&b);
    Bytes pos(size), back(size);
    const auto n = static_cast<int32_t>(size);
    // The inverse runs first because any byte is a valid position, so every input can be used; the
    // forward pass must then give the input back.
    require(qomsMTFInv_8u(in.data(), pos.data(), n, &a) == qomStatusOk);
    require(qomsMTFFwd_8u(pos.data(), back.data(), n, &b) == qomStatusOk);
    require(back == in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    // The remainder is 0 to 7, so default stands for 7 alone: a first byte of 10 picks case 2, the
    // forward transform. The stages get the bytes after the selector and take their own parameters
    // from the front of them. Reordering the cases changes what saved inputs exercise.
    switch (data[0] % 8) {
        case 0: inverseTransform(rest, n, false); break;
        case 1: inverseTransform(rest, n, true); break;
        case 2: forwardTransform(rest, n); break;
        case 3: rleDecode(rest, n); break;
        case 4: rleRoundTrip(rest, n); break;
        case 5: zeroRunDecode(rest, n); break;
        case 6: zeroRunRoundTrip(rest, n); break;
        default: mtf(rest, n); break;
    }
    return 0;
}
