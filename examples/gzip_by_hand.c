/* A gzip writer driven by hand through libqomdc's deflate stages, as a
 * walk-through of the primitives (libqomz does all of this, and better):
 *   gzip_by_hand IN OUT.gz
 * Per block: the match finder turns bytes into LZ77 pairs (and runs the
 * CRC-32), SetPairs records them, the mode selector picks fixed or dynamic
 * codes, and the block coder writes the bits; data without matches goes into
 * stored blocks. The encoder's own trailer (CRC-32 and length, least
 * significant byte first) is exactly gzip's. */
#include <qomdc.h>
#include <stdio.h>
#include <stdlib.h>

#define PIECE 60000 /* input per block: a stored block holds at most 65535 bytes */

static uint8_t out[1 << 17];

/* Writes what the coder put into out and resets the room. */
static void drain(FILE* f, uint8_t** dst, int32_t* room) {
    fwrite(out, 1, (size_t)(*dst - out), f);
    *dst = out;
    *room = (int32_t)sizeof out;
}

int main(int argc, char** argv) {
    if (argc != 3) return fprintf(stderr, "usage: %s IN OUT.gz\n", argv[0]), 2;
    FILE *in = fopen(argv[1], "rb"), *f = fopen(argv[2], "wb");
    if (!in || !f) return perror("open"), 1;
    /* RFC 1952 header: magic, CM 8 (deflate), no flags, no time, XFL 2, OS 3. */
    static const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    fwrite(header, 1, sizeof header, f);

    LZ77EncoderState* st = NULL;
    if (qomsEncodeLZ77InitAlloc_8u(LZ77LevelLazy, LZ77ChecksumCRC32, &st) != qomStatusOk) return 1;
    LZ77Pair* pairs;
    int32_t index, length;
    qomsEncodeLZ77GetPairs_8u(&pairs, &index, &length, st); /* the state's own 65536 pairs */

    static uint8_t piece[PIECE];
    uint8_t* dst = out;
    int32_t room = (int32_t)sizeof out;
    QomStatus s = qomStatusOk;
    int last = 0;
    while (!last) {
        size_t n = fread(piece, 1, PIECE, in);
        last = n < PIECE && feof(in);
        LZ77Flush flush = last ? LZ77FlushFinal : LZ77FlushNone;

        /* 1. Match: bytes to pairs; the history reaches back 32 KiB across pieces. */
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st);
        const uint8_t* src = piece;
        int32_t srcLen = (int32_t)n, pairRoom = length;
        LZ77Pair* p = pairs;
        s = qomsEncodeLZ77_8u(&src, &srcLen, &p, &pairRoom, flush, st);
        int32_t npairs = length - pairRoom;
        qomsEncodeLZ77SetPairs_8u(pairs, npairs, length, st);

        /* 2. Code: the collected pairs become the pending block. */
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st);
        LZ77BlockMode mode;
        qomsEncodeLZ77SelectHuffMode_8u(pairs, npairs, &mode, st);
        int stored = n > 1024 && npairs == (int32_t)n; /* a crude rule: no match at all */
        const LZ77Pair* pp = pairs;
        const uint8_t* raw = piece;
        int32_t rawLen = (int32_t)n;
        do {
            if (room < 1024) drain(f, &dst, &room);
            if (stored)
                s = qomsEncodeLZ77StoredBlock_8u(&raw, &rawLen, &dst, &room, flush, st);
            else if (mode == LZ77BlockFixed)
                s = qomsEncodeLZ77FixedHuff_8u(&pp, &npairs, &dst, &room, flush, st);
            else
                s = qomsEncodeLZ77DynamicHuff_8u(&pp, &npairs, &dst, &room, flush, st);
        } while (s == qomStatusDstFull); /* resumes at any byte */
        if (s != qomStatusOk && s != qomStatusStreamEnd) break;
    }

    /* 3. Trailer: CRC-32 of every byte the match finder took, then the length. */
    if (s == qomStatusOk || s == qomStatusStreamEnd) {
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st);
        do {
            if (room < 16) drain(f, &dst, &room);
            s = qomsEncodeLZ77Flush_8u(&dst, &room, st);
        } while (s == qomStatusDstFull);
    }
    drain(f, &dst, &room);
    qomsLZ77Free_8u(st);
    if (s != qomStatusOk) fprintf(stderr, "stage failed: status %d\n", (int)s);
    return (fclose(f) != 0) | (fclose(in) != 0) | (s != qomStatusOk);
}
