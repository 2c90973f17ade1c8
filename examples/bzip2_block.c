/* One bzip2 block through libqomdc's block-sorting stages and back, as a
 * walk-through of the primitives (libqomz adds the bzip2 entropy stage and
 * the stream framing):
 *   bzip2_block FILE      (the first 900 000 bytes form the block)
 * Forward: CRC, run-length stage, in-use table, Burrows-Wheeler transform,
 * dictionary reduction, move-to-front, zero-run symbols. Inverse: the same
 * stages undone in reverse order, checked against the original bytes. */
#include <qomdc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK 900000

int main(int argc, char** argv) {
    if (argc != 2) return fprintf(stderr, "usage: %s FILE\n", argv[0]), 2;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return perror(argv[1]), 1;
    uint8_t *raw = malloc(BLOCK), *rle = malloc(BLOCK + BLOCK / 4 + 8), *bwt, *mtf, *back, *work;
    size_t n = fread(raw, 1, BLOCK - BLOCK / 4, f); /* leaves room for the run-length stage */
    fclose(f);
    if (n == 0) return fprintf(stderr, "empty input\n"), 1;

    uint32_t crc = 0;
    qomsCRC32_BZ2_8u(raw, (int32_t)n, &crc);
    /* Run-length stage: four equal bytes and a count of further copies. */
    RLEState_BZ2* rs;
    qomsEncodeRLEInitAlloc_BZ2_8u(&rs);
    const uint8_t* src = raw;
    int32_t srcLen = (int32_t)n, m = BLOCK + BLOCK / 4;
    qomsEncodeRLE_BZ2_8u(&src, &srcLen, rle, &m, rs);
    int32_t tail = 1;
    qomsEncodeRLEFlush_BZ2_8u(rle + m, &tail, rs);
    m += tail;
    uint8_t inUse[256];
    qomsRLEGetInUseTable_8u(inUse, rs);
    qomsRLEFree_BZ2_8u(rs);

    /* Transform: the last column of the sorted rotations and the origin row. */
    int32_t workSize, invSize, origin, dict;
    qomsBWTFwdGetSize_8u(m, &workSize);
    qomsBWTInvGetSize_8u(m, &invSize);
    work = malloc((size_t)(workSize > invSize ? workSize : invSize));
    bwt = malloc((size_t)m);
    mtf = malloc((size_t)m);
    back = malloc((size_t)m);
    if (qomsBWTFwd_8u(rle, bwt, m, &origin, work) != qomStatusOk) return 1;
    /* Bytes renumbered over the values in use, then move-to-front positions. */
    qomsReduceDictionary_8u_I(inUse, bwt, m, &dict);
    MTFState* mf;
    qomsMTFInitAlloc_8u(&mf);
    qomsMTFFwd_8u(bwt, mtf, m, mf);
    /* Zero runs become RUNA/RUNB symbols; freq counts what an entropy coder sees. */
    uint16_t* syms = malloc(sizeof(uint16_t) * (size_t)m);
    int32_t freq[257] = {0}, nsyms = m;
    src = mtf;
    srcLen = m;
    qomsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, syms, &nsyms, freq);
    printf("%zu bytes -> %d after run-length -> %d symbols over %d values (origin %d, CRC %08x)\n", n, m,
           nsyms, dict + 2, origin, crc);

    /* And back: symbols, positions, dictionary, transform, run-length stage. */
    const uint16_t* sp = syms;
    int32_t spLen = nsyms, len = m;
    qomsDecodeZ1Z2_BZ2_16u8u(&sp, &spLen, mtf, &len);
    qomsMTFInit_8u(mf);
    qomsMTFInv_8u(mtf, bwt, m, mf);
    qomsMTFFree_8u(mf);
    qomsExpandDictionary_8u_I(inUse, bwt, m, dict);
    qomsBWTInv_8u(bwt, back, m, origin, work);
    int32_t outLen = BLOCK;
    src = back;
    srcLen = m;
    qomsDecodeRLE_BZ2_8u(&src, &srcLen, rle, &outLen);
    uint32_t crc2 = 0;
    qomsCRC32_BZ2_8u(rle, outLen, &crc2);
    int ok = (size_t)outLen == n && memcmp(rle, raw, n) == 0 && crc2 == crc;
    printf("inverse stages: %s\n", ok ? "the block comes back" : "MISMATCH");
    free(raw), free(rle), free(bwt), free(mtf), free(back), free(work), free(syms);
    return !ok;
}
