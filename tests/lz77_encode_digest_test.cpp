// Deflate encoder: every level's pairs, and the blocks coded from them, are
// pinned to a committed fixture of digests (tests/data/lz77_encode) over the
// shared corpus and every fuzz seed, each driven as a caller would in two
// ways. Any change to how matches are found, stored, counted or coded must
// keep these bytes; the fixture is rewritten only by the script beside it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qomdc.h"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kFixture = fs::path(QOMDC_TEST_DATA_DIR) / "lz77_encode" / "pair_digests.tsv";
const fs::path kFuzzDir = (fs::path(QOMDC_TEST_DATA_DIR) / ".." / ".." / "fuzz").lexically_normal();
// The corpus as its manifest lists it; all of it must be there.
const char* const kCorpusNames[] = {"bashref.html", "dna.seq",       "ec2.json",     "gio.xml",
                                    "headers.tar",  "kjv.txt",       "libstdcxx.so", "random.bin",
                                    "shop.sqlite",  "softwaves.ppm", "syslog.log",   "trips.csv"};

// FNV-1a over 32-bit words: each pair is one word (length or literal in the
// low half, distance in the high half); a byte stream is taken a byte a word.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    uint64_t n = 0;
    void add(uint32_t w) {
        h = (h ^ w) * 0x100000001b3ull;
        ++n;
    }
    void addPairs(const LZ77Pair* p, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            add(uint32_t{p[i].literalOrLength} | uint32_t{p[i].distance} << 16);
    }
    void addBytes(const uint8_t* b, size_t count) {
        for (size_t i = 0; i < count; ++i) add(b[i]);
    }
};

struct Result {
    Digest pairs;
    Digest stream;
    bool inflates = false;
};

// Two ways to drive the encoder:
//  whole:  every call gets all the remaining source and the whole pair array;
//          every block is coded with dynamic codes (as the encoder benchmark).
//  pieces: the source in pieces of cycling sizes with cycling flush kinds
//          (none, sync, full), the pair room cycling too, and the block codes
//          chosen by SelectHuffMode; the output room is small, so blocks are
//          written over many calls.
enum class Driver {
    Whole,
    Pieces
};
const char* driverName(Driver d) { return d == Driver::Whole ? "whole" : "pieces"; }

constexpr size_t kPieceSizes[] = {1, 2, 3, 100, 4096, 65535, 31000, 70000, 258, 300000, 32769, 9};
constexpr LZ77Flush kPieceFlushes[] = {LZ77FlushNone, LZ77FlushNone, LZ77FlushSync, LZ77FlushNone,
                                       LZ77FlushFull};
constexpr int32_t kPairRooms[] = {65536, 4099, 777, 65536};

bool rawInflates(const Bytes& stream, const Bytes& data) {
    Bytes back(data.size() + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == data.size() &&
                    std::equal(data.begin(), data.end(), back.begin());
    inflateEnd(&z);
    return ok;
}

// Encodes data with the level and driver; false (with a message) when a call
// answers what a caller following the rules must not see.
bool run(const Bytes& data, LZ77Level level, Driver driver, Result& r, std::string& why) {
    LZ77EncoderState* raw = nullptr;
    if (qomsEncodeLZ77InitAlloc_8u(level, LZ77ChecksumCRC32, &raw) != qomStatusOk) return why = "init", false;
    const std::unique_ptr<LZ77EncoderState, void (*)(void*)> owner(raw, qomsLZ77Free_8u);
    LZ77EncoderState* const st = raw;
    Bytes stream;
    stream.reserve(data.size() + data.size() / 8 + 1024);
    const int32_t outChunk = driver == Driver::Whole ? (1 << 30) : 1500;
    Bytes out(driver == Driver::Whole ? data.size() + data.size() / 8 + 1024 : static_cast<size_t>(outChunk));
    static const uint8_t kNone = 0;
    size_t pos = 0;
    unsigned piece = 0, call = 0;
    do {
        const size_t want =
            driver == Driver::Whole ? data.size() : kPieceSizes[piece % std::size(kPieceSizes)];
        const size_t chunk = std::min(want, data.size() - pos);
        const bool lastChunk = pos + chunk == data.size();
        const LZ77Flush flush =
            lastChunk
                ? LZ77FlushFinal
                : (driver == Driver::Whole ? LZ77FlushNone : kPieceFlushes[piece % std::size(kPieceFlushes)]);
        ++piece;
        const uint8_t* src = data.empty() ? &kNone : data.data() + pos;
        int32_t srcLen = static_cast<int32_t>(chunk);
        do {
            qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st);
            LZ77Pair* arr = nullptr;
            int32_t idx = 0, len = 0;
            qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st);
            for (;;) {
                LZ77Pair* d = arr + idx;
                int32_t room = len - idx;
                if (driver == Driver::Pieces)
                    room = std::min(room, kPairRooms[call++ % std::size(kPairRooms)]);
                const QomStatus s = qomsEncodeLZ77_8u(&src, &srcLen, &d, &room, flush, st);
                if (s != qomStatusOk && s != qomStatusDstFull)
                    return why = "match finder " + std::to_string(s), false;
                idx = static_cast<int32_t>(d - arr);
                qomsEncodeLZ77SetPairs_8u(arr, idx, len, st);
                if (srcLen == 0 || idx == len) break;
            }
            r.pairs.addPairs(arr, idx);
            qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st);
            qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st);
            LZ77BlockMode mode = LZ77BlockDynamic;
            if (driver == Driver::Pieces &&
                qomsEncodeLZ77SelectHuffMode_8u(arr, len, &mode, st) != qomStatusOk)
                return why = "select", false;
            const LZ77Pair* pp = arr;
            int32_t np = len;
            const QomStatus expect = lastChunk && srcLen == 0 ? qomStatusStreamEnd : qomStatusOk;
            for (;;) {
                uint8_t* d = out.data();
                int32_t room =
                    static_cast<int32_t>(std::min<size_t>(out.size(), static_cast<size_t>(outChunk)));
                const int32_t had = room;
                const QomStatus s = mode == LZ77BlockDynamic
                                        ? qomsEncodeLZ77DynamicHuff_8u(&pp, &np, &d, &room, flush, st)
                                        : qomsEncodeLZ77FixedHuff_8u(&pp, &np, &d, &room, flush, st);
                stream.insert(stream.end(), out.data(), out.data() + (had - room));
                if (s == qomStatusDstFull) continue;
                if (s != expect || np != 0) return why = "block coder " + std::to_string(s), false;
                break;
            }
        } while (srcLen > 0);
        pos += chunk;
    } while (pos < data.size());
    r.stream.addBytes(stream.data(), stream.size());
    r.inflates = rawInflates(stream, data);
    return true;
}

struct Input {
    std::string name;  // corpus/<file> or fuzz/<target>/<seed>
    fs::path path;
};

std::vector<Input> fuzzSeeds() {
    std::vector<Input> seeds;
    std::error_code ec;
    for (const auto& target : fs::directory_iterator(kFuzzDir, ec)) {
        const fs::path dir = target.path() / "seeds";
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file())
                seeds.push_back(
                    {"fuzz/" + target.path().filename().string() + "/" + e.path().filename().string(),
                     e.path()});
    }
    std::sort(seeds.begin(), seeds.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return seeds;
}

std::string line(const std::string& name, LZ77Level level, Driver driver, const Result& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s\t%d\t%s\t%llu\t%016llx\t%llu\t%016llx", name.c_str(), level,
                  driverName(driver), static_cast<unsigned long long>(r.pairs.n),
                  static_cast<unsigned long long>(r.pairs.h), static_cast<unsigned long long>(r.stream.n),
                  static_cast<unsigned long long>(r.stream.h));
    return buf;
}

// The first three fields of a line: name, level, driver.
std::string keyOf(const std::string& l) {
    size_t tab = l.find('\t');
    for (int k = 0; k < 2 && tab != std::string::npos; ++k) tab = l.find('\t', tab + 1);
    return l.substr(0, tab);
}

// key -> the whole fixture line.
using Table = std::map<std::string, std::string>;

Table readFixture() {
    Table t;
    std::ifstream in(kFixture);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty() && l[0] != '#') t[keyOf(l)] = l;
    return t;
}

// Runs every level and driver on the inputs and compares with the fixture
// (or, with QOMDC_WRITE_PAIR_DIGESTS set, appends the lines to that file).
void checkInputs(const std::vector<Input>& inputs) {
    const char* writeTo = std::getenv("QOMDC_WRITE_PAIR_DIGESTS");
    std::ofstream sink;
    if (writeTo) sink.open(writeTo, std::ios::app);
    const Table fixture = writeTo ? Table{} : readFixture();
    if (!writeTo) {
        ASSERT_FALSE(fixture.empty()) << "no digests in " << kFixture;
    }
    for (const Input& in : inputs) {
        const Bytes data = qomdc_test::readFile(in.path);
        for (const LZ77Level level : {0, 1, 2}) {
            for (const Driver driver : {Driver::Whole, Driver::Pieces}) {
                SCOPED_TRACE(in.name + ", level " + std::to_string(level) + ", " + driverName(driver));
                Result r;
                std::string why;
                ASSERT_TRUE(run(data, level, driver, r, why)) << why;
                EXPECT_TRUE(r.inflates) << "zlib does not give the input back";
                const std::string got = line(in.name, level, driver, r);
                if (writeTo) {
                    sink << got << '\n';
                    continue;
                }
                const std::string key = keyOf(got);
                const auto it = fixture.find(key);
                if (it == fixture.end()) {
                    ADD_FAILURE() << "no digest for " << key << " in " << kFixture
                                  << " (a new input: add it with make_pair_digests.sh)";
                    continue;
                }
                EXPECT_EQ(got, it->second) << "pairs or blocks differ from the fixture";
            }
        }
    }
}

TEST(LZ77EncodeDigest, CorpusPairsAndBlocksAsFixed) {
    const fs::path dir = qomdc_test::corpusDir();
    std::vector<Input> inputs;
    for (const char* name : kCorpusNames) {
        const fs::path p = dir / name;
        // The corpus is part of every checkout's surroundings: its absence is
        // a failure, never a skip.
        ASSERT_TRUE(fs::is_regular_file(p))
            << "corpus file missing: " << p << " (set QOMDC_CORPUS_DIR to the shared corpus)";
        inputs.push_back({std::string("corpus/") + name, p});
    }
    checkInputs(inputs);
}

// The seeds the fixture lists must all still be there and code as recorded.
// Seeds added since (fuzz regressions keep arriving) have no earlier output
// to agree with, so they are left to the round-trip tests until the fixture
// is regenerated with make_pair_digests.sh.
TEST(LZ77EncodeDigest, FuzzSeedPairsAndBlocksAsFixed) {
    std::vector<Input> seeds = fuzzSeeds();
    ASSERT_GE(seeds.size(), 50u) << "fuzz seeds not found under " << kFuzzDir;
    if (!std::getenv("QOMDC_WRITE_PAIR_DIGESTS")) {
        const Table fixture = readFixture();
        std::set<std::string> listed;
        for (const auto& [key, l] : fixture)
            if (key.rfind("fuzz/", 0) == 0) listed.insert(key.substr(0, key.find('\t')));
        std::set<std::string> present;
        for (const Input& in : seeds) present.insert(in.name);
        for (const std::string& name : listed)
            EXPECT_TRUE(present.count(name)) << "seed listed in the fixture is gone: " << name;
        std::erase_if(seeds, [&](const Input& in) { return !listed.count(in.name); });
        ASSERT_GE(seeds.size(), 50u) << "too few listed seeds found under " << kFuzzDir;
    }
    checkInputs(seeds);
}

}  // namespace
