// qomz end to end: interoperation with the gzip program and zlib, the framing
// cases of peers' test suites, the command line, and damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/zlib_peer.hpp"
#include "test_support.hpp"

#ifndef QOMZ_PATH
#define QOMZ_PATH "qomz"
#endif

namespace {

using qomdc_test::randomBytes;
using qomdc_test::readFile;
using qomdc_test::textLike;
using Bytes = std::vector<uint8_t>;

std::string tempDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qomz-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) return std::string("/tmp");
        // The files weigh some hundred MB: they go when the tests end. The
        // name is kept in a plain array, which outlives the string at exit.
        static char made[sizeof tmpl];
        std::memcpy(made, d, sizeof tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::string(d);
    }();
    return dir;
}

std::string path(const std::string& name) { return tempDir() + "/" + name; }

void writeFile(const std::string& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

struct Outcome {
    int code = -1;
    std::string err;
};

// Runs a shell command line; the standard error of all of it is captured,
// exit code returned. A sanitizer's report from any program in the line
// (qomz is built with the tests' sanitizers) fails the test, whatever the
// exit status the line ends with.
Outcome sh(const std::string& cmd) {
    std::string errFile = path("stderr.txt");
    // A subshell: dash drops the redirections inside a brace group that has
    // its own.
    int status = std::system(("( " + cmd + " ) 2>" + errFile).c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    Bytes e = readFile(errFile);
    r.err.assign(e.begin(), e.end());
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << cmd << "\n" << r.err;
    return r;
}

const std::string kQomz = QOMZ_PATH;

// zlib's reading of a whole file as one stream; ok when it ends exactly at
// the file's end.
Bytes zlibInflate(const Bytes& in, int windowBits, bool* ok) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(in, windowBits);
    *ok = z.rc == Z_STREAM_END && z.consumed == in.size();
    return z.out;
}

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample>& samples() {
    static std::vector<Sample> s = [] {
        std::vector<Sample> v;
        v.push_back({"empty", {}});
        v.push_back({"one", {'x'}});
        v.push_back({"random", randomBytes(300000, 1)});
        v.push_back({"zeros", Bytes(3 << 20, 0)});
        v.push_back({"text", textLike(2500000, 2)});
        return v;
    }();
    return s;
}

// Every level, format and thread count produces what the peers decode to the
// original.
TEST(QomzInterop, CompressedOutputDecodesWithPeers) {
    for (const Sample& s : samples()) {
        std::string in = path(std::string(s.name) + ".bin");
        writeFile(in, s.data);
        for (int level : {1, 6, 9}) {
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::string(s.name) + " -" + std::to_string(level) + " -T" +
                             std::to_string(threads));
                std::string opts = " -" + std::to_string(level) + " -T" + std::to_string(threads);
                std::string gz = path("out.gz"), back = path("back.bin");
                ASSERT_EQ(sh(kQomz + opts + " -c " + in + " > " + gz).code, 0);
                ASSERT_EQ(sh("gzip -dc " + gz + " > " + back).code, 0);
                EXPECT_EQ(readFile(back), s.data);
                // And our own decoder reads it back.
                ASSERT_EQ(sh(kQomz + " -dc " + gz + " > " + back).code, 0);
                EXPECT_EQ(readFile(back), s.data);

                bool ok = false;
                std::string zz = path("out.zz");
                ASSERT_EQ(sh(kQomz + opts + " --format=zlib -c " + in + " > " + zz).code, 0);
                EXPECT_EQ(zlibInflate(readFile(zz), 15, &ok), s.data);
                EXPECT_TRUE(ok);
                std::string raw = path("out.raw");
                ASSERT_EQ(sh(kQomz + opts + " --format=raw -c " + in + " > " + raw).code, 0);
                EXPECT_EQ(zlibInflate(readFile(raw), -15, &ok), s.data);
                EXPECT_TRUE(ok);
                ASSERT_EQ(sh(kQomz + " -d --format=raw -c " + raw + " > " + back).code, 0);
                EXPECT_EQ(readFile(back), s.data);
            }
        }
    }
}

TEST(QomzInterop, ReadsWhatGzipWrites) {
    const Sample& s = samples()[4];
    std::string in = path("g.bin");
    writeFile(in, s.data);
    for (const char* lvl : {"-1", "-6", "-9"}) {
        std::string gz = path("g.gz"), back = path("g.back");
        ASSERT_EQ(sh(std::string("gzip ") + lvl + " -c " + in + " > " + gz).code, 0);
        ASSERT_EQ(sh(kQomz + " -dc " + gz + " > " + back).code, 0);
        EXPECT_EQ(readFile(back), s.data);
    }
    // Multi-member: two gzip members concatenated decode as one file.
    std::string two = path("two.gz"), back = path("two.back");
    ASSERT_EQ(sh("(gzip -c " + in + "; " + kQomz + " -c " + in + ") > " + two).code, 0);
    ASSERT_EQ(sh(kQomz + " -dc " + two + " > " + back).code, 0);
    Bytes twice = s.data;
    twice.insert(twice.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(readFile(back), twice);
}

TEST(QomzInterop, ParallelRatioStaysCloseToOneThread) {
    Bytes data = textLike(8 << 20, 7);
    std::string in = path("par.bin");
    writeFile(in, data);
    ASSERT_EQ(sh(kQomz + " -6 -T1 -c " + in + " > " + path("t1.gz")).code, 0);
    ASSERT_EQ(sh(kQomz + " -6 -T4 -c " + in + " > " + path("t4.gz")).code, 0);
    double one = double(readFile(path("t1.gz")).size());
    double four = double(readFile(path("t4.gz")).size());
    EXPECT_LT(four, one * 1.005);
}

// The reason qomz must give for a framing case: gzip's message for gzip
// members, zlib's for zlib streams.
std::string peerReason(const std::string& format, const std::string& expect, const std::string& dict,
                       const std::string& trailing, const std::string& zlibDetail,
                       const std::string& gzipVerdict) {
    if (!dict.empty()) return "needs a preset dictionary";
    if (format == "gzip") {
        // "exit N: gzip: FILE: reason" or "exit N: gzip: FILE reason".
        const size_t at = gzipVerdict.find("FILE");
        if (gzipVerdict.rfind("exit 0", 0) == 0 || at == std::string::npos) return "";
        std::string reason = gzipVerdict.substr(at + 4);
        if (reason.rfind(": ", 0) == 0)
            reason.erase(0, 2);
        else if (reason.rfind(" ", 0) == 0)
            reason.erase(0, 1);
        return reason;
    }
    if (expect == "truncated") return "unexpected end of file";
    if (expect == "ok") return trailing.empty() ? "" : "decompression OK, trailing garbage ignored";
    if (zlibDetail.rfind("Error 2 ", 0) == 0) return "needs a preset dictionary";
    const std::string lead = "while decompressing data: ";
    const size_t at = zlibDetail.find(lead);
    if (at == std::string::npos) return "?" + zlibDetail;
    const std::string reason = zlibDetail.substr(at + lead.size());
    return reason.substr(0, reason.find(" ("));
}

// Where qomz may word a reason otherwise or meet another fault first.
const char* otherReason(const std::string& id) {
    static const std::map<std::string, const char*> others = {
        // Four bytes: the whole 10-byte header may be read before its flags.
        {"wrap-002", "unexpected end of file"},
        // gzip prints both checksums.
        {"wrap-007", "header checksum mismatch"},
        // Two bytes: the whole header may be wanted before the window is judged.
        {"wrap-005", "unexpected end of file"},
        // Reserved flags: gzip names the encryption bit, qomz the flags.
        {"wrap-029", "has flags 0xa4 -- not supported"},
        // A distance too far back: gzip's inflate runs off the end; qomz
        // says what it found.
        {"wrap-048", "invalid compressed data--format violated"},
        // Both checks fail: qomz reports the CRC first, as zlib does.
        {"wrap-050", "invalid compressed data--crc error"},
    };
    const auto o = others.find(id);
    return o == others.end() ? nullptr : o->second;
}

// The framing cases from peers' test suites, with gzip's verdict and exit
// status where it has one.
TEST(QomzInterop, WrapperVectors) {
    std::ifstream tsv(QOMDC_TEST_DATA_DIR "/qomz/wrapper_vectors.tsv");
    ASSERT_TRUE(tsv) << "missing wrapper vectors";
    std::string line;
    std::getline(tsv, line);  // header
    int rows = 0;
    auto unhex = [](const std::string& h) {
        Bytes b;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
        return b;
    };
    while (std::getline(tsv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        f.resize(18);
        const std::string &id = f[0], &format = f[1], &expect = f[4], &gzipVerdict = f[12];
        const std::string &dict = f[3], &trailing = f[10];
        SCOPED_TRACE(id + " " + f[7]);
        std::string file = path("vec." + format);
        writeFile(file, unhex(f[2]));
        std::string fmt = format == "zlib" ? " --format=zlib" : "";
        Outcome r = sh(kQomz + fmt + " -dc " + file + " > " + path("vec.out"));
        int want;
        if (!dict.empty())
            want = 1;  // preset dictionaries are not supported
        else if (format == "gzip" && gzipVerdict.rfind("exit ", 0) == 0)
            want = gzipVerdict[5] - '0';
        else if (expect == "ok")
            want = trailing.empty() ? 0 : 2;
        else
            want = 1;
        EXPECT_EQ(r.code, want) << r.err;
        if (want != 1) {
            EXPECT_EQ(readFile(path("vec.out")), unhex(f[5]));
        }
        // Why it fails (or warns): the peer's reason, in qomz's words.
        const std::string why = peerReason(format, expect, dict, trailing, f[11], gzipVerdict);
        const char* other = otherReason(id);
        if (!why.empty())
            EXPECT_TRUE(r.err.find(why) != std::string::npos ||
                        (other && r.err.find(other) != std::string::npos))
                << "wanted \"" << why << "\"" << (other ? std::string(" or \"") + other + "\"" : "") << "\n"
                << r.err;
        else
            EXPECT_EQ(r.err, "");
        ++rows;
    }
    EXPECT_GT(rows, 50);
}

// A member with FHCRC set, a real body and trailer: the header checksum
// alone decides. The gzip program judges the same files alike.
TEST(QomzInterop, HeaderChecksumIsChecked) {
    const Bytes data = textLike(50000, 26);
    Bytes member = {0x1f, 0x8b, 8, 0x02 | 0x08, 0x00, 0xE1, 0xF5, 0x05, 0, 3};  // FHCRC, FNAME
    for (char c : std::string("hcrc.txt")) member.push_back(uint8_t(c));
    member.push_back(0);
    const uLong headerCrc = crc32(0, member.data(), uInt(member.size()));
    member.push_back(uint8_t(headerCrc));
    member.push_back(uint8_t(headerCrc >> 8));
    const Bytes body = qomdc_test::zlibDeflate(data, 6);
    member.insert(member.end(), body.begin(), body.end());
    const uLong crc = crc32(0, data.data(), uInt(data.size()));
    for (int i = 0; i < 4; ++i) member.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) member.push_back(uint8_t(data.size() >> (8 * i)));

    const size_t crcAt = 10 + std::strlen("hcrc.txt") + 1;
    for (int flip : {0, 0x01, 0x100, 0x8000}) {
        SCOPED_TRACE("header checksum xor " + std::to_string(flip));
        Bytes gz = member;
        gz[crcAt] ^= uint8_t(flip);
        gz[crcAt + 1] ^= uint8_t(flip >> 8);
        const std::string file = path("hcrc.gz"), out = path("hcrc.out");
        writeFile(file, gz);
        const Outcome gzip = sh("gzip -dc " + file + " > " + out);
        const Outcome r = sh(kQomz + " -dc " + file + " > " + out);
        const Outcome t = sh(kQomz + " -t " + file);
        if (flip == 0) {
            ASSERT_EQ(gzip.code, 0) << "the gzip program refuses the fixture: " << gzip.err;
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(readFile(out) == data);
            EXPECT_EQ(t.code, 0) << t.err;
        } else {
            EXPECT_EQ(gzip.code, 1) << gzip.err;
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("header checksum"), std::string::npos) << r.err;
            EXPECT_EQ(t.code, 1);
            EXPECT_NE(t.err.find("header checksum"), std::string::npos) << t.err;
        }
    }
}

// ---- command line --------------------------------------------------------

TEST(QomzCli, CompressInPlaceKeepsMetadataAndRemovesInput) {
    std::string f = path("meta.txt");
    writeFile(f, textLike(10000, 3));
    ::chmod(f.c_str(), 0640);
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), t, 0);
    ASSERT_EQ(sh(kQomz + " " + f).code, 0);
    EXPECT_FALSE(exists(f));
    struct stat st;
    ASSERT_EQ(::stat((f + ".gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(sh(kQomz + " -d " + f + ".gz").code, 0);
    EXPECT_TRUE(exists(f));
    EXPECT_FALSE(exists(f + ".gz"));
    EXPECT_EQ(readFile(f), textLike(10000, 3));
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST(QomzCli, KeepForceAndExistingOutput) {
    std::string f = path("keep.txt");
    writeFile(f, Bytes(5000, 'k'));
    ASSERT_EQ(sh(kQomz + " -k " + f).code, 0);
    EXPECT_TRUE(exists(f));
    Bytes first = readFile(f + ".gz");
    // The output exists: not overwritten without -f, a warning.
    writeFile(f, Bytes(6000, 'j'));
    Outcome r = sh(kQomz + " -k " + f);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("already exists"), std::string::npos);
    EXPECT_EQ(readFile(f + ".gz"), first);
    EXPECT_EQ(sh(kQomz + " -kf " + f).code, 0);
    EXPECT_NE(readFile(f + ".gz"), first);
}

TEST(QomzCli, SuffixNamesListTestAndMessages) {
    std::string f = path("named.txt");
    Bytes data = textLike(20000, 4);
    writeFile(f, data);
    ASSERT_EQ(sh(kQomz + " -k -S .qz " + f).code, 0);
    ASSERT_TRUE(exists(f + ".qz"));
    EXPECT_EQ(sh(kQomz + " -t -S .qz " + f + ".qz").code, 0);
    // -N restores the stored name; a plain -d derives it from the file name.
    std::string renamed = path("renamed.qz");
    ASSERT_EQ(sh("mv " + f + ".qz " + renamed).code, 0);
    ::unlink(f.c_str());
    ASSERT_EQ(sh(kQomz + " -d -N -S .qz " + renamed).code, 0);
    EXPECT_EQ(readFile(f), data);
    // -n stores no name.
    ASSERT_EQ(sh(kQomz + " -n -c " + f + " > " + path("noname.gz")).code, 0);
    EXPECT_EQ(readFile(path("noname.gz"))[3] & 8, 0);
    // -l lists sizes.
    Outcome l = sh(kQomz + " -l " + path("noname.gz") + " > " + path("list.txt"));
    EXPECT_EQ(l.code, 0);
    Bytes listing = readFile(path("list.txt"));
    std::string text(listing.begin(), listing.end());
    EXPECT_NE(text.find("uncompressed_name"), std::string::npos);
    EXPECT_NE(text.find(std::to_string(data.size())), std::string::npos);
    // Unknown suffix, missing file, --help, --version.
    Outcome u = sh(kQomz + " -d " + f);
    EXPECT_EQ(u.code, 2);
    EXPECT_NE(u.err.find("unknown suffix"), std::string::npos);
    Outcome m = sh(kQomz + " " + path("does-not-exist"));
    EXPECT_EQ(m.code, 1);
    EXPECT_NE(m.err.find("does-not-exist"), std::string::npos);
    EXPECT_EQ(sh(kQomz + " --help > /dev/null").code, 0);
    EXPECT_EQ(sh(kQomz + " --version > /dev/null").code, 0);
    EXPECT_EQ(sh(kQomz + " --bogus").code, 1);
}

// Long outputs are checked and written beside the decoding when threads are
// allowed: bytes, a following member, damage found at the end and writes
// failing midway come out as on one thread.
TEST(QomzCli, LongOutputsDecodeAlikeOnOneOrManyThreads) {
    const Bytes piece = textLike(1 << 20, 12);
    const size_t n = 40 * piece.size();
    Bytes data(n);
    for (size_t i = 0; i < 40; ++i) {
        std::memcpy(data.data() + i * piece.size(), piece.data(), piece.size());
        data[i * piece.size() + i * 997] ^= 0x20;  // no two pieces alike
    }
    Bytes twice(2 * n);  // what the two members hold
    std::memcpy(twice.data(), data.data(), n);
    std::memcpy(twice.data() + n, data.data(), n);
    std::string f = path("long.bin"), gz = path("long.gz"), out = path("long.out");
    writeFile(f, data);
    ASSERT_EQ(sh("(" + kQomz + " -c " + f + "; " + kQomz + " -1 -c " + f + ") > " + gz).code, 0);
    ::unlink(f.c_str());
    Bytes good = readFile(gz), badCrc = good;
    badCrc[badCrc.size() - 8] ^= 1;
    std::string bad = path("longbad.gz");
    writeFile(bad, badCrc);
    for (const char* t : {" -T1", " -T4"}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(sh(kQomz + t + " -dc " + gz + " > " + out).code, 0);
        EXPECT_TRUE(readFile(out) == twice);
        Outcome r = sh(kQomz + t + " -d " + bad);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("crc error"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("longbad"))) << "partial output left behind";
        // Writes fail past 20 MiB (the file size limit, its signal ignored).
        Outcome w = sh("trap '' XFSZ; ulimit -f 40960; " + kQomz + t + " -dc " + gz + " > " + out);
        EXPECT_EQ(w.code, 1);
        EXPECT_NE(w.err.find("write error"), std::string::npos) << w.err;
    }
    for (const std::string& p : {out, gz, bad}) ::unlink(p.c_str());
}

// A full disk is a failure, whichever thread writes.
TEST(QomzCli, WriteErrorsAreReported) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string f = path("full.txt");
    writeFile(f, textLike(3 << 20, 11));
    ASSERT_EQ(sh(kQomz + " -k -f " + f).code, 0);
    for (const char* t : {" -T1", " -T4"}) {
        for (const std::string& cmd : {kQomz + t + " -c " + f, kQomz + t + " -dc " + f + ".gz"}) {
            Outcome r = sh(cmd + " > /dev/full");
            EXPECT_EQ(r.code, 1) << cmd;
            EXPECT_NE(r.err.find("write error"), std::string::npos) << cmd << "\n" << r.err;
        }
    }
}

// The peers of `qomz bench` are opened when it runs: the program needs none
// of them to start, and bench still finds them and checks their round trips.
TEST(QomzCli, BenchOpensItsPeersOnlyWhenItRuns) {
    std::string f = path("bench.txt");
    writeFile(f, textLike(20000, 9));
    std::string out = path("bench.out");
    Outcome b = sh(kQomz + " bench -n 1 " + f + " > " + out);
    ASSERT_EQ(b.code, 0) << b.err;
    Bytes o = readFile(out);
    std::string text(o.begin(), o.end());
    EXPECT_NE(text.find("\nzlib -6 "), std::string::npos) << text;
    EXPECT_NE(text.find("\nbzip2 -9 "), std::string::npos) << text;
    EXPECT_EQ(text.find("failed its round trip"), std::string::npos) << text;
    ASSERT_EQ(sh("readelf -d " + kQomz + " > " + path("dynamic.txt")).code, 0)
        << "readelf (binutils) is needed";
    Bytes d = readFile(path("dynamic.txt"));
    std::string needed(d.begin(), d.end());
    for (const char* lib : {"[libz.", "[libbz2.", "[libdeflate.", "[libisal.", "[libdivsufsort."})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib << "\n" << needed;
}

TEST(QomzCli, StoredNameCannotLeaveTheDirectory) {
    // A header naming "../evil" must not write outside the output directory.
    Bytes data = {'h', 'i', '\n'};
    std::string dir = path("sub");
    ::mkdir(dir.c_str(), 0755);
    Bytes gz = {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3};
    for (char c : std::string("../evil")) gz.push_back(uint8_t(c));
    gz.push_back(0);
    // Raw deflate of "hi\n" from zlib.
    const Bytes body = qomdc_test::zlibDeflate(data, 6);
    gz.insert(gz.end(), body.begin(), body.end());
    uLong crc = crc32(0, data.data(), uInt(data.size()));
    for (int i = 0; i < 4; ++i) gz.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) gz.push_back(uint8_t(data.size() >> (8 * i)));
    writeFile(dir + "/x.gz", gz);
    Outcome r = sh(kQomz + " -d -N " + dir + "/x.gz");
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(exists(path("evil")));
    EXPECT_EQ(readFile(dir + "/x"), data);
}

TEST(QomzCli, EndlessHeaderNameIsRefused) {
    // A gzip header whose FNAME never ends: refused without reading it all.
    Bytes gz(10 + (3 << 20), 'n');
    const uint8_t head[10] = {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3};
    std::copy(head, head + 10, gz.begin());
    writeFile(path("endless.gz"), gz);
    Outcome r = sh(kQomz + " -t " + path("endless.gz"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("header too long"), std::string::npos) << r.err;
}

TEST(QomzCli, InterruptRemovesThePartialOutput) {
    std::string dir = path("intr");
    ::mkdir(dir.c_str(), 0755);
    std::string f = dir + "/big.bin";
    // Text, which level 9 works through slowly (incompressible data it skips).
    writeFile(f, textLike(48 << 20, 8));
    // Interrupted half way: no temporary file, no output, the input kept.
    sh(kQomz + " -9 -T1 " + f + " & sleep 0.3; kill -TERM $!; wait");
    EXPECT_TRUE(exists(f));
    EXPECT_FALSE(exists(f + ".gz"));
    Outcome left = sh("ls -A " + dir + " | grep -c qomz- > " + path("left.txt"));
    Bytes n = readFile(path("left.txt"));
    EXPECT_EQ(std::string(n.begin(), n.end()).substr(0, 1), "0") << left.err;
}

TEST(QomzCli, DamagedArchivesFailCleanly) {
    std::string f = path("dmg.txt");
    Bytes data = textLike(200000, 5);
    writeFile(f, data);
    ASSERT_EQ(sh(kQomz + " -k -f " + f).code, 0);
    Bytes good = readFile(f + ".gz");
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    std::vector<Case> cases;
    Bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    cases.push_back({"flipped bit", flipped, "invalid compressed data"});
    Bytes badCrc = good;
    badCrc[badCrc.size() - 8] ^= 1;
    cases.push_back({"crc", badCrc, "crc error"});
    Bytes badSize = good;
    badSize[badSize.size() - 1] ^= 1;
    cases.push_back({"isize", badSize, "length error"});
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3)),
                     "unexpected end of file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string z = path("bad.gz");
        writeFile(z, c.bytes);
        ::unlink(path("bad").c_str());
        Outcome r = sh(kQomz + " -d " + z);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("bad.gz"), std::string::npos) << r.err;
        if (std::string(c.what) != "flipped bit") {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        EXPECT_FALSE(exists(path("bad"))) << "partial output left behind";
        EXPECT_TRUE(exists(z)) << "input removed after a failure";
        EXPECT_EQ(sh(kQomz + " -t " + z).code, 1);
    }
}

// More than 4 GiB through pipes in both directions: sizes and checksums wrap
// and nothing is buffered whole.
TEST(QomzLongTest, MoreThanFourGiBThroughAPipe) {
    std::string cmd = "head -c 4400000000 /dev/zero | " + kQomz + " -1 -T4 | " + kQomz + " -d | wc -c > " +
                      path("count.txt");
    ASSERT_EQ(sh(cmd).code, 0);
    Bytes n = readFile(path("count.txt"));
    EXPECT_EQ(std::string(n.begin(), n.end()).substr(0, 10), "4400000000");
    cmd = "head -c 4400000000 /dev/zero | " + kQomz + " -1 -T1 | gzip -d | wc -c > " + path("count1.txt");
    ASSERT_EQ(sh(cmd).code, 0);
    n = readFile(path("count1.txt"));
    EXPECT_EQ(std::string(n.begin(), n.end()).substr(0, 10), "4400000000");
}

}  // namespace

// ---- bzip2 ---------------------------------------------------------------

namespace bz {

struct Case {
    const char* name;
    Bytes data;
};

static std::vector<Case> repetitive() {
    std::vector<Case> v;
    v.push_back({"empty", {}});
    v.push_back({"one", {'z'}});
    v.push_back({"equal", Bytes(900000, 'a')});
    Bytes ab;
    for (int i = 0; i < 450000; ++i) ab.insert(ab.end(), {'a', 'b'});
    v.push_back({"ab", ab});
    Bytes aab(899999, 'a');
    aab.push_back('b');
    v.push_back({"a-then-b", aab});
    Bytes rep, block = randomBytes(4096, 9);
    while (rep.size() < 900000) rep.insert(rep.end(), block.begin(), block.end());
    v.push_back({"random-4k-repeated", rep});
    v.push_back({"text", textLike(1500000, 11)});
    return v;
}

}  // namespace bz

TEST(QomzBzip2, InteropWithTheBzip2Program) {
    for (const bz::Case& c : bz::repetitive()) {
        std::string in = path(std::string("bz-") + c.name);
        writeFile(in, c.data);
        for (int level : {1, 5, 9}) {
            SCOPED_TRACE(std::string(c.name) + " -" + std::to_string(level));
            std::string ours = path("ours.bz2"), theirs = path("theirs.bz2"), back = path("bz.back");
            std::string lv = " -" + std::to_string(level);
            ASSERT_EQ(sh(kQomz + " --bzip2" + lv + " -c " + in + " > " + ours).code, 0);
            ASSERT_EQ(sh("bzip2 -dc " + ours + " > " + back).code, 0);
            EXPECT_EQ(readFile(back), c.data);
            ASSERT_EQ(sh("bzip2" + lv + " -c " + in + " > " + theirs).code, 0);
            ASSERT_EQ(sh(kQomz + " -dc " + theirs + " > " + back).code, 0);
            EXPECT_EQ(readFile(back), c.data);
        }
    }
}

TEST(QomzBzip2, ThreadsGiveIdenticalOutput) {
    Bytes data = textLike(3 << 20, 12);
    std::string in = path("bzt.bin");
    writeFile(in, data);
    ASSERT_EQ(sh(kQomz + " --bzip2 -2 -T1 -c " + in + " > " + path("bz1.bz2")).code, 0);
    ASSERT_EQ(sh(kQomz + " --bzip2 -2 -T4 -c " + in + " > " + path("bz4.bz2")).code, 0);
    EXPECT_EQ(readFile(path("bz1.bz2")), readFile(path("bz4.bz2")));
    ASSERT_EQ(sh(kQomz + " -d -T4 -c " + path("bz1.bz2") + " > " + path("bzt.back")).code, 0);
    EXPECT_EQ(readFile(path("bzt.back")), data);
}

TEST(QomzBzip2, MultiStreamSuffixAndDamage) {
    Bytes data = textLike(300000, 13);
    std::string f = path("ms.txt");
    writeFile(f, data);
    ASSERT_EQ(sh("(bzip2 -c " + f + "; " + kQomz + " --bzip2 -c " + f + ") > " + path("ms.bz2")).code, 0);
    ::unlink(f.c_str());
    ASSERT_EQ(sh(kQomz + " -d -k " + path("ms.bz2")).code, 0);
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(readFile(path("ms")), twice);
    // Damage: a flipped bit in the data, the stream CRC, truncation.
    Bytes good = readFile(path("ms.bz2"));
    ASSERT_GT(good.size(), 100u);
    Bytes flipped = good;
    flipped[good.size() / 3] ^= 4;
    Bytes badCrc = good;
    badCrc[badCrc.size() - 2] ^= 1;
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 4));  // inside stream two
    for (const Bytes* b : {&flipped, &badCrc, &cut}) {
        writeFile(path("bad.bz2"), *b);
        ::unlink(path("bad").c_str());
        Outcome r = sh(kQomz + " -d " + path("bad.bz2"));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("bad.bz2"), std::string::npos);
        EXPECT_FALSE(exists(path("bad")));
    }
}

namespace bz {

// Bytes drawn from a set chosen so that each block's symbol map spells the
// 48-bit block magic: every block then holds a false block start in its
// header. No byte repeats four times, so the run-length stage adds no
// count bytes to the set.
static Bytes magicInSymbolMap(size_t n, uint32_t seed) {
    Bytes set;
    const uint16_t words[3] = {0x3141, 0x5926, 0x5359};
    for (int g = 0; g < 3; ++g)
        for (int j = 0; j < 16; ++j)
            if (words[g] & (0x8000 >> j)) set.push_back(uint8_t((g + 1) * 16 + j));
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        uint8_t c = set[rng() % set.size()];
        size_t k = b.size();
        if (k >= 3 && b[k - 1] == c && b[k - 2] == c && b[k - 3] == c) continue;
        b.push_back(c);
    }
    return b;
}

}  // namespace bz

// Decoding starts blocks wherever the block magic appears and keeps only
// those the chain from the stream start reaches: any thread count gives the
// same bytes, or the same error.
TEST(QomzBzip2, ThreadCountsDecodeAlike) {
    const Bytes trap = bz::magicInSymbolMap(700000, 21), text = textLike(900000, 22);
    writeFile(path("trap.bin"), trap);
    writeFile(path("text.bin"), text);
    // Streams of different block sizes, one after the other.
    ASSERT_EQ(sh("(bzip2 -1 -c " + path("trap.bin") + "; bzip2 -9 -c " + path("text.bin") + "; bzip2 -2 -c " +
                 path("trap.bin") + ") > " + path("mix.bz2"))
                  .code,
              0);
    Bytes want = trap;
    want.insert(want.end(), text.begin(), text.end());
    want.insert(want.end(), trap.begin(), trap.end());
    for (const char* t : {"-T1", "-T3", "-T8"}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(sh(kQomz + " -dc " + t + " " + path("mix.bz2") + " > " + path("mix.out")).code, 0);
        EXPECT_EQ(readFile(path("mix.out")), want);
    }

    // Hostile streams: a header and then block magic after block magic, on
    // its own and after good streams; a real file whose blocks are cut
    // short; a flipped bit deep inside.
    const uint8_t magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    Bytes dense = {'B', 'Z', 'h', '9'};
    for (int i = 0; i < 200000; ++i) dense.insert(dense.end(), magic, magic + 6);
    const Bytes good = readFile(path("mix.bz2"));
    ASSERT_GT(good.size(), 1000u);
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    Bytes flipped = good;
    flipped[good.size() * 2 / 3] ^= 0x10;
    Bytes goodThenDense = good;
    goodThenDense.insert(goodThenDense.end(), dense.begin(), dense.end());
    for (const Bytes* b : {&dense, &goodThenDense, &cut, &flipped}) {
        writeFile(path("hostile.bz2"), *b);
        std::string first;
        for (const char* t : {"-T1", "-T8"}) {
            Outcome r = sh(kQomz + " -t " + t + " " + path("hostile.bz2"));
            EXPECT_EQ(r.code, 1) << t << ": " << r.err;
            if (first.empty()) first = r.err;
            EXPECT_EQ(r.err, first) << t;
        }
    }
}

// One gzip member on one, three or eight threads: the same bytes, exit code
// and message, for sound members of each writer and for hostile ones.
TEST(QomzGzipThreads, OneMemberDecodesAlikeOnEveryThreadCount) {
    Bytes data = textLike(size_t(5) << 20, 31);
    const Bytes noise = qomdc_test::randomBytes(size_t(6) << 20, 32, 48);
    data.insert(data.end(), noise.begin(), noise.end());
    // A non-final dynamic block planted every 64 KiB of incompressible data:
    // its bytes stand in stored blocks, where a chunk's search finds them.
    const Bytes text = textLike(3000, 33);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes plant(8192);
    z.next_in = const_cast<uint8_t*>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = plant.data();
    z.avail_out = uInt(plant.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    plant.resize(z.total_out);
    deflateEnd(&z);
    Bytes planted = qomdc_test::randomBytes(size_t(9) << 20, 34);
    for (size_t at = 500; at + plant.size() < planted.size(); at += 64 << 10)
        std::copy(plant.begin(), plant.end(), planted.begin() + std::ptrdiff_t(at));
    writeFile(path("pg.bin"), data);
    writeFile(path("pg_planted.bin"), planted);
    ASSERT_EQ(sh("gzip -6 -c " + path("pg.bin") + " > " + path("pg.gz")).code, 0);
    ASSERT_EQ(sh("gzip -1 -c " + path("pg_planted.bin") + " > " + path("pg_planted.gz")).code, 0);
    const Bytes good = readFile(path("pg.gz"));
    ASSERT_GT(good.size(), size_t(4) << 20);
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x24;
    const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 5));
    writeFile(path("pg_flipped.gz"), flipped);
    writeFile(path("pg_cut.gz"), cut);
    struct Case {
        const char* file;
        const Bytes* want;  // null: a fault, judged by one thread
    };
    const Case cases[] = {
        {"pg.gz", &data}, {"pg_planted.gz", &planted}, {"pg_flipped.gz", nullptr}, {"pg_cut.gz", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome first;
        Bytes firstOut;
        for (const char* t : {"-T1", "-T3", "-T8"}) {
            const Outcome r = sh(kQomz + " -dc " + t + " " + path(c.file) + " > " + path("pg.out"));
            const Bytes out = readFile(path("pg.out"));
            if (c.want) {
                EXPECT_EQ(r.code, 0) << t << ": " << r.err;
                EXPECT_TRUE(out == *c.want) << t;
            }
            if (std::string(t) == "-T1") {
                first = r;
                firstOut = out;
                if (!c.want) {
                    EXPECT_EQ(r.code, 1) << r.err;
                }
                continue;
            }
            EXPECT_EQ(r.code, first.code) << t;
            EXPECT_EQ(r.err, first.err) << t;
            EXPECT_TRUE(out == firstOut) << t << ": " << out.size() << " bytes, not " << firstOut.size();
        }
    }
}
