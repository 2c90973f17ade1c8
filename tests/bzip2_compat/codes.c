/* Prints what libbz2's interface answers in a list of situations: argument
 * errors, the compressor's state machine, corrupt, truncated and foreign
 * input, the stdio and file functions. Run once on the system libbz2 and
 * once with this project's library preloaded: the two listings must match.
 * Only codes, counts and decoded bytes are printed, never compressed bytes,
 * which may differ. */
#include <bzlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Filled once at the start of main from a fixed generator and only read afterwards, so every check
   that decodes it expects the same 200000 bytes. */
static unsigned char text[200000];
/* packed must hold the bzip2 program's stream twice plus 4 bytes, so that stream may take at most
   149998 bytes. out is twice the size of text, so a call given all of it does not run out of room. */
static char packed[300000], out[400000], fixture[300000];
static unsigned packedLen, fixtureLen;

/* 32-bit FNV-1a with unsigned wraparound: the xor comes before the multiply, and n = 0 gives the
   start value, printed as 811c9dc5. */
static unsigned sum(const char* p, unsigned n) {
    unsigned h = 2166136261u;
    for (unsigned i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 16777619u;
    return h;
}

static void say(const char* what, int v) { printf("%s: %d\n", what, v); }

/* One decompression call over the whole input and output. */
static void decodeOnce(const char* what, const char* in, unsigned n, unsigned room) {
    bz_stream s;
    memset(&s, 0, sizeof s);
    say(what, BZ2_bzDecompressInit(&s, 0, 0));
    s.next_in = (char*)in;
    s.avail_in = n;
    s.next_out = out;
    s.avail_out = room;
    /* BZ_OK here means the call stopped for lack of input or room before the end of the stream;
       the totals then tell which. next_out started at out, so total_out is also the number of
       bytes to hash. */
    int rc = BZ2_bzDecompress(&s);
    /* After an error, how far libbz2 read and what it gave is not part of
     * the contract (it gives a block's bytes before it checks their CRC;
     * this library gives no unchecked bytes). */
    if (rc < 0)
        printf("%s: rc %d\n", what, rc);
    else
        printf("%s: rc %d in %u left %u out %u sum %08x\n", what, rc, s.total_in_lo32, s.avail_in,
               s.total_out_lo32, sum(out, s.total_out_lo32));
    /* The second call gets whatever input and room the first one left, and shows how the decoder
       answers once it has ended, failed or stalled. */
    rc = BZ2_bzDecompress(&s);
    printf("%s: again %d\n", what, rc);
    say(what, BZ2_bzDecompressEnd(&s));
}

/* len goes in as the room and comes back as the decoded size. It counts only on BZ_OK, so a
   failure prints zeros instead of leftovers in out. */
static void buffDecode(const char* what, const char* in, unsigned n, unsigned room) {
    unsigned len = room;
    int rc = BZ2_bzBuffToBuffDecompress(out, &len, (char*)in, n, 0, 0);
    printf("%s: rc %d len %u sum %08x\n", what, rc, rc == BZ_OK ? len : 0, rc == BZ_OK ? sum(out, len) : 0);
}

/* Reads a single stream in pieces of chunk bytes, which must not exceed the size of out. */
static void readFile(const char* what, const char* path, int chunk) {
    FILE* f = fopen(path, "rb");
    int err = 0;
    BZFILE* b = BZ2_bzReadOpen(&err, f, 0, 0, NULL, 0);
    say(what, err);
    unsigned total = 0, h = 0;
    for (;;) {
        int n = BZ2_bzRead(&err, b, out, chunk);
        /* The offset of the piece is mixed in before total grows: with 4096-byte pieces the first
           adds 0, the second 4096. The hash therefore depends on the chunk size and compares only
           with a run using the same one. */
        if (n > 0) h ^= sum(out, (unsigned)n) + total, total += (unsigned)n;
        /* Tested after counting n, because the last bytes of a stream arrive together with
           BZ_STREAM_END. */
        if (err != BZ_OK) break;
    }
    printf("%s: read %u %08x err %d\n", what, total, h, err);
    if (err == BZ_STREAM_END) {
        void* unused = NULL;
        int nUnused = -1;
        /* Reports the bytes already fetched from the file but lying past the stream's end, so the
           count also reflects how much the library reads ahead. It must be asked before the handle
           is closed. */
        BZ2_bzReadGetUnused(&err, b, &unused, &nUnused);
        printf("%s: unused err %d n %d\n", what, err, nUnused);
    } else {
        void* unused = NULL;
        int nUnused = -1;
        /* The interface allows this call only after BZ_STREAM_END; here the refusal code is what
           gets listed. */
        BZ2_bzReadGetUnused(&err, b, &unused, &nUnused);
        printf("%s: unused before the end %d\n", what, err);
    }
    /* Closing the handle leaves f open, so the caller still closes the file, and does so second. */
    BZ2_bzReadClose(&err, b);
    say(what, err);
    fclose(f);
}

static void writeFile(const char* path, const char* data, unsigned n) {
    FILE* f = fopen(path, "wb");
    fwrite(data, 1, n, f);
    fclose(f);
}

/* The sections share packed, path and path2 and depend on their order: packed holds the state
   machine's output, then the program's stream, then the buffer-to-buffer result, then two streams
   in a row. */
int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : "/tmp";
    char path[4096], path2[4096];
    /* The process id keeps simultaneous runs apart; the names never reach the listing, which would
       otherwise differ. */
    snprintf(path, sizeof path, "%s/codes-%d.bz2", dir, (int)getpid());
    snprintf(path2, sizeof path2, "%s/codes-%d-2.bz2", dir, (int)getpid());
    unsigned x = 12345;
    for (unsigned i = 0; i < sizeof text; ++i) {
        x = x * 1103515245u + 12345u;
        /* About 70 in 100 bytes come from the 17-character phrase, the rest are noise. The first x
           is 3554416254; shifted by 16 it is 54236, and 54236 % 100 = 36, so text[0] is 'b'. */
        text[i] =
            (x >> 16) % 100 < 70 ? (unsigned char)("bzip2 block sort "[i % 17]) : (unsigned char)(x >> 24);
    }
    bz_stream s;

    /* Arguments. */
    memset(&s, 0, sizeof s);
    say("init null", BZ2_bzCompressInit(NULL, 9, 0, 0));
    say("init size 0", BZ2_bzCompressInit(&s, 0, 0, 0));
    say("init size 10", BZ2_bzCompressInit(&s, 10, 0, 0));
    say("init work 251", BZ2_bzCompressInit(&s, 9, 0, 251));
    say("init work -1", BZ2_bzCompressInit(&s, 9, 0, -1));
    /* The calls without a state rely on every init above being refused and leaving s.state null. */
    say("compress no state", BZ2_bzCompress(&s, BZ_RUN));
    say("compress end no state", BZ2_bzCompressEnd(&s));
    say("dinit small 2", BZ2_bzDecompressInit(&s, 0, 2));
    say("dinit verbosity 5", BZ2_bzDecompressInit(&s, 5, 0));
    say("dinit verbosity -1", BZ2_bzDecompressInit(&s, -1, 0));
    say("decompress no state", BZ2_bzDecompress(&s));
    say("decompress end null", BZ2_bzDecompressEnd(NULL));

    /* The compressor's state machine. */
    memset(&s, 0, sizeof s);
    say("init", BZ2_bzCompressInit(&s, 1, 0, 0));
    s.next_in = (char*)text;
    s.avail_in = 0;
    s.next_out = packed;
    s.avail_out = sizeof packed;
    /* With no input a BZ_RUN call can make no progress, which libbz2 answers with BZ_PARAM_ERROR,
       not BZ_RUN_OK. */
    say("run nothing", BZ2_bzCompress(&s, BZ_RUN));
    say("bad action", BZ2_bzCompress(&s, 7));
    /* next_in is never reset, so the four amounts walk through text exactly once: 150000 + 1000 +
       40000 + 9000 = 200000. */
    s.avail_in = 150000;
    say("run", BZ2_bzCompress(&s, BZ_RUN));
    printf("run took %u\n", s.total_in_lo32);
    s.avail_in = 1000;
    say("flush", BZ2_bzCompress(&s, BZ_FLUSH));
    say("run after flush", BZ2_bzCompress(&s, BZ_RUN));
    s.avail_in = 40000;
    /* One byte of room keeps the flush from completing, so the next two calls meet the compressor
       in the middle of it. */
    s.avail_out = 1;
    int rc = BZ2_bzCompress(&s, BZ_FLUSH);
    say("flush, one byte of room", rc);
    say("run inside flush", BZ2_bzCompress(&s, BZ_RUN));
    say("finish inside flush", BZ2_bzCompress(&s, BZ_FINISH));
    /* next_out has moved on, so the room is worked out again from the pointer to the end of
       packed. */
    s.avail_out = (unsigned)(sizeof packed - (size_t)(s.next_out - packed));
    /* BZ_FLUSH_OK means more output is pending; BZ_RUN_OK or an error ends the loop and is
       printed. */
    while ((rc = BZ2_bzCompress(&s, BZ_FLUSH)) == BZ_FLUSH_OK) {
    }
    say("flush done", rc);
    s.avail_in = 9000;
    s.avail_out = 0;
    say("finish, no room", BZ2_bzCompress(&s, BZ_FINISH));
    /* Once finishing has begun, avail_in may not be altered by the caller. One is added to provoke
       the refusal and taken off again, so that the finish can carry on. */
    s.avail_in += 1;
    say("finish, input changed", BZ2_bzCompress(&s, BZ_FINISH));
    s.avail_in -= 1;
    s.avail_out = (unsigned)(sizeof packed - (size_t)(s.next_out - packed));
    while ((rc = BZ2_bzCompress(&s, BZ_FINISH)) == BZ_FINISH_OK) {
    }
    say("finish", rc);
    printf("totals in %u hi %u\n", s.total_in_lo32, s.total_in_hi32);
    say("finish again", BZ2_bzCompress(&s, BZ_FINISH));
    say("run after end", BZ2_bzCompress(&s, BZ_RUN));
    packedLen = s.total_out_lo32;
    say("end", BZ2_bzCompressEnd(&s));
    /* The first end released the state and cleared the pointer, so this one finds none. */
    say("end twice", BZ2_bzCompressEnd(&s));

    /* Decoding: whole, with other bytes after it, short of room, damaged;
     * the stream is the bzip2 program's (on the system libbz2), so that
     * both runs decode the same bytes. */
    char cmd[9000];
    snprintf(path2, sizeof path2, "%s/codes-%d.txt", dir, (int)getpid());
    writeFile(path2, (const char*)text, sizeof text);
    snprintf(cmd, sizeof cmd, "env -u LD_PRELOAD -u LD_LIBRARY_PATH bzip2 -2 -c < %s > %s", path2, path);
    if (system(cmd) != 0) return 1;
    FILE* pf = fopen(path, "rb");
    /* The 20 bytes held back leave space for the 12 trailing bytes appended below. */
    packedLen = (unsigned)fread(packed, 1, sizeof packed - 20, pf);
    fclose(pf);
    /* A second copy is kept because the buffer-to-buffer section overwrites packed, and the
       two-stream file needs this stream again. */
    memcpy(fixture, packed, packedLen);
    fixtureLen = packedLen;
    snprintf(path2, sizeof path2, "%s/codes-%d-2.bz2", dir, (int)getpid());
    memcpy(packed + packedLen, "BZh9trailing", 12);
    decodeOnce("whole", packed, packedLen, sizeof out);
    /* The extra bytes begin like another stream; a decoder that stops at the end of the first
       leaves 12 unread. */
    decodeOnce("trailing bytes", packed, packedLen + 12, sizeof out);
    decodeOnce("room 1000", packed, packedLen, 1000);
    decodeOnce("empty", packed, 0, sizeof out);
    /* The stream ends in a 48-bit end marker, a 32-bit CRC and up to 7 padding bits. Losing 40
       bits leaves the blocks whole but cuts into the marker, so the end is never seen. */
    decodeOnce("cut", packed, packedLen - 5, sizeof out);
    decodeOnce("not bzip2", "BZx9", 4, sizeof out);
    decodeOnce("level 0", "BZh0", 4, sizeof out);
    decodeOnce("gzip", "\x1f\x8b\x08\x00", 4, sizeof out);
    static char bad[300000];
    memcpy(bad, packed, packedLen);
    bad[4] ^= 1; /* the block magic */
    decodeOnce("bad block magic", bad, packedLen, sizeof out);
    memcpy(bad, packed, packedLen);
    /* The last byte may be partly padding, while the one before it belongs wholly to the CRC at
       any bit alignment. */
    bad[packedLen - 2] ^= 0x40; /* the stream CRC */
    decodeOnce("bad stream crc", bad, packedLen, sizeof out);
    memcpy(bad, packed, packedLen);
    /* The 4-byte header and 6-byte block magic put this CRC at bytes 10 to 13. */
    bad[12] ^= 0x08; /* inside the first block's CRC */
    decodeOnce("bad block crc", bad, packedLen, sizeof out);

    /* Buffer to buffer. */
    unsigned len = sizeof packed;
    say("b2b compress", BZ2_bzBuffToBuffCompress(packed, &len, (char*)text, sizeof text, 3, 0, 0));
    unsigned small = 100;
    say("b2b compress small", BZ2_bzBuffToBuffCompress(out, &small, (char*)text, sizeof text, 3, 0, 0));
    /* small is not set again, since this call and the other two using it are to be refused for
       their arguments. */
    say("b2b compress bad level", BZ2_bzBuffToBuffCompress(out, &small, (char*)text, 10, 0, 0, 0));
    say("b2b compress null", BZ2_bzBuffToBuffCompress(NULL, &small, (char*)text, 10, 1, 0, 0));
    buffDecode("b2b", packed, len, sizeof out);
    buffDecode("b2b short room", packed, len, 5000);
    /* Unlike the streaming call, this form reports missing input as an error. out has room to
       spare, so the cause cannot be taken for a full buffer. */
    buffDecode("b2b cut", packed, len - 100, sizeof out);
    buffDecode("b2b garbage", "hello world", 11, sizeof out);
    say("b2b small 2", BZ2_bzBuffToBuffDecompress(out, &small, packed, len, 2, 0));

    /* stdio: write with totals, read back in chunks; two streams in a file. */
    FILE* f = fopen(path, "wb");
    int err = 0;
    BZFILE* b = BZ2_bzWriteOpen(&err, f, 10, 0, 0);
    printf("write open bad size %d %d\n", err, b == NULL);
    b = BZ2_bzWriteOpen(&err, f, 2, 0, 0);
    say("write open", err);
    BZ2_bzWrite(&err, b, NULL, 1);
    say("write null", err);
    /* The refused null write must leave the handle usable: this write and the next supply all of
       text, 77777 + 122223 bytes. */
    BZ2_bzWrite(&err, b, text, 77777);
    say("write", err);
    BZ2_bzWrite(&err, b, text + 77777, sizeof text - 77777);
    say("write", err);
    unsigned inLo = 1, inHi = 1, outLo = 0, outHi = 1;
    /* The counters start at values the right answer cannot have, so one left unwritten shows up.
       This call also writes the rest of the stream, hence fclose comes after it. */
    BZ2_bzWriteClose64(&err, b, 0, &inLo, &inHi, &outLo, &outHi);
    printf("write close %d in %u %u out>0 %d %u\n", err, inLo, inHi, outLo > 0, outHi);
    fclose(f);
    readFile("read 4096", path, 4096);
    readFile("read 1", path, 1);
    {
        /* The bzip2 program's stream twice, then bytes that are no stream. */
        size_t n = fixtureLen;
        memcpy(packed, fixture, n);
        memcpy(packed + n, fixture, n);
        memcpy(packed + 2 * n, "tail", 4);
        writeFile(path2, packed, (unsigned)(2 * n + 4));
    }
    /* Reading stops at the end of the first stream, so the total is one copy of text, not two. */
    readFile("two streams", path2, 50000);
    writeFile(path2, packed, 1000);
    readFile("cut file", path2, 50000);
    /* The header is valid and the block magic is not; the two-byte file after it already fails on
       its first byte. */
    writeFile(path2, "BZh5garbage", 11);
    readFile("garbage file", path2, 50000);
    writeFile(path2, "PK", 2);
    readFile("not bzip2 file", path2, 50000);

    /* The zlib-like functions. */
    BZFILE* z = BZ2_bzopen(path2, "w1");
    say("bzwrite", BZ2_bzwrite(z, text, 5000));
    say("bzflush", BZ2_bzflush(z));
    int e = 1;
    printf("bzerror %s %d\n", BZ2_bzerror(z, &e), e);
    /* Closing writes out the end of the stream, so it has to precede reopening the file for
       reading. */
    BZ2_bzclose(z);
    z = BZ2_bzopen(path2, "r");
    int got = BZ2_bzread(z, out, sizeof out);
    /* got is negative on an error, and must not reach sum as a huge unsigned length. */
    printf("bzread %d %08x\n", got, sum(out, got > 0 ? (unsigned)got : 0));
    say("bzread at end", BZ2_bzread(z, out, 10));
    printf("bzerror %s %d\n", BZ2_bzerror(z, &e), e);
    BZ2_bzclose(z);
    writeFile(path2, "BZh9junkjunkjunk", 16);
    z = BZ2_bzopen(path2, "rb");
    say("bzread junk", BZ2_bzread(z, out, 100));
    printf("bzerror %s %d\n", BZ2_bzerror(z, &e), e);
    BZ2_bzclose(z);
    printf("bzopen missing %d\n", BZ2_bzopen("/nonexistent/x.bz2", "r") == NULL);
    /* Only the first five characters are listed; the rest of the version string may differ between
       the libraries. */
    printf("version %.5s\n", BZ2_bzlibVersion());
    unlink(path);
    unlink(path2);
    return 0;
}
