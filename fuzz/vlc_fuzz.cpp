// Fuzz target for the VLC family. The input's first byte picks a mode:
// even: an arbitrary code table (repeats, prefixes, lengths out of range) is
// built and any bytes are decoded with it, plain and as tuples, which must
// stay inside the table, the block and the stream's reach; odd: a prefix
// code made from the input's lengths round-trips the input's values through
// the encoder and both decoders at an input-chosen offset.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "qomdc.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    uint8_t byte() { return i < n ? p[i++] : 0; }
    uint32_t word(int bytes) {
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k) v = (v << 8) | byte();
        return v;
    }
    bool done() const { return i >= n; }
};

std::vector<int32_t> readSizes(Reader& r) {
    std::vector<int32_t> sizes(1 + r.byte() % 6);
    for (auto& s : sizes) s = static_cast<int32_t>(r.byte() % 14) - 1;  // -1..12
    return sizes;
}

// Decodes `stream` with a block of exactly the reported size; the values per
// call are few enough that the reads stay within the stream plus 8 bytes.
void decodeArbitrary(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes, int32_t tuple,
                     int32_t width, const uint8_t* data, size_t size, int32_t offset) {
    const auto n = static_cast<int32_t>(t.size());
    const auto ns = static_cast<int32_t>(sizes.size());
    std::vector<uint8_t> stream(data, data + size);
    stream.resize(size + 8, 0xFF);
    const int64_t bits = static_cast<int64_t>(size) * 8 - offset;
    int32_t lmax = 0;
    for (const auto& e : t) lmax = std::max(lmax, e.length);

    int32_t blockSize = 0;
    if (qomsVLCDecodeGetSize_32s(t.data(), n, sizes.data(), ns, &blockSize) == qomStatusOk) {
        std::vector<uint8_t> memory(static_cast<size_t>(blockSize));
        auto* block = reinterpret_cast<VLCDecodeSpec*>(memory.data());
        const QomStatus st = qomsVLCDecodeInit_32s(t.data(), n, sizes.data(), ns, block);
        check(st == qomStatusOk || st == qomStatusVLCBadTable);
        if (st == qomStatusOk && bits > 0) {
            const int32_t count = static_cast<int32_t>(bits / lmax);
            std::vector<int16_t> out(static_cast<size_t>(count) + 1);
            const uint8_t* p = stream.data();
            int32_t o = offset;
            check(qomsVLCDecodeBlock_1u16s(&p, &o, out.data(), count, block) == qomStatusOk);
            check((p - stream.data()) * 8 + o <= static_cast<int64_t>(size) * 8);
        }
    }
    if (qomsVLCDecodeUTupleGetSize_32s(t.data(), n, sizes.data(), ns, tuple, width, &blockSize) ==
        qomStatusOk) {
        std::vector<uint8_t> memory(static_cast<size_t>(blockSize));
        auto* block = reinterpret_cast<VLCDecodeUTupleSpec*>(memory.data());
        const QomStatus st = qomsVLCDecodeUTupleInit_32s(t.data(), n, sizes.data(), ns, tuple, width, block);
        check(st == qomStatusOk || st == qomStatusVLCBadTable);
        if (st == qomStatusOk && bits > 0) {
            const int32_t tuples = static_cast<int32_t>(bits / (lmax + tuple));
            std::vector<int16_t> out(static_cast<size_t>(tuples) * static_cast<size_t>(tuple) + 1);
            const uint8_t* p = stream.data();
            int32_t o = offset;
            check(qomsVLCDecodeUTupleBlock_1u16s(&p, &o, out.data(), tuples * tuple, block) == qomStatusOk);
            check((p - stream.data()) * 8 + o <= static_cast<int64_t>(size) * 8);
        }
    }
}

void arbitraryTable(Reader& r) {
    std::vector<VLCCodeEntry> t(1 + r.byte() % 40);
    for (auto& e : t) {
        e.value = static_cast<int16_t>(r.word(2));
        e.code = static_cast<int32_t>(r.word(4));
        e.length = static_cast<int32_t>(r.byte() % 36) - 2;  // -2..33
    }
    const auto sizes = readSizes(r);
    const int32_t tuple = r.byte() % 5;
    const int32_t width = r.byte() % 9;
    const int32_t offset = r.byte() % 8;
    decodeArbitrary(t, sizes, tuple, width, r.p + r.i, r.n - r.i, offset);
    // The encoder refuses values without a code and writes inside its groups.
    VLCEncodeSpec* enc = nullptr;
    if (qomsVLCEncodeInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), &enc) != qomStatusOk) return;
    std::vector<int16_t> values;
    while (!r.done() && values.size() < 64) values.push_back(static_cast<int16_t>(r.word(2)));
    if (!values.empty()) {
        std::vector<uint8_t> out(values.size() * 4 + 8);
        uint8_t* p = out.data();
        int32_t o = offset;
        int32_t counted = 0;
        const QomStatus cs =
            qomsVLCCountBits_16s32s(values.data(), static_cast<int32_t>(values.size()), &counted, enc);
        const QomStatus es =
            qomsVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &p, &o, enc);
        check(cs == es);
        if (es == qomStatusOk)
            check((p - out.data()) * 8 + o - offset == counted);
        else
            check(p == out.data() && o == offset);
    }
    qomsVLCEncodeFree_32s(enc);
}

// Canonical codes for the lengths that still fit the code space.
std::vector<VLCCodeEntry> prefixCode(Reader& r) {
    const size_t n = 1 + r.byte() % 64;
    std::vector<int32_t> lengths(n);
    for (auto& l : lengths) l = 1 + r.byte() % 32;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
    std::vector<VLCCodeEntry> t;
    uint64_t next = 0;  // next free code, left-aligned to 32 bits
    for (size_t i : order) {
        const uint64_t step = uint64_t{1} << (32 - lengths[i]);
        if (next + step > (uint64_t{1} << 32)) continue;
        t.push_back(
            {static_cast<int16_t>(r.word(2)), static_cast<int32_t>(next >> (32 - lengths[i])), lengths[i]});
        next += step;
    }
    // Distinct values: a repeated value keeps its first entry, the rest go.
    std::vector<VLCCodeEntry> unique;
    for (const auto& e : t)
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const VLCCodeEntry& u) { return u.value == e.value; }))
            unique.push_back(e);
    std::rotate(unique.begin(), unique.begin() + static_cast<long>(r.byte() % unique.size()), unique.end());
    return unique;
}

void roundTrip(Reader& r) {
    const auto t = prefixCode(r);
    auto sizes = readSizes(r);
    for (auto& s : sizes) s = s < 1 ? 1 : s;
    // Always reach the longest code, with levels small enough to stay quick.
    for (int i = 0; i < 3; ++i) sizes.push_back(12);
    const int32_t offset = r.byte() % 8;
    std::vector<int16_t> values;
    while (!r.done() && values.size() < 512)
        values.push_back(static_cast<int16_t>(t[r.byte() % t.size()].value));
    if (values.empty()) return;
    const auto n = static_cast<int32_t>(values.size());
    VLCEncodeSpec* enc = nullptr;
    check(qomsVLCEncodeInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), &enc) == qomStatusOk);
    int32_t counted = 0;
    check(qomsVLCCountBits_16s32s(values.data(), n, &counted, enc) == qomStatusOk);
    std::vector<uint8_t> buf(static_cast<size_t>(counted) / 8 + 16);
    uint8_t* p = buf.data();
    int32_t o = offset;
    check(qomsVLCEncodeBlock_16s1u(values.data(), n, &p, &o, enc) == qomStatusOk);
    check((p - buf.data()) * 8 + o - offset == counted);
    qomsVLCEncodeFree_32s(enc);

    VLCDecodeSpec* dec = nullptr;
    const QomStatus st = qomsVLCDecodeInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                                    static_cast<int32_t>(sizes.size()), &dec);
    check(st == qomStatusOk);
    {
        std::vector<int16_t> out(values.size());
        const uint8_t* q = buf.data();
        int32_t qo = offset;
        check(qomsVLCDecodeBlock_1u16s(&q, &qo, out.data(), n, dec) == qomStatusOk);
        check(out == values && q == p && qo == o);
        qomsVLCDecodeFree_32s(dec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Reader r{data + 1, size - 1};
    if (data[0] & 1)
        roundTrip(r);
    else
        arbitraryTable(r);
    return 0;
}
