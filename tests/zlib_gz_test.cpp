// The drop-in zlib's gz file functions against the system zlib's: files each
// writes read by the other and by the gzip program, and the same scripts of
// calls (reads of every size, gets/getc/ungetc, seek/tell/offset, errors)
// run through both libraries, whose transcripts must be equal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zlib_ours.hpp"

#undef gzgetc

namespace {

using Bytes = std::vector<uint8_t>;

// clang-format off
#define GZ_FUNCTIONS(X) \
    X(gzopen) X(gzdopen) X(gzbuffer) X(gzsetparams) X(gzread) X(gzfread) X(gzwrite) X(gzfwrite) \
    X(gzprintf) X(gzputs) X(gzgets) X(gzputc) X(gzgetc) X(gzgetc_) X(gzungetc) X(gzflush) X(gzseek) \
    X(gzrewind) X(gztell) X(gzoffset) X(gzeof) X(gzdirect) X(gzclose) X(gzclose_r) X(gzclose_w) \
    X(gzerror) X(gzclearerr)
// clang-format on

struct Gz {
// The `::` makes decltype look at zlib.h's global function rather than the member being declared,
// so each pointer gets zlib's exact signature and a wrong argument fails to compile.
#define GZ_MEMBER(name) decltype(&::name) name = nullptr;
    GZ_FUNCTIONS(GZ_MEMBER)
#undef GZ_MEMBER
    const char* who = "";

    // zlib's gzgetc macro, calling this library's function when it must
    int macroGetc(gzFile g) const { return g->have ? (g->have--, g->pos++, *(g->next)++) : gzgetc_(g); }
};

// Built once, on the first call, and handed out by reference, so its address stays the same for
// the whole run; writeMembers relies on that when it compares &g with &oursGz().
const Gz& systemGz() {
    static const Gz g = [] {
        Gz s;
#define GZ_SYSTEM(name) s.name = &::name;
        GZ_FUNCTIONS(GZ_SYSTEM)
#undef GZ_SYSTEM
        s.who = "system";
        return s;
    }();
    return g;
}

// Fills the same table by dlsym from the handle that ours() holds. Without a handle the pointers
// stay null and who stays empty, which is why tests assert that gzopen is not null before calling
// through it. A single name the library lacks gives a null pointer for that name alone.
const Gz& oursGz() {
    static const Gz g = [] {
        Gz s;
        void* h = ours().handle;
        if (h == nullptr) return s;
#define GZ_OURS(name) s.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));
        GZ_FUNCTIONS(GZ_OURS)
#undef GZ_OURS
        s.who = "ours";
        return s;
    }();
    return g;
}

// Writing compressed needs ours' deflate; until it is built it refuses.
bool oursDeflates() {
    // Tries a real init at level 6 and takes any answer but Z_OK as "cannot compress".
    // deflateInit_ is the function behind zlib's deflateInit macro, so the version and struct size
    // have to be passed by hand.
    z_stream s{};
    if (ours().deflateInit_(&s, 6, ZLIB_VERSION, int(sizeof s)) != Z_OK) return false;
    ours().deflateEnd(&s);
    return true;
}

// Lines of text, runs and noise: something gets and getc find lines in.
Bytes sample(size_t n, uint32_t seed = 7) {
    Bytes v;
    const char* words[] = {"gzip ", "member ", "line\n", "seek ", "tell ", "offset ", "\n", "ungetc "};
    while (v.size() < n) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so one seed gives the same bytes on
        // every run and a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        // The high half is used because the low bits of such a generator repeat after short
        // periods.
        const uint32_t r = seed >> 16;
        if (r % 9 == 0) {
            // The seed stands still in this loop and the shift restarts at i = 20, so the last ten
            // bytes repeat the first ten. These bytes can be zero, which writeMixed has to allow
            // for.
            for (int i = 0; i < 30; ++i) v.push_back(uint8_t(seed >> (i % 20)));
        } else {
            const char* w = words[r % 8];
            v.insert(v.end(), w, w + std::strlen(w));
        }
    }
    // The loop stops at or past n, so the last word or noise run may be cut in the middle.
    v.resize(n);
    return v;
}

// Owns a fresh directory from construction to destruction. Keep one object per directory, as a
// copy would delete it a second time, and close the files in it before the scope ends.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/qomdc_gz_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A file that cannot be opened gives the same empty result as an empty file, so callers must
// compare against contents or a size they expect.
Bytes readFile(const std::string& p) {
    Bytes v;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return v;
    // An int, because EOF must stay distinct from the byte 0xff.
    int c;
    while ((c = std::fgetc(f)) != EOF) v.push_back(uint8_t(c));
    std::fclose(f);
    return v;
}

// Replaces whatever the file held, so tests reuse one path for many contents. The ASSERT leaves
// this function only; the calling test goes on.
void writeFile(const std::string& p, const Bytes& v) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty vector may have a null data pointer, so the write is skipped; the open alone has
    // already made the empty file.
    if (!v.empty()) std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
}

// Everything a library's gzread gives from a file, in pieces of `piece`.
Bytes gzReadAll(const Gz& g, const std::string& p, unsigned piece = 65536, unsigned buffer = 0) {
    Bytes v;
    gzFile f = g.gzopen(p.c_str(), "rb");
    EXPECT_NE(f, nullptr) << g.who;
    if (!f) return v;
    // 0 means leave the library's default. A size has to be set before the first read, since that
    // is when the buffers are allocated.
    if (buffer) {
        EXPECT_EQ(g.gzbuffer(f, buffer), 0);
    }
    std::vector<uint8_t> buf(piece);
    int n;
    while ((n = g.gzread(f, buf.data(), piece)) > 0) v.insert(v.end(), buf.begin(), buf.begin() + n);
    // The loop ends on 0 at the end of the data and on -1 for an error, and this tells the two
    // apart. The close must also give Z_OK, which it does not when the last read stopped inside an
    // unfinished stream.
    EXPECT_EQ(n, 0) << g.who;
    EXPECT_EQ(g.gzclose(f), Z_OK) << g.who;
    return v;
}

// Collects standard output only. When cmd joins several commands with `;`, the status checked is
// that of the last one.
Bytes run(const std::string& cmd) {
    Bytes v;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return v;
    int c;
    while ((c = std::fgetc(p)) != EOF) v.push_back(uint8_t(c));
    EXPECT_EQ(pclose(p), 0) << cmd;
    return v;
}

// Writes data through every writing call there is, in pieces of every kind:
// gzwrite small and large, gzfwrite, gzputc, gzputs, gzprintf, and a sync
// flush in the middle. What is returned is what the file must hold.
Bytes writeMixed(const Gz& g, gzFile f, const Bytes& data) {
    // Kept apart from data because the two differ: the gzputs pieces lose their zero bytes and the
    // gzprintf pieces gain a formatted prefix.
    Bytes expect;
    size_t at = 0, step = 1;
    while (at < data.size()) {
        const size_t n = std::min(step, data.size() - at);
        // The step runs 1, 4, 13, 40, 121 and so on up to 29524, and its remainder goes round 1,
        // 4, 3, 0. The next value, 88573, is over the limit and becomes 2; 2 * 3 + 1 = 7 also
        // leaves 2, so from byte 44281 on the pieces go through gzputc.
        switch (step % 5) {
            case 0: EXPECT_EQ(g.gzwrite(f, data.data() + at, unsigned(n)), int(n)); break;
            case 1: EXPECT_EQ(g.gzfwrite(data.data() + at, 1, n, f), n); break;
            case 2:
                // The extra 0x100 bit checks that gzputc takes just the low byte and returns that
                // byte, not the int it was given.
                for (size_t i = 0; i < n; ++i) EXPECT_EQ(g.gzputc(f, data[at + i] | 0x100), data[at + i]);
                break;
            case 3: {
                std::string s(data.begin() + long(at), data.begin() + long(at + n));
                // gzputs stops at the first zero byte, so zeros are taken out first; otherwise its
                // return value could not match s.size().
                s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
                EXPECT_EQ(g.gzputs(f, s.c_str()), int(s.size()));
                expect.insert(expect.end(), s.begin(), s.end());
                // This case does its own bookkeeping and continues, because the shared code below
                // would add the piece to expect with its zeros still in it.
                at += n;
                step = step * 3 + 1;
                if (step > 70000) step = 2;
                continue;
            }
            case 4: {
                const int k = int(at % 1000);
                // The 9 counts the fixed characters: `<`, `:`, `>` and the six letters of printf.
                // At offset 1 the text is `<1:printf>`, so 1 + 9 = 10 is returned.
                EXPECT_EQ(g.gzprintf(f, "<%d:%s>", k, "printf"), int(std::to_string(k).size()) + 9);
                const std::string s = "<" + std::to_string(k) + ":printf>";
                expect.insert(expect.end(), s.begin(), s.end());
                EXPECT_EQ(g.gzwrite(f, data.data() + at, unsigned(n)), int(n));
                break;
            }
        }
        // True for the one piece that carries the offset over 100000, so the flush happens at most
        // once and shorter data gets none. With 300000 bytes it is the gzputc piece from 68879 to
        // 118086.
        if (at < 100000 && at + n >= 100000) {
            EXPECT_EQ(g.gzflush(f, Z_SYNC_FLUSH), Z_OK);
        }
        expect.insert(expect.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
        step = step * 3 + 1;
        if (step > 70000) step = 2;
    }
    return expect;
}

TEST(GzInterop, OursWrittenReadBySystemZlibAndGzip) {
    ASSERT_NE(oursGz().gzopen, nullptr);
    const bool deflates = oursDeflates();
    const Bytes data = sample(300000);
    TempDir dir;
    // levels, strategies, transparent; exclusive and close-on-exec flags
    for (const char* mode : {"wb", "wb1", "w9", "wb0", "wbf", "wbh", "wbR", "wbF", "wbxe", "wT", "wb6T"}) {
        SCOPED_TRACE(mode);
        const bool plain = std::strchr(mode, 'T') != nullptr;
        // Without ours' deflate the T modes are still checked here; the skip is reported after the
        // loop so that it does not cut them off.
        if (!plain && !deflates) continue;
        // One file per mode, because the x in "wbxe" makes the open fail if the file already
        // exists.
        const std::string p = dir.file(std::string("o_") + mode + ".gz");
        gzFile f = oursGz().gzopen(p.c_str(), mode);
        ASSERT_NE(f, nullptr);
        const Bytes expect = writeMixed(oursGz(), f, data);
        // gztell counts bytes before compression, so the same total holds for the compressed and
        // the T modes.
        EXPECT_EQ(oursGz().gztell(f), z_off_t(expect.size()));
        EXPECT_EQ(oursGz().gzclose(f), Z_OK);
        if (plain) {
            // T writes no header or trailer, so the raw file must equal the input byte for byte.
            EXPECT_TRUE(readFile(p) == expect);
        }
        EXPECT_TRUE(gzReadAll(systemGz(), p) == expect);
        // The -f lets gzip -dc copy input that is not in gzip format straight through, which the T
        // files need.
        EXPECT_TRUE(run("gzip -dcf '" + p + "'") == expect);
    }
    if (!deflates) GTEST_SKIP() << "ours' deflate is not built yet: compressed writing untested";
}

void writeMembers(const Gz& g);

// Members: one gzflush(Z_FINISH) ends a member and the next write starts
// another; "ab" appends one; gzsetparams changes the level mid-member; a
// seek forward writes zeros; an empty file is one empty member.
TEST(GzInterop, OursWritesMembersParamsAndZeros) {
    for (const Gz* lib : {&systemGz(), &oursGz()}) {
        // The skip leaves the test at once, but the system library comes first in the list and has
        // been checked by then.
        if (lib == &oursGz() && !oursDeflates()) GTEST_SKIP() << "ours' deflate is not built yet";
        SCOPED_TRACE(lib->who);
        writeMembers(*lib);
    }
}

void writeMembers(const Gz& g) {
    const Bytes data = sample(50000, 3);
    TempDir dir;
    const std::string p = dir.file("m.gz");
    gzFile f = g.gzopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g.gzwrite(f, data.data(), 20000), 20000);
    EXPECT_EQ(g.gzflush(f, Z_FINISH), Z_OK);
    EXPECT_EQ(g.gzflush(f, Z_FINISH), Z_OK);  // no data: no empty member
    EXPECT_EQ(g.gzsetparams(f, 1, Z_RLE), Z_OK);
    EXPECT_EQ(g.gzwrite(f, data.data() + 20000, 20000), 20000);
    EXPECT_EQ(g.gzsetparams(f, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // 40000 bytes are written and 1000 are skipped, giving 41000. The zeros are only noted here
    // and go out with the next write, which is why the seeks below meet them still pending.
    EXPECT_EQ(g.gzseek(f, 1000, SEEK_CUR), 41000);
    EXPECT_EQ(g.gztell(f), 41000);
    if (&g == &oursGz()) {
        // backwards while writing fails, and changes nothing: the system
        // zlib 1.2.13 drops the 1000 zeros still to be written here
        EXPECT_EQ(g.gzseek(f, 100, SEEK_SET), -1);
        // 41000 - 1001 = 39999, one byte before the 40000 already written, so even dropping the
        // pending zeros could not reach it.
        EXPECT_EQ(g.gzseek(f, -1001, SEEK_CUR), -1);
        EXPECT_EQ(g.gztell(f), 41000);
    }
    EXPECT_EQ(g.gzwrite(f, data.data() + 40000, 10000), 10000);
    EXPECT_EQ(g.gzclose(f), Z_OK);
    f = g.gzopen(p.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g.gzputs(f, "appended\n"), 9);
    EXPECT_EQ(g.gzclose(f), Z_OK);

    Bytes expect(data.begin(), data.begin() + 40000);
    // The zeros belong between byte 40000 and the last 10000 bytes, where the seek was made.
    expect.insert(expect.end(), 1000, 0);
    expect.insert(expect.end(), data.begin() + 40000, data.end());
    for (char c : std::string("appended\n")) expect.push_back(uint8_t(c));
    EXPECT_TRUE(gzReadAll(systemGz(), p) == expect);
    EXPECT_TRUE(run("gzip -dc '" + p + "'") == expect);
    EXPECT_EQ(run("gzip -dc '" + p + "' >/dev/null; gzip -l '" + p + "' >/dev/null; echo ok"),
              Bytes({'o', 'k', '\n'}));

    const std::string e = dir.file("empty.gz");
    f = g.gzopen(e.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g.gzclose(f), Z_OK);
    // The fixed gzip header is 10 bytes and the trailer 8, so even a file with no data must be
    // longer than 17.
    EXPECT_GT(readFile(e).size(), 17u);
    EXPECT_TRUE(gzReadAll(systemGz(), e).empty());
    EXPECT_TRUE(run("gzip -dc '" + e + "'").empty());
}

// Files of every kind read by both libraries with every piece size and
// buffer size: the transcripts (bytes, counts, eof, errors) must agree.
std::string readTranscript(const Gz& g, const std::string& p, unsigned piece, unsigned buffer) {
    std::string t;
    gzFile f = g.gzopen(p.c_str(), "rb");
    if (!f) return "open failed";
    // The buffer size must be set before gzdirect, which may itself allocate the buffers and read
    // the start of the file to give its answer.
    if (buffer) t += "buffer " + std::to_string(g.gzbuffer(f, buffer));
    t += " direct " + std::to_string(g.gzdirect(f));
    std::vector<char> buf(piece);
    uint32_t crc = 0;
    for (int n, i = 0;; ++i) {
        // gzread and gzfread by turns (items of one byte, or of the piece)
        if (i % 3 == 0)
            n = g.gzread(f, buf.data(), piece);
        else if (i % 3 == 1)
            n = int(g.gzfread(buf.data(), 1, piece, f));
        else
            n = int(g.gzfread(buf.data(), piece, 1, f)) * int(piece);
        // In the gzfread turn with whole-piece items, a short last piece counts as 0 items and
        // ends the loop. For 70000 bytes by 4096, turn 17 gets the last 368 bytes and logs 0: the
        // crc leaves them out, while tell still shows whether they were consumed.
        t += " " + std::to_string(n);
        if (n <= 0) break;
        // The system's crc32 serves both transcripts, so a difference comes from the bytes read
        // and not from the checksum code.
        crc = uint32_t(::crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(n)));
    }
    int err = 0;
    // Copied into a string because the library owns the message and gzclose frees it.
    const std::string msg = g.gzerror(f, &err);
    t += " crc " + std::to_string(crc) + " eof " + std::to_string(g.gzeof(f));
    t += " tell " + std::to_string(g.gztell(f)) + " err " + std::to_string(err) + " '" + msg + "'";
    t += " close " + std::to_string(g.gzclose(f));
    return t;
}

// Makes one complete gzip member in memory with the system zlib, so the fixtures do not depend on
// ours' deflate.
Bytes systemCompress(const Bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream s{};
    // 31 is 15 + 16: the largest window, plus 16 to ask for a gzip header and trailer instead of
    // zlib's.
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 31, 8, strategy), Z_OK);
    // Asked after the init so that the bound covers this level and the gzip wrapper; with that
    // much room a single Z_FINISH call must end the stream.
    Bytes out(deflateBound(&s, in.size()));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The name labels failures. The makers capture their bytes by copy, so they still work after
// readFixtures has returned and its locals are gone.
struct Fixture {
    const char* name;
    std::function<Bytes()> make;
};

std::vector<Fixture> readFixtures() {
    const Bytes a = sample(70000, 11), b = sample(5000, 12);
    const Bytes ga = systemCompress(a, 6), gb = systemCompress(b, 1, Z_HUFFMAN_ONLY);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes v;
        for (const Bytes& x : parts) v.insert(v.end(), x.begin(), x.end());
        return v;
    };
    Bytes crcBad = ga, lenBad = ga, blockBad = ga;
    // The last eight bytes are the CRC and then the length, four bytes each, so size - 6 falls in
    // the CRC and size - 2 in the length. Each flip spoils one check and leaves the other right.
    crcBad[crcBad.size() - 6] ^= 1;
    lenBad[lenBad.size() - 2] ^= 1;
    // systemCompress stores no file name, so the header is exactly 10 bytes and byte 10 is the
    // first of the deflate data.
    blockBad[10] |= 6;  // the first block's type bits: 3, reserved
    Bytes flagsBad = ga;
    flagsBad[3] = 0xe0;  // reserved header flags
    return {
        {"one member", [=] { return ga; }},
        {"two members",
         [=] {
             return cat({ga, gb});
         }},
        {"member then garbage",
         [=] {
             return cat({gb, Bytes{'n', 'o', 't', ' ', 'g', 'z'}});
         }},
        {"member then lone magic byte",
         [=] {
             return cat({gb, Bytes{31}});
         }},
        {"member then header cut",
         [=] {
             return cat({gb, Bytes(ga.begin(), ga.begin() + 5)});
         }},
        {"plain text", [=] { return a; }},
        {"one byte 31", [] { return Bytes{31}; }},
        {"empty file", [] { return Bytes{}; }},
        {"cut in the data", [=] { return Bytes(ga.begin(), ga.begin() + long(ga.size() / 2)); }},
        {"cut in the trailer", [=] { return Bytes(ga.begin(), ga.end() - 3); }},
        {"cut in the header", [=] { return Bytes(ga.begin(), ga.begin() + 6); }},
        {"bad crc", [=] { return crcBad; }},
        {"bad length", [=] { return lenBad; }},
        {"bad block type", [=] { return blockBad; }},
        {"bad header flags", [=] { return flagsBad; }},
        {"bad method",
         [=] {
             Bytes v = ga;
             // Byte 2 of the header is the compression method, and 8, deflate, is the one gzip
             // uses; the magic bytes before it stay right.
             v[2] = 7;
             return v;
         }},
    };
}

TEST(GzInterop, SystemWrittenReadByOursAsByZlib) {
    ASSERT_NE(oursGz().gzopen, nullptr);
    TempDir dir;
    const std::string p = dir.file("r.gz");
    for (const Fixture& fx : readFixtures()) {
        SCOPED_TRACE(fx.name);
        writeFile(p, fx.make());
        for (unsigned piece : {1u, 7u, 4096u, 16383u, 16384u, 100000u}) {
            for (unsigned buffer : {0u, 2u, 100u, 65536u}) {
                if (piece == 1 && buffer == 2) continue;  // slow and adds nothing
                SCOPED_TRACE(testing::Message() << "piece " << piece << " buffer " << buffer);
                // Nothing here says what a damaged file should give: the system library's
                // transcript is the expected value, run on the same file with the same sizes.
                EXPECT_EQ(readTranscript(oursGz(), p, piece, buffer),
                          readTranscript(systemGz(), p, piece, buffer));
            }
        }
    }
}

// The gzip program's files (a name in the header, several members, -9)
// and gzip reading a file ours wrote plain with T.
TEST(GzInterop, GzipProgramFilesReadByOurs) {
    const Bytes data = sample(200000, 21);
    TempDir dir;
    const std::string src = dir.file("src.txt"), p = dir.file("src.txt.gz");
    writeFile(src, data);
    // The second gzip appends its output as another member with a header of its own, so the file
    // must read back as the data twice.
    run("gzip -9 -c '" + src + "' > '" + p + "'; gzip -1 -c '" + src + "' >> '" + p + "'");
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_TRUE(gzReadAll(oursGz(), p) == twice);
    EXPECT_TRUE(gzReadAll(oursGz(), p, 333, 512) == twice);
}

// One script of reading calls, the same for both libraries: gets with every
// length, getc through the function and through zlib's macro, ungetc onto
// an empty and a full buffer, seeks forward, back and relative, rewind,
// reads past the end, clearerr, and where each leaves tell, offset and eof.
std::string cursorTranscript(const Gz& g, const std::string& p, unsigned buffer) {
    // Each step starts from where the last one left the file, so moving or adding a call changes
    // the rest of the transcript. Both libraries run the same code, so that is harmless to the
    // comparison but not to what each step exercises.
    std::string t;
    auto add = [&t](const char* what, long long v) {
        t += std::string(" ") + what + "=" + std::to_string(v);
    };
    gzFile f = g.gzopen(p.c_str(), "rb");
    if (!f) return "open failed";
    if (buffer) add("buffer", g.gzbuffer(f, buffer));
    add("getc", g.gzgetc(f));
    add("tell", g.gztell(f));
    char line[64];
    // gzgets keeps one byte for the terminator, so length 1 has no room for data and length 2
    // takes one byte.
    for (int len : {1, 2, 5, 64, 3, 64, 64}) {
        const char* r = g.gzgets(f, line, len);
        t += " gets" + std::to_string(len) + "=" + (r ? "'" + std::string(r) + "'" : "null");
        add("tell", g.gztell(f));
    }
    for (int i = 0; i < 5; ++i) add("macro", g.macroGetc(f));
    // Pushed bytes come back last first, so when all three fit the next read begins with "zyx".
    // With a tiny buffer a push may fail, and that result is logged too.
    for (int c : {'x', 'y', 'z'}) add("ungetc", g.gzungetc(c, f));
    char buf[300];
    const int got = g.gzread(f, buf, 10);
    add("read", got);
    // The read can return -1 after a failed push, and as a size_t that would be a huge length.
    if (got > 0) t += " '" + std::string(buf, size_t(got)) + "'";
    add("seek+", g.gzseek(f, 5000, SEEK_CUR));
    add("tell", g.gztell(f));
    add("getc", g.gzgetc(f));
    add("seek-", g.gzseek(f, 100, SEEK_SET));
    add("getc", g.macroGetc(f));
    add("offset", g.gzoffset(f));
    // With no error pending, the position is 101 after the seek to 100 and one getc, so this goes
    // to 51. After the next getc, at 52, going back 1000 would land before the start.
    add("seekcur-", g.gzseek(f, -50, SEEK_CUR));
    add("getc", g.gzgetc(f));
    add("seekneg", g.gzseek(f, -1000, SEEK_CUR));
    add("seekend", g.gzseek(f, 0, SEEK_END));
    // Far past the 40000 bytes the test writes. The end may be noticed only by a later read, so
    // eof and tell are logged before and after one.
    add("seekfar", g.gzseek(f, 1 << 30, SEEK_SET));
    add("tell", g.gztell(f));
    add("eof", g.gzeof(f));
    add("read", g.gzread(f, buf, sizeof buf));
    add("eof", g.gzeof(f));
    add("tell", g.gztell(f));
    add("getc", g.gzgetc(f));
    t += std::string(" gets=") + (g.gzgets(f, line, sizeof line) ? "line" : "null");
    // Pushes a byte back at the end of the data: eof is logged around it, then one getc to fetch
    // it and another to run out again.
    add("ungetc", g.gzungetc('q', f));
    add("eof", g.gzeof(f));
    add("getc", g.gzgetc(f));
    add("getc", g.gzgetc(f));
    // Must come before the rewind, which refuses to work while an error is pending.
    g.gzclearerr(f);
    add("eof", g.gzeof(f));
    add("rewind", g.gzrewind(f));
    add("tell", g.gztell(f));
    const int again = g.gzread(f, buf, 20);
    add("read", again);
    if (again > 0) t += " '" + std::string(buf, size_t(again)) + "'";
    // ungetc until the buffer is full: zlib's room is twice the buffer size
    int pushed = 0;
    while (pushed < 300000 && g.gzungetc('u', f) == 'u') ++pushed;
    // The largest buffer used is 65536, whose room is 131072, so the limit of 300000 only
    // guarantees that the loop ends. Unread bytes already in the buffer lower the count.
    add("pushed", pushed);
    int err = 0;
    const char* msg = g.gzerror(f, &err);
    t += " err=" + std::to_string(err) + " '" + msg + "'";
    // The push that failed leaves an error behind, so getc is logged once with it pending and once
    // after gzclearerr.
    add("getc", g.gzgetc(f));
    g.gzclearerr(f);
    add("getc", g.gzgetc(f));
    add("direct", g.gzdirect(f));
    add("close", g.gzclose(f));
    return t;
}

TEST(GzInterop, CursorCallsAsZlibDoes) {
    ASSERT_NE(oursGz().gzopen, nullptr);
    const Bytes data = sample(40000, 5);
    TempDir dir;
    const std::string gz = dir.file("c.gz"), plain = dir.file("c.txt");
    // Two members that meet at byte 20000, compressed at different levels. The same bytes are also
    // written plain, so the script covers direct reading as well.
    Bytes two = systemCompress(Bytes(data.begin(), data.begin() + 20000), 6);
    const Bytes second = systemCompress(Bytes(data.begin() + 20000, data.end()), 9);
    two.insert(two.end(), second.begin(), second.end());
    writeFile(gz, two);
    writeFile(plain, data);
    for (const std::string& p : {gz, plain}) {
        for (unsigned buffer : {0u, 2u, 64u, 1000u, 1u << 16}) {
            SCOPED_TRACE(p + " buffer " + std::to_string(buffer));
            const std::string want = cursorTranscript(systemGz(), p, buffer);
            EXPECT_EQ(cursorTranscript(oursGz(), p, buffer), want);
        }
    }
}

// gzungetc before anything is read: the system zlib 1.2.13 writes through
// its not yet allocated buffer (a crash); ours sets the buffer up first, as
// later zlib releases do, so the byte comes back and the data follows it.
TEST(GzInterop, UngetcOnAFreshFile) {
    const Gz& g = oursGz();
    const Bytes data = sample(5000, 4);
    TempDir dir;
    for (const Bytes& content : {systemCompress(data, 6), data}) {
        const std::string p = dir.file("u");
        writeFile(p, content);
        gzFile f = g.gzopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(g.gzungetc('A', f), 'A');
        // Nothing has been read, so the position is 0 and the pushed byte takes it to -1; reading
        // that byte brings it back to 0.
        EXPECT_EQ(g.gztell(f), -1);
        EXPECT_EQ(g.gzgetc(f), 'A');
        EXPECT_EQ(g.gztell(f), 0);
        // One byte more than the data, so a surplus byte would show up in the count returned.
        Bytes back(data.size() + 1);
        EXPECT_EQ(g.gzread(f, back.data(), unsigned(back.size())), int(data.size()));
        back.resize(data.size());
        EXPECT_TRUE(back == data);
        EXPECT_EQ(g.gzclose(f), Z_OK);
    }
}

// A large write that fails: the caller's buffer may be gone afterwards, and
// the file must not take bytes from it later (zlib 1.2.13 keeps pointing at
// it and reads it again at the next write or the close).
TEST(GzInterop, FailedLargeWriteKeepsNoPointer) {
    const Gz& g = oursGz();
    TempDir dir;
    const std::string p = dir.file("ro");
    writeFile(p, Bytes(10, 'a'));
    for (const char* mode : {"wb", "wT"}) {
        SCOPED_TRACE(mode);
        // The descriptor is read-only, so the write calls to the system fail, though gzdopen
        // accepts it with a writing mode.
        const int fd = ::open(p.c_str(), O_RDONLY);
        gzFile f = g.gzdopen(fd, mode);
        ASSERT_NE(f, nullptr);
        // On the heap so that the delete really ends its life: a later read through a kept pointer
        // would touch freed memory.
        auto* big = new Bytes(size_t(4) << 20);  // noise: deflate must write out as it goes
        uint32_t x = 1;
        for (uint8_t& b : *big) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
        EXPECT_EQ(g.gzwrite(f, big->data(), unsigned(big->size())), 0);
        delete big;
        int err = 0;
        g.gzerror(f, &err);
        EXPECT_EQ(err, Z_ERRNO);
        // The error would otherwise make the next write fail at once, and the stale pointer would
        // not be put to the test.
        g.gzclearerr(f);
        // Five bytes fit in the library's buffer, so this succeeds with no system call. The close
        // then has to write them out, and fails.
        EXPECT_EQ(g.gzputs(f, "small"), 5);
        EXPECT_EQ(g.gzclose(f), Z_ERRNO);
    }
}

// Calls that fail, each run on both libraries: what they return, the error
// code and gzerror's message (with the path, as zlib words it).
struct Log {
    std::string t;
    void operator()(long long v) { t += std::to_string(v) + " "; }
    void error(const Gz& g, gzFile f) {
        // Starts at a nonzero value, so a gzerror that leaves it untouched shows in the log.
        int err = 1;
        const char* m = g.gzerror(f, &err);
        t += "err " + std::to_string(err) + " '" + (m ? m : "(null)") + "' ";
    }
};

TEST(GzInterop, ErrorsAsZlibReportsThem) {
    ASSERT_NE(oursGz().gzopen, nullptr);
    TempDir dir;
    const std::string p = dir.file("e.gz"), missing = dir.file("none.gz");
    const Bytes packed = systemCompress(sample(3000, 9), 6);
    struct Case {
        const char* name;
        std::function<void(const Gz&, Log&)> run;
    };
    // huge * huge is 2^66, which wraps to 0 in a 64-bit size_t. A library that only multiplied
    // would see an empty request, so the overflow has to be detected for the error to be reported.
    const size_t huge = size_t(1) << 33;
    const std::vector<Case> cases = {
        {"open missing file", [&](const Gz& g, Log& o) { o(g.gzopen(missing.c_str(), "rb") == nullptr); }},
        {"open bad modes",
         [&](const Gz& g, Log& o) {
             for (const char* m : {"", "b", "r+", "w+", "rT", "9", "q"}) o(g.gzopen(p.c_str(), m) == nullptr);
             o(g.gzdopen(-1, "rb") == nullptr);
         }},
        {"exclusive on an existing file",
         [&](const Gz& g, Log& o) { o(g.gzopen(p.c_str(), "wbx") == nullptr); }},
        {"null file",
         [&](const Gz& g, Log& o) {
             char b[4];
             int e = 7;
             o(g.gzclose(nullptr));
             o(g.gzread(nullptr, b, 4));
             o(g.gzwrite(nullptr, b, 4));
             o(g.gzgetc(nullptr));
             o(g.gzerror(nullptr, &e) == nullptr);
             // Shows whether gzerror touched the code when given a null file: 7 means it did not.
             o(e);
             o(g.gztell(nullptr));
             o(g.gzeof(nullptr));
             o(g.gzgets(nullptr, b, 4) == nullptr);
         }},
        {"reading calls on a file open for writing",
         [&](const Gz& g, Log& o) {
             gzFile f = g.gzopen(dir.file("w.gz").c_str(), "wT");
             char b[8];
             o(g.gzread(f, b, 8));
             o(g.gzgetc(f));
             o(g.gzungetc('a', f));
             o(g.gzgets(f, b, 8) == nullptr);
             o(g.gzrewind(f));
             // The close for the wrong direction must refuse and leave the file open, since the
             // calls below still use it.
             o(g.gzclose_r(f));
             o(g.gzflush(f, 9));
             o(g.gzflush(f, -1));
             o(g.gzbuffer(f, 1024));
             o(g.gzeof(f));
             o.error(g, f);
             o(g.gzclose(f));
         }},
        {"writing calls on a file open for reading",
         [&](const Gz& g, Log& o) {
             gzFile f = g.gzopen(p.c_str(), "rb");
             o(g.gzwrite(f, "ab", 2));
             o(g.gzputc(f, 'a'));
             o(g.gzputs(f, "ab"));
             o(g.gzprintf(f, "%d", 1));
             o(g.gzflush(f, Z_SYNC_FLUSH));
             o(g.gzsetparams(f, 1, 0));
             o(g.gzclose_w(f));
             o(long(g.gzfwrite("ab", 1, 2, f)));
             o.error(g, f);
             o(g.gzclose(f));
         }},
        {"buffer after the first read, and sizes that do not fit",
         [&](const Gz& g, Log& o) {
             gzFile f = g.gzopen(p.c_str(), "rb");
             char b[4];
             // The library doubles the size for one of its buffers, and twice 0x80000000 wraps to
             // 0 in 32 bits.
             o(g.gzbuffer(f, 0x80000000u));
             o(g.gzbuffer(f, 0));
             // This read allocates the buffers, so the gzbuffer after it comes too late.
             o(g.gzgetc(f));
             o(g.gzbuffer(f, 4096));
             // The length does not fit in the int that gzread returns. It must be refused before
             // any copying, as b holds four bytes.
             o(g.gzread(f, b, 0x80000000u));
             o.error(g, f);
             o(g.gzgetc(f));  // the error lasts until gzclearerr
             g.gzclearerr(f);
             o(long(g.gzfread(b, huge, huge, f)));
             o.error(g, f);
             o(g.gzclose(f));
         }},
        {"write sizes that do not fit, and setparams on a plain file",
         [&](const Gz& g, Log& o) {
             gzFile f = g.gzopen(dir.file("w2").c_str(), "wT");
             char b[4] = {};
             o(g.gzwrite(f, b, 0x80000000u));
             o.error(g, f);
             o(g.gzwrite(f, b, 1));  // the error sticks
             g.gzclearerr(f);
             o(long(g.gzfwrite(b, huge, huge, f)));
             o.error(g, f);
             g.gzclearerr(f);
             o(g.gzsetparams(f, 1, 0));
             o(g.gzwrite(f, b, 1));
             o(g.gzclose(f));
         }},
        {"reading a descriptor open for writing only",
         [&](const Gz& g, Log& o) {
             const int fd = ::open(dir.file("wo").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             // gzdopen names the file by its descriptor number, and that name appears in the error
             // message. The two logs match only if both runs get the same number, so each run must
             // close what it opens.
             gzFile f = g.gzdopen(fd, "rb");
             char b[16];
             o(g.gzread(f, b, 16));
             o.error(g, f);
             o(g.gzread(f, b, 16));
             o(g.gzclose(f));
         }},
        {"writing a descriptor open for reading only",
         [&](const Gz& g, Log& o) {
             const int fd = ::open(p.c_str(), O_RDONLY);
             gzFile f = g.gzdopen(fd, "wT");
             // One byte stays in the buffer, so the failure appears at the flush below; the second
             // gzputs then meets the pending error.
             o(g.gzputs(f, "x"));
             o(g.gzflush(f, Z_SYNC_FLUSH));
             o.error(g, f);
             o(g.gzputs(f, "x"));
             o(g.gzclose(f));
         }},
        {"closing a descriptor closed already",
         [&](const Gz& g, Log& o) {
             const int fd = ::open(p.c_str(), O_RDONLY);
             gzFile f = g.gzdopen(fd, "rb");
             ::close(fd);
             // The descriptor is already closed, so the library's own close of it fails. Open
             // nothing between the two closes, or the number could be reused and the wrong file
             // closed.
             o(g.gzclose(f));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log want, got;
        writeFile(p, packed);
        c.run(systemGz(), want);
        // Written again so that ours starts from the same file as the system library, whatever the
        // first run did to it. The path is the same too, as error messages contain it.
        writeFile(p, packed);
        c.run(oursGz(), got);
        EXPECT_EQ(got.t, want.t);
    }
}

}  // namespace
