// VLC throughput on a JPEG-like table (the code lengths of the luminance AC
// table of ITU-T T.81, Table K.5, values 0..161) and on a random prefix code
// with codes up to 32 bits, values drawn with probability 2^-length so the
// stream is random bits. The program first runs an interleaved comparison of
// our decoder against two bench-local baselines (ours and the baseline
// alternate within each round; the median of the per-round ratios is
// printed): a one-level table of 2^Lmax entries, what a caller might write by
// hand, and a bit-serial canonical decoder (the T.81 DECODE procedure). Then
// the Google Benchmark cases: encode, count, decode with one, two and three
// levels, and tuple decode. Pass --no-compare to skip the comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qomdc.h"

namespace {

constexpr int kValues = 1 << 16;

// The table is ordered by increasing length, with each code right-aligned in its field. maxLength
// is the longest length in use.
struct Code {
    std::vector<VLCCodeEntry> table;
    int maxLength = 0;
};

// Canonical codes from counts per length 1..n.
Code canonical(const std::vector<int>& countsPerLength, const std::vector<int32_t>& values) {
    Code c;
    uint32_t code = 0;
    std::size_t k = 0;
    for (std::size_t len = 1; len <= countsPerLength.size(); ++len) {
        // k runs on across the lengths, so values needs as many entries as the counts add up to.
        for (int i = 0; i < countsPerLength[len - 1]; ++i, ++k, ++code)
            c.table.push_back({values[k], static_cast<int32_t>(code), static_cast<int32_t>(len)});
        // Appending a zero bit moves on to the next length. The JPEG counts 0, 2, 1, 3 give 00 and
        // 01, then 100, then 1010, 1011 and 1100.
        code <<= 1;
        // Lengths without codes do not count, so trailing zeros in the counts leave maxLength at
        // the last length used.
        if (countsPerLength[len - 1] > 0) c.maxLength = static_cast<int>(len);
    }
    return c;
}

// The counts add up to 162 and each value equals its index in the table. TupleSetup depends on
// that to turn drawn values back into table positions.
Code jpegAc() {
    const std::vector<int> bits = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
    std::vector<int32_t> values(162);
    for (int i = 0; i < 162; ++i) values[static_cast<std::size_t>(i)] = i;
    return canonical(bits, values);
}

// 600 codes of 3 to 32 bits, a complete code (Kraft sum 1).
Code longCodes() {
    std::vector<int> counts(32, 0);
    // Split leaves: start with 8 codes of 3 bits, deepen pseudo-randomly.
    std::vector<int> leaves(8, 3);
    // The fixed seed yields the same code in every run, which keeps results comparable.
    std::mt19937 rng(7);
    while (leaves.size() < 600) {
        const std::size_t i = rng() % leaves.size();
        if (leaves[i] >= 32) continue;
        // Replaces a leaf of length n by two of length n + 1, which leaves the Kraft sum
        // unchanged: 1/8 becomes 1/16 + 1/16. Eight leaves of 3 bits start it at 1.
        ++leaves[i];
        leaves.push_back(leaves[i]);
    }
    for (int l : leaves) ++counts[static_cast<std::size_t>(l - 1)];
    std::vector<int32_t> values(leaves.size());
    // Spreads distinct values over the negative 16-bit range: index 0 gives -32768, 1 gives -32715
    // and 599 gives -1021. All of them fit the int16_t output of the decoders.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i * 53 % 65536) - 32768;
    return canonical(counts, values);
}

std::vector<int16_t> sampleValues(const Code& c, int n, uint32_t seed) {
    // Probability 2^-length: weights 2^(32 - length) on a 64-bit scale.
    std::vector<uint64_t> cumulative;
    uint64_t sum = 0;
    // Stores the running sum including this entry. A 3-bit code weighs 2^29 and a 32-bit code 1,
    // so the lengths must lie between 1 and 32.
    for (const auto& e : c.table) cumulative.push_back(sum += uint64_t{1} << (32 - e.length));
    std::mt19937_64 rng(seed);
    std::vector<int16_t> out(static_cast<std::size_t>(n));
    for (auto& v : out) {
        const uint64_t r = rng() % sum;
        // Finds the first running sum above r. With sums 4, 6, 8 a draw of 3 picks entry 0, 4
        // picks entry 1 and 7 picks entry 2. As r is below the total, the index stays inside the
        // table.
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin();
        v = static_cast<int16_t>(c.table[static_cast<std::size_t>(at)].value);
    }
    return out;
}

// bits is the exact length of the code; bytes is longer and ends in zero padding.
struct Stream {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
};

Stream encode(const Code& c, const std::vector<int16_t>& values) {
    VLCEncodeSpec* block = nullptr;
    qomsVLCEncodeInitAlloc_32s(c.table.data(), static_cast<int32_t>(c.table.size()), &block);
    Stream s;
    // Four bytes per value hold even 32-bit codes throughout. The 16 bytes beyond that let a
    // decoder load whole words at the end of the stream.
    s.bytes.assign(values.size() * 4 + 16, 0);
    uint8_t* p = s.bytes.data();
    int32_t o = 0;
    qomsVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &p, &o, block);
    // The position is a byte pointer plus a bit offset: 10 bytes on with an offset of 3 means 83
    // bits.
    s.bits = (p - s.bytes.data()) * 8 + o;
    qomsVLCEncodeFree_32s(block);
    return s;
}

// Owns the decode tables for one code. sizes gives the index bits of each level; the sets used
// here add up to 16 for the JPEG code and 32 for the long one.
struct Decoder {
    VLCDecodeSpec* block = nullptr;
    Decoder(const Code& c, const std::vector<int32_t>& sizes) {
        qomsVLCDecodeInitAlloc_32s(c.table.data(), static_cast<int32_t>(c.table.size()), sizes.data(),
                                   static_cast<int32_t>(sizes.size()), &block);
    }
    ~Decoder() { qomsVLCDecodeFree_32s(block); }
    // Position and offset start afresh in each call, so the same stream can be decoded repeatedly
    // for timing.
    void run(const Stream& s, int16_t* out, int n) const {
        const uint8_t* p = s.bytes.data();
        int32_t o = 0;
        qomsVLCDecodeBlock_1u16s(&p, &o, out, n, block);
    }
};

uint64_t loadBig64(const uint8_t* p) {
    uint64_t v;
    // The copy permits unaligned addresses, and the swap puts the first stream byte in the top
    // bits on a little-endian machine.
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Baseline: one table of 2^Lmax entries (value << 8 | length), read with an
// unaligned 64-bit load per value.
struct FlatDecoder {
    std::vector<uint32_t> table;
    int bits;
    // The size doubles with each bit of length: 16 bits take 65536 entries or 256 KiB, and 32 bits
    // would take 16 GiB. That is why compare() uses it only for the JPEG code.
    explicit FlatDecoder(const Code& c) : table(std::size_t{1} << c.maxLength), bits(c.maxLength) {
        for (const auto& e : c.table) {
            // A code fills each index that begins with its bits. Code 100 of length 3 in a 16-bit
            // table starts at 4 << 13 = 32768 and covers 8192 entries.
            const uint32_t first = static_cast<uint32_t>(e.code) << (bits - e.length);
            for (uint32_t i = 0; i < (1u << (bits - e.length)); ++i)
                table[first + i] = (static_cast<uint32_t>(e.value) << 8) | static_cast<uint32_t>(e.length);
        }
    }
    void run(const Stream& s, int16_t* out, int n) const {
        uint64_t pos = 0;
        for (int i = 0; i < n; ++i) {
            // Shifting out the bits already used leaves at least 57 valid ones. At bit 13 it loads
            // from byte 1 and shifts by 5. The load may reach past the last code, hence the
            // stream's padding.
            const uint64_t w = loadBig64(s.bytes.data() + (pos >> 3)) << (pos & 7);
            const uint32_t e = table[w >> (64 - bits)];
            // The signed shift drops the length byte and restores negative values.
            out[i] = static_cast<int16_t>(static_cast<int32_t>(e) >> 8);
            pos += e & 0xFF;
        }
    }
};

// Baseline: the bit-serial canonical decoder of T.81 (F.2.2.3).
struct SerialDecoder {
    // Indexed directly by code length from 1 to 32; element 0 is not used.
    int32_t mincode[33], maxcode[33], valptr[33];
    std::vector<int16_t> values;
    explicit SerialDecoder(const Code& c) {
        std::vector<VLCCodeEntry> t = c.table;
        // A stable sort keeps codes of equal length in their canonical order. The lookup in run()
        // needs them consecutive, since it finds a value by its distance from mincode.
        std::stable_sort(t.begin(), t.end(),
                         [](const VLCCodeEntry& a, const VLCCodeEntry& b) { return a.length < b.length; });
        for (const auto& e : t) values.push_back(static_cast<int16_t>(e.value));
        std::size_t k = 0;
        for (int len = 1; len <= 32; ++len) {
            // A length without codes keeps -1, which every non-negative code exceeds, so the
            // decoding loop reads on to the next length.
            maxcode[len] = -1;
            mincode[len] = 0;
            valptr[len] = static_cast<int32_t>(k);
            bool first = true;
            while (k < t.size() && t[k].length == len) {
                if (first) mincode[len] = t[k].code;
                first = false;
                maxcode[len] = t[k].code;
                ++k;
            }
        }
    }
    void run(const Stream& s, int16_t* out, int n) const {
        uint64_t pos = 0;
        const uint8_t* b = s.bytes.data();
        for (int i = 0; i < n; ++i) {
            int len = 1;
            int64_t code = (b[pos >> 3] >> (7 - (pos & 7))) & 1;
            ++pos;
            // Adds bits until the code fits its length. For JPEG bits 1011, the prefixes 1, 2 and
            // 5 exceed the limits -1, 1 and 4, then 11 is within 12. The value index is 3 + 11 -
            // 10 = 4.
            while (code > maxcode[len]) {
                code = (code << 1) | ((b[pos >> 3] >> (7 - (pos & 7))) & 1);
                ++pos;
                ++len;
            }
            out[i] = values[static_cast<std::size_t>(valptr[len] + code - mincode[len])];
        }
    }
};

struct Setup {
    Code code;
    std::vector<int16_t> values;
    Stream stream;
    // The parameter is moved away first, so values is drawn from the member code. This needs code
    // to be declared before values.
    explicit Setup(Code c, uint32_t seed) : code(std::move(c)), values(sampleValues(code, kValues, seed)) {
        stream = encode(code, values);
    }
};

const Setup& jpeg() {
    // Built on first use and kept until exit, so the pointers handed to the benchmark cases stay
    // valid.
    static const Setup s(jpegAc(), 1);
    return s;
}
const Setup& longest() {
    static const Setup s(longCodes(), 2);
    return s;
}

// A tuple stream over the JPEG lengths: values are two 4-bit elements, each
// non-zero one followed by a random sign bit.
struct TupleSetup {
    Code code;
    Stream stream;
    int tuples = kValues;
    TupleSetup() {
        code = jpegAc();
        std::mt19937 rng(3);
        // Only the values are replaced, by a random byte holding the two elements in its high and
        // low halves. Codes and lengths stay those of the JPEG table.
        for (auto& e : code.table) e.value = static_cast<int32_t>(rng() & 0xFF);
        // Drawn from a fresh table because the values in code have just been overwritten and no
        // longer name their own positions.
        const auto picks = sampleValues(jpegAc(), tuples, 4);  // indices, as values are 0..161
        std::vector<uint8_t> bits;
        // Collects the highest bit first, one bit per vector element; they are packed into bytes
        // at the end.
        auto put = [&](uint32_t v, int n) {
            for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((v >> i) & 1));
        };
        for (int16_t pick : picks) {
            const auto& e = code.table[static_cast<std::size_t>(pick)];
            put(static_cast<uint32_t>(e.code), e.length);
            // The sign of the high element comes first. A value of 0x35 is followed by two sign
            // bits, 0x30 by one and 0 by none.
            if ((e.value >> 4) != 0) put(rng() & 1, 1);
            if ((e.value & 15) != 0) put(rng() & 1, 1);
        }
        stream.bits = static_cast<int64_t>(bits.size());
        stream.bytes.assign(bits.size() / 8 + 16, 0);
        // Packs from the top of each byte: bit 10 goes to byte 1 under mask 0x20.
        for (std::size_t i = 0; i < bits.size(); ++i)
            stream.bytes[i >> 3] = static_cast<uint8_t>(stream.bytes[i >> 3] | (bits[i] << (7 - (i & 7))));
    }
};

const TupleSetup& tupleSetup() {
    static const TupleSetup s;
    return s;
}

void setRates(benchmark::State& state, int64_t values, int64_t bits) {
    // Has to be called after the timing loop, when the iteration count is final. The counter is
    // turned into a rate by dividing by the elapsed time.
    state.SetItemsProcessed(state.iterations() * values);
    state.counters["bits/s"] = benchmark::Counter(
        static_cast<double>(bits) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------
// Interleaved comparison
// ---------------------------------------------------------------------------

template <typename F>
double seconds(F&& f, int reps) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// Sorts its own copy, so the caller's round order survives. The input must not be empty; 21 rounds
// give element 10, and an even count gives the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Peer>
void compareOne(const char* name, const Setup& s, const std::vector<int32_t>& sizes, const Peer& peer,
                const char* peerName) {
    const Decoder ours(s.code, sizes);
    std::vector<int16_t> a(kValues), b(kValues);
    // Both decoders must reproduce the drawn values before anything is timed. These runs also warm
    // the tables and buffers.
    ours.run(s.stream, a.data(), kValues);
    peer.run(s.stream, b.data(), kValues);
    if (a != s.values || b != s.values) {
        std::printf("%s: decoders disagree, skipped\n", name);
        return;
    }
    constexpr int kRounds = 21;
    std::vector<double> ratio, oursV, peerV;
    for (int r = 0; r < kRounds; ++r) {
        double to, tp;
        // Changes the order every round, and each side averages 8 passes so that a single timer
        // reading matters less.
        if (r & 1) {
            tp = seconds([&] { peer.run(s.stream, b.data(), kValues); }, 8);
            to = seconds([&] { ours.run(s.stream, a.data(), kValues); }, 8);
        } else {
            to = seconds([&] { ours.run(s.stream, a.data(), kValues); }, 8);
            tp = seconds([&] { peer.run(s.stream, b.data(), kValues); }, 8);
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        oursV.push_back(kValues / to / 1e6);
        peerV.push_back(kValues / tp / 1e6);
        ratio.push_back(tp / to);
    }
    // Average code length in the stream, which turns values per second into bits per second.
    const double bitsPerValue = static_cast<double>(s.stream.bits) / kValues;
    std::printf(
        "%-28s ours %7.1f Mvalues/s (%6.0f Mbit/s)  %-10s %7.1f Mvalues/s  speed ratio ours/%s %.2f\n", name,
        median(oursV), median(oursV) * bitsPerValue, peerName, median(peerV), peerName, median(ratio));
}

void compare() {
    std::printf("VLC decode, %d values per call, 21 interleaved rounds, medians\n", kValues);
    const Setup& j = jpeg();
    const FlatDecoder flat(j.code);
    const SerialDecoder serial(j.code);
    compareOne("jpeg-ac levels {16}", j, {16}, flat, "flat");
    compareOne("jpeg-ac levels {9,7}", j, {9, 7}, flat, "flat");
    compareOne("jpeg-ac levels {6,5,5}", j, {6, 5, 5}, flat, "flat");
    compareOne("jpeg-ac levels {9,7}", j, {9, 7}, serial, "serial");
    const Setup& l = longest();
    // The long code is compared with the serial decoder only, because a flat table would grow with
    // 2 to the power of its longest code.
    const SerialDecoder serialLong(l.code);
    compareOne("32-bit codes {11,11,10}", l, {11, 11, 10}, serialLong, "serial");
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Google Benchmark cases
// ---------------------------------------------------------------------------

void BM_Encode(benchmark::State& state, const Setup* s) {
    // Building and freeing the encoder tables stay outside the timed loop, so only the block call
    // and its cursor setup are measured.
    VLCEncodeSpec* block = nullptr;
    qomsVLCEncodeInitAlloc_32s(s->code.table.data(), static_cast<int32_t>(s->code.table.size()), &block);
    std::vector<uint8_t> out(s->values.size() * 4 + 16);
    for (auto _ : state) {
        // Writing restarts at the front of the buffer in each iteration, so out needs room for one
        // block only.
        uint8_t* p = out.data();
        int32_t o = 0;
        qomsVLCEncodeBlock_16s1u(s->values.data(), kValues, &p, &o, block);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    setRates(state, kValues, s->stream.bits);
    qomsVLCEncodeFree_32s(block);
}

void BM_CountBits(benchmark::State& state, const Setup* s) {
    VLCEncodeSpec* block = nullptr;
    qomsVLCEncodeInitAlloc_32s(s->code.table.data(), static_cast<int32_t>(s->code.table.size()), &block);
    for (auto _ : state) {
        int32_t bits = 0;
        qomsVLCCountBits_16s32s(s->values.data(), kValues, &bits, block);
        benchmark::DoNotOptimize(bits);
    }
    setRates(state, kValues, s->stream.bits);
    qomsVLCEncodeFree_32s(block);
}

void BM_Decode(benchmark::State& state, const Setup* s, std::vector<int32_t> sizes) {
    const Decoder d(s->code, sizes);
    std::vector<int16_t> out(kValues);
    for (auto _ : state) {
        d.run(s->stream, out.data(), kValues);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRates(state, kValues, s->stream.bits);
}

void BM_DecodeOne(benchmark::State& state, const Setup* s, std::vector<int32_t> sizes) {
    const Decoder d(s->code, sizes);
    std::vector<int16_t> out(kValues);
    for (auto _ : state) {
        // The position carries over from value to value, so this measures one library call per
        // value on the same stream that BM_Decode reads in a single call.
        const uint8_t* p = s->stream.bytes.data();
        int32_t o = 0;
        for (int i = 0; i < kValues; ++i)
            qomsVLCDecodeOne_1u16s(&p, &o, &out[static_cast<std::size_t>(i)], d.block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRates(state, kValues, s->stream.bits);
}

void BM_DecodeTuple(benchmark::State& state, std::vector<int32_t> sizes) {
    const TupleSetup& t = tupleSetup();
    VLCDecodeUTupleSpec* block = nullptr;
    // The arguments 2 and 4 match the stream built by TupleSetup: two elements of 4 bits in each
    // tuple.
    qomsVLCDecodeUTupleInitAlloc_32s(t.code.table.data(), static_cast<int32_t>(t.code.table.size()),
                                     sizes.data(), static_cast<int32_t>(sizes.size()), 2, 4, &block);
    std::vector<int16_t> out(static_cast<std::size_t>(t.tuples) * 2);
    for (auto _ : state) {
        const uint8_t* p = t.stream.bytes.data();
        int32_t o = 0;
        // The length counts elements rather than tuples, hence twice the tuple count, as in the
        // size of out.
        qomsVLCDecodeUTupleBlock_1u16s(&p, &o, out.data(), t.tuples * 2, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are tuples.
    setRates(state, t.tuples, t.stream.bits);
    qomsVLCDecodeUTupleFree_32s(block);
}

void registerAll() {
    // Both data sets are built here at the latest, before a case runs. The tuple stream is built
    // on the first call of BM_DecodeTuple, ahead of its timed loop.
    const Setup* j = &jpeg();
    const Setup* l = &longest();
    benchmark::RegisterBenchmark("Encode/jpeg-ac", BM_Encode, j);
    benchmark::RegisterBenchmark("Encode/32-bit", BM_Encode, l);
    benchmark::RegisterBenchmark("CountBits/jpeg-ac", BM_CountBits, j);
    benchmark::RegisterBenchmark("Decode/jpeg-ac/1-level{16}", BM_Decode, j, std::vector<int32_t>{16});
    benchmark::RegisterBenchmark("Decode/jpeg-ac/2-level{9,7}", BM_Decode, j, std::vector<int32_t>{9, 7});
    benchmark::RegisterBenchmark("Decode/jpeg-ac/3-level{6,5,5}", BM_Decode, j,
                                 std::vector<int32_t>{6, 5, 5});
    benchmark::RegisterBenchmark("Decode/32-bit/3-level{11,11,10}", BM_Decode, l,
                                 std::vector<int32_t>{11, 11, 10});
    benchmark::RegisterBenchmark("DecodeOne/jpeg-ac/2-level{9,7}", BM_DecodeOne, j,
                                 std::vector<int32_t>{9, 7});
    benchmark::RegisterBenchmark("DecodeTuple/jpeg-ac/2x4/2-level{9,7}", BM_DecodeTuple,
                                 std::vector<int32_t>{9, 7});
}

}  // namespace

int main(int argc, char** argv) {
    bool doCompare = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-compare")
            doCompare = false;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    // Runs before the library reads its options, so a benchmark filter has no effect on the
    // comparison table.
    if (doCompare) compare();
    registerAll();
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
