/*
 * qomdc.h - the public C interface of the qomdc data-compression library.
 *
 * Valid C99 and C++. Every export returns a QomStatus (0 success, negative
 * error, positive warning after which the call may be repeated), except
 * qomdcGetLibVersion and the free functions.
 *
 * Conventions shared by every family:
 *  - Pointer arguments are tested first, in parameter order
 *    (qomStatusNullPointer), then lengths (qomStatusBadSize), then the identity
 *    of a specification block, then contents. Argument errors change nothing.
 *  - Streaming calls take the address of the caller's source pointer and
 *    remaining length (and usually the same for the destination) and advance
 *    them by what was consumed and produced, also on warnings. Whatever is
 *    pending (bits, a cut-off match, a run) stays in the state block.
 *  - State blocks are owned by the caller. A block from an InitAlloc function
 *    is released with the family's Free function; a block the caller allocated
 *    for Init is released by the caller and never given to a Free function.
 *  - Any number of threads may call the library at once provided no two calls
 *    use the same state block or overlapping output buffers at the same time.
 */
#ifndef QOMDC_H
#define QOMDC_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QOMDC_BUILDING)
#    define QOMDC_API __declspec(dllexport)
#  else
#    define QOMDC_API
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define QOMDC_API __attribute__((visibility("default")))
#else
#  define QOMDC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

/* Result of every export except qomdcGetLibVersion and the free functions. */
typedef int32_t QomStatus;

enum {
    /* Warning: the final block of a deflate stream was completely written
     * (encoder block coders) or completely read (decoders). */
    qomStatusStreamEnd = 34,
    /* Warning: the destination was filled (or had no room) before the source
     * was used up; call again with more room. The GIT encoder's size query and
     * Init also return it when they raised the given limits to their minimum. */
    qomStatusDstFull = 33,
    /* Warning: the source ended before the operation could complete. */
    qomStatusSrcEmpty = 32,
    qomStatusOk = 0,
    /* The operation is not possible in the present state or on this data. */
    qomStatusError = -2,
    /* A value argument is unusable (VLC tuple sizes, VLC entries over 32 bits). */
    qomStatusBadArgument = -5,
    /* A length or size is out of range, or deflate data that cannot be valid. */
    qomStatusBadSize = -6,
    /* A required pointer argument is null. */
    qomStatusNullPointer = -8,
    /* An InitAlloc function could not obtain its block from the heap. */
    qomStatusNoMemory = -9,
    /* A VLC call got an unusable input (wrong block kind, bit offset, count). */
    qomStatusVLCError = -127,
    /* A VLC code table cannot be built into decoding tables. */
    qomStatusVLCBadTable = -129,
    /* Huffman frequency table unusable. */
    qomStatusBadFrequencies = -197,
    /* A Huffman code length outside 0..32, or a byte value without a code. */
    qomStatusBadCodeLength = -198,
    /* The Huffman code built from the frequencies needs more than 32 bits. */
    qomStatusCodeTooLong = -199
};

/* ------------------------------------------------------------------------ */
/* Records and enumerations                                                  */
/* ------------------------------------------------------------------------ */

/* One LZ77 token, 4 bytes. distance 0: literalOrLength is a literal byte
 * 0..255; otherwise a match of literalOrLength (3..258) bytes starting
 * distance (1..32768) bytes back, possibly overlapping itself. */
typedef struct LZ77Pair {
    uint16_t literalOrLength;
    uint16_t distance;
} LZ77Pair;

/* A caller's variable-length code: the low `length` bits of `code` (most
 * significant first) stand for `value`. 12 bytes. */
typedef struct VLCCodeEntry {
    int32_t value;
    int32_t code;
    int32_t length;
} VLCCodeEntry;

/* Constant build description returned by qomdcGetLibVersion. */
typedef struct LibraryVersion {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t buildMajor;
    int32_t buildMinor;
    char targetCode[4];
    const char* libraryName;
    const char* versionText;
    const char* buildDate;
} LibraryVersion;

/* Match-finder level; any other value behaves as LZ77LevelGreedy. */
typedef int32_t LZ77Level;
enum {
    LZ77LevelSingleProbe = 0, /* one hash probe per position, greedy */
    LZ77LevelGreedy = 1,      /* hash chains, up to 16 candidates, greedy */
    LZ77LevelLazy = 2         /* hash chains, up to 512 candidates, lazy */
};

/* Running checksum of the deflate encoder and the trailer it writes. */
typedef int32_t LZ77Checksum;
enum {
    LZ77ChecksumNone = 0,    /* 8-byte trailer with a checksum word of 0 */
    LZ77ChecksumAdler32 = 1, /* 4-byte Adler-32, most significant byte first */
    LZ77ChecksumCRC32 = 2    /* CRC-32 then byte count, least significant first */
};

/* Flush kind of the match finder and the block coders; other values: none. */
typedef int32_t LZ77Flush;
enum {
    LZ77FlushNone = 0,
    LZ77FlushSync = 1,  /* close the block and append an empty stored block */
    LZ77FlushFull = 2,  /* as sync; the match finder also forgets its history */
    LZ77FlushFinal = 3  /* mark the block final and pad the last byte */
};

/* Block coding chosen by the encoder or read from a block header. */
typedef int32_t LZ77BlockMode;
enum {
    LZ77BlockFixed = 0,   /* BTYPE 01 */
    LZ77BlockDynamic = 1, /* BTYPE 10 */
    LZ77BlockStored = 2   /* BTYPE 00 */
};

/* The caller-maintained phase of an LZ77 state. */
typedef int32_t LZ77Phase;
enum {
    LZ77PhaseStart = 0,
    LZ77PhaseMatch = 1,
    LZ77PhaseCode = 2,
    LZ77PhaseTrailer = 3
};

/* Rank adaptation of the GIT coder. */
typedef int32_t GITStrategy;
enum {
    GITStrategyDefault = 0,
    GITStrategyToFront = 1,
    GITStrategyToBack = 2,
    GITStrategyFixed = 3
};

/* State blocks: opaque, owned by the caller. */
typedef struct LZ77EncoderState LZ77EncoderState;
typedef struct LZ77DecoderState LZ77DecoderState;
typedef struct LZSSState LZSSState;
typedef struct RLEState_BZ2 RLEState_BZ2;
typedef struct MTFState MTFState;
typedef struct HuffEncodeState HuffEncodeState;
typedef struct HuffDecodeState HuffDecodeState;
typedef struct GITEncodeState GITEncodeState;
typedef struct GITDecodeState GITDecodeState;
typedef struct VLCEncodeSpec VLCEncodeSpec;
typedef struct VLCDecodeSpec VLCDecodeSpec;
typedef struct VLCDecodeUTupleSpec VLCDecodeUTupleSpec;

/* ------------------------------------------------------------------------ */
/* Library frame                                                             */
/* ------------------------------------------------------------------------ */

/* The constant version record of this build; never null, never to be freed. */
QOMDC_API const LibraryVersion* qomdcGetLibVersion(void);

/* One release function under six names: releases a block returned by any
 * InitAlloc of the LZ77, LZSS, RLE_BZ2, MTF, Huffman or GIT families (any
 * name releases any of them). Null is ignored. Never pass a block the caller
 * allocated itself for Init. */
QOMDC_API void qomsRLEFree_BZ2_8u(void* pState);
QOMDC_API void qomsGITFree_8u(void* pState);
QOMDC_API void qomsHuffFree_8u(void* pState);
QOMDC_API void qomsLZ77Free_8u(void* pState);
QOMDC_API void qomsLZSSFree_8u(void* pState);
QOMDC_API void qomsMTFFree_8u(void* pState);

/* ------------------------------------------------------------------------ */
/* Checksums                                                                 */
/* ------------------------------------------------------------------------ */

/* Adler-32 (RFC 1950). *pAdler is the running value (start from 1), updated
 * over src[0..len). Null pAdler: qomStatusNullPointer. Null src: sets *pAdler
 * to 0 and returns qomStatusBadSize. len <= 0: value unchanged, qomStatusOk. */
QOMDC_API QomStatus qomsAdler32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pAdler);

/* CRC-32 (reflected, polynomial 0x04C11DB7, as zlib and gzip). *pCRC is the
 * finished running CRC (start from 0). Null pointer: qomStatusNullPointer;
 * len <= 0: qomStatusBadSize; in both cases *pCRC is untouched. */
QOMDC_API QomStatus qomsCRC32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC);

/* The bzip2 CRC-32 (polynomial 0x04C11DB7, most significant bit first).
 * Arguments and statuses as qomsCRC32_8u; start from 0. */
QOMDC_API QomStatus qomsCRC32_BZ2_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC);

/* ------------------------------------------------------------------------ */
/* Deflate encoder                                                           */
/* ------------------------------------------------------------------------ */
/* Shared by encoder and decoder states (one implementation, two names). */

/* *pPhase := the state's phase. Null pPhase or pState: qomStatusNullPointer. */
QOMDC_API QomStatus qomsEncodeLZ77GetStatus_8u(LZ77Phase* pPhase, LZ77EncoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77GetStatus_8u(LZ77Phase* pPhase, LZ77DecoderState* pState);

/* Reads the pair array, index and length of the state's header. Checks pState,
 * ppPairs, pPairsIndex, pPairsLength in that order (qomStatusNullPointer,
 * nothing written). After Init: the state's own 65536-entry array, 0, 65536. */
QOMDC_API QomStatus qomsEncodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex,
                                              int32_t* pPairsLength, LZ77EncoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex,
                                              int32_t* pPairsLength, LZ77DecoderState* pState);

/* Stores the three values into the header unchanged (no range test); the
 * state never frees a caller's array. Null pState or pPairs: NullPointer. */
QOMDC_API QomStatus qomsEncodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex,
                                              int32_t pairsLength, LZ77EncoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex,
                                              int32_t pairsLength, LZ77DecoderState* pState);

/* @family lz77-encode: declarations below this line */

/* @end lz77-encode */

/* ------------------------------------------------------------------------ */
/* Deflate decoder                                                           */
/* ------------------------------------------------------------------------ */
/* @family lz77-decode: declarations below this line */

/* @end lz77-decode */

/* ------------------------------------------------------------------------ */
/* Block-sorting chain: run-length, transforms, move-to-front, zero runs     */
/* ------------------------------------------------------------------------ */
/* @family blocksort: declarations below this line */

/* @end blocksort */

/* ------------------------------------------------------------------------ */
/* Byte Huffman coder, packed length tables, generic run-length code         */
/* ------------------------------------------------------------------------ */
/* @family huffman: declarations below this line */

/* @end huffman */

/* ------------------------------------------------------------------------ */
/* GIT coding                                                                */
/* ------------------------------------------------------------------------ */
/* @family git: declarations below this line */

/* @end git */

/* ------------------------------------------------------------------------ */
/* LZSS coding                                                               */
/* ------------------------------------------------------------------------ */
/* @family lzss: declarations below this line */

/* @end lzss */

/* ------------------------------------------------------------------------ */
/* Variable-length codes                                                     */
/* ------------------------------------------------------------------------ */
/* @family vlc: declarations below this line */

/* Variable-length codes of signed 16-bit values, built from a caller's table
 * of VLCCodeEntry records. Bit positions are a byte pointer plus a bit offset
 * 0..7 counted from the most significant bit; codes run most significant bit
 * first. Counts and bit offsets out of range, and blocks not initialised for
 * the direction (kind tag), give qomStatusVLCError. An entry whose length is
 * outside 1..32 stands for no code: no table holds a code for it (it still
 * counts for the encoder's value range, and a length above 32 still makes a
 * decoder table invalid, see below). */

/* Encoder block size: 64 + 4 x (d + 2^k) bytes, d = largest minus smallest
 * value + 1, 2^k > d. Null table or pSize: qomStatusNullPointer; fewer than 1
 * entry: qomStatusVLCError; a value range whose size does not fit a signed
 * 32-bit count: qomStatusBadSize. */
QOMDC_API QomStatus qomsVLCEncodeGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                             int32_t* pSize);
/* Builds an encoder block in caller memory of the reported size (any
 * alignment). When a value occurs twice, its first usable entry wins.
 * Statuses as GetSize. Free it with qomsVLCEncodeFree_32s only to invalidate. */
QOMDC_API QomStatus qomsVLCEncodeInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                          VLCEncodeSpec* pVLCSpec);
/* As Init on a block from the library's heap, returned through ppVLCSpec and
 * released with qomsVLCEncodeFree_32s; qomStatusNoMemory when none. */
QOMDC_API QomStatus qomsVLCEncodeInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                               VLCEncodeSpec** ppVLCSpec);
/* Invalidates an encoder block (later calls with it give qomStatusVLCError)
 * and releases it if InitAlloc made it. Null is ignored. */
QOMDC_API void qomsVLCEncodeFree_32s(VLCEncodeSpec* pVLCSpec);

/* Writes the codes of srcLen values at (*ppDst, *pDstBitsOffset) and advances
 * both to the bit after the last code. The destination is handled in aligned
 * 4-byte groups: it must be writable up to the end of the group holding the
 * last code bit, where the bits after the code are set to 1. Only the start
 * byte's bits before the offset are read and kept; bytes before the start
 * byte are never touched. Null pSrc, pVLCSpec, ppDst, *ppDst or
 * pDstBitsOffset: qomStatusNullPointer; srcLen < 1, offset outside 0..7,
 * wrong block: qomStatusVLCError. A value outside the table's range or
 * without a code also gives qomStatusVLCError: nothing is written for it and
 * *ppDst and *pDstBitsOffset keep their values, while the codes of the values
 * before it may already be in the destination. */
QOMDC_API QomStatus qomsVLCEncodeBlock_16s1u(const int16_t* pSrc, int32_t srcLen, uint8_t** ppDst,
                                             int32_t* pDstBitsOffset, const VLCEncodeSpec* pVLCSpec);
/* EncodeBlock for one value. */
QOMDC_API QomStatus qomsVLCEncodeOne_16s1u(int16_t src, uint8_t** ppDst, int32_t* pDstBitsOffset,
                                           const VLCEncodeSpec* pVLCSpec);
/* *pCountBits := the bits EncodeBlock writes for the same values. Null
 * pointers: qomStatusNullPointer; srcLen < 1, wrong block, a value without a
 * code, or a total above 2^31 - 1: qomStatusVLCError, *pCountBits untouched. */
QOMDC_API QomStatus qomsVLCCountBits_16s32s(const int16_t* pSrc, int32_t srcLen, int32_t* pCountBits,
                                            const VLCEncodeSpec* pVLCSpec);

/* Decoder block size for a prefix code and a list of sub-table sizes (bits
 * per lookup level; the sizes are used until they reach the longest code,
 * the last one cut to fit). Null pointers: qomStatusNullPointer; longest code
 * outside 1..32 (or no entries), a size < 1 before the longest code is
 * reached, too few sizes: qomStatusVLCBadTable; values too wide for 32-bit
 * entries: qomStatusBadArgument; a block size that does not fit a signed
 * 32-bit count: qomStatusBadSize. */
QOMDC_API QomStatus qomsVLCDecodeGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                             const int32_t* pSubTablesSizes, int32_t numSubTables,
                                             int32_t* pSize);
/* Builds a decoder block in caller memory of the reported size (any
 * alignment). Statuses as GetSize, plus qomStatusVLCBadTable when a code runs
 * through a slot that ends a shorter code (or, for tables that are not prefix
 * codes, needs more sub-tables than the size provides for); the block is then
 * marked invalid and decoding with it gives qomStatusVLCError. */
QOMDC_API QomStatus qomsVLCDecodeInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                          const int32_t* pSubTablesSizes, int32_t numSubTables,
                                          VLCDecodeSpec* pVLCSpec);
/* As Init on a block from the library's heap (qomStatusNoMemory when none).
 * The block is returned through ppVLCSpec before the build, so after
 * qomStatusVLCBadTable it is still there to release with qomsVLCDecodeFree_32s. */
QOMDC_API QomStatus qomsVLCDecodeInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                               const int32_t* pSubTablesSizes, int32_t numSubTables,
                                               VLCDecodeSpec** ppVLCSpec);
/* Invalidates a decoder block and releases it if InitAlloc made it; null is
 * ignored. The same function as qomsVLCDecodeUTupleFree_32s. */
QOMDC_API void qomsVLCDecodeFree_32s(VLCDecodeSpec* pVLCSpec);

/* Decodes dstLen values (none when dstLen < 1) from (*ppSrc, *pSrcBitsOffset)
 * and advances both past the codes read. The stream must be readable up to 8
 * bytes past the byte holding the last bit consumed; bytes before *ppSrc are
 * never read. A bit pattern that begins no code decodes as 0 and consumes the
 * bits of the lookup levels it went through. Null ppSrc, pSrcBitsOffset,
 * pDst, pVLCSpec or *ppSrc: qomStatusNullPointer; offset outside 0..7 or a
 * block not initialised for decoding: qomStatusVLCError. */
QOMDC_API QomStatus qomsVLCDecodeBlock_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                             int32_t dstLen, const VLCDecodeSpec* pVLCSpec);
/* DecodeBlock for one value. */
QOMDC_API QomStatus qomsVLCDecodeOne_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                           const VLCDecodeSpec* pVLCSpec);

/* Unsigned-tuple decoder: each code's value packs numElements unsigned
 * elements of numValueBits bits (element 0 highest); in the stream every
 * non-zero element is followed, after the code, by a sign bit (1: negative).
 * Size 100 + E x W / 8. Null pointers: qomStatusNullPointer; numElements or
 * numValueBits below 1: qomStatusBadArgument (before the table is checked);
 * then the statuses of qomsVLCDecodeGetSize_32s, where qomStatusBadArgument
 * also stands for longest code + numElements above 32 bits. */
QOMDC_API QomStatus qomsVLCDecodeUTupleGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                   const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                   int32_t numElements, int32_t numValueBits,
                                                   int32_t* pSize);
/* As qomsVLCDecodeInit_32s for a tuple block. */
QOMDC_API QomStatus qomsVLCDecodeUTupleInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                int32_t numElements, int32_t numValueBits,
                                                VLCDecodeUTupleSpec* pVLCSpec);
/* As qomsVLCDecodeInitAlloc_32s for a tuple block. */
QOMDC_API QomStatus qomsVLCDecodeUTupleInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                     const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                     int32_t numElements, int32_t numValueBits,
                                                     VLCDecodeUTupleSpec** ppVLCSpec);
/* The same function as qomsVLCDecodeFree_32s. */
QOMDC_API void qomsVLCDecodeUTupleFree_32s(VLCDecodeUTupleSpec* pVLCSpec);

/* Decodes dstLen / numElements whole tuples into pDst (the remainder is left
 * untouched; nothing when dstLen < 1); position, stream reach, a pattern that
 * begins no code (a tuple of zeros) and statuses as qomsVLCDecodeBlock_1u16s.
 * A plain decoder block gives qomStatusVLCError here. */
QOMDC_API QomStatus qomsVLCDecodeUTupleBlock_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                                   int32_t dstLen, const VLCDecodeUTupleSpec* pVLCSpec);
/* Decodes one tuple (numElements values) into pDst. */
QOMDC_API QomStatus qomsVLCDecodeUTupleOne_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                                 const VLCDecodeUTupleSpec* pVLCSpec);

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
