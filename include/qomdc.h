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
/* One call codes one block: each byte's recurrence intervals go, with an
 * adaptive Golomb-Rice code, into one of 256 streams (stream i for byte
 * 255 - i); the block is the streams in order, each preceded by its length as
 * 4 big-endian bytes. The decoder must be given the encoder's strategy:
 * GITStrategyDefault (= ToFront), ToFront and ToBack prime every stream with
 * its byte value and adapt the rank order, Fixed keeps it; any other value
 * primes with fixed ranks. State blocks may have any alignment. */

/* Size of a GITEncodeState for blocks up to maxSrcLen bytes coded into at most
 * maxDstLen bytes. Null pSize: qomStatusNullPointer; a limit <= 0, or limits
 * whose state would exceed INT32_MAX bytes: qomStatusBadSize. A maxSrcLen
 * below 4096 is raised to 4096 with maxDstLen set to 8192, reported by the
 * warning qomStatusDstFull (33); else qomStatusOk. */
QOMDC_API QomStatus qomsEncodeGITGetSize_8u(int32_t maxSrcLen, int32_t maxDstLen, int32_t* pSize);
/* Prepares a caller block of the size above for the same limits; statuses as
 * the size query (33 when the limits were raised). */
QOMDC_API QomStatus qomsEncodeGITInit_8u(int32_t maxSrcLen, int32_t maxDstLen, GITEncodeState* pState);
/* Allocates and prepares a state; release it with qomsGITFree_8u. Statuses as
 * Init, plus qomStatusNoMemory (then *ppState is set to NULL). */
QOMDC_API QomStatus qomsEncodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                             GITEncodeState** ppState);
/* Codes srcLen bytes (<= 0: an empty block) into pDst, which must hold the
 * state's maxDstLen bytes, and stores the coded length in *pDstLen. Null
 * pointer: qomStatusNullPointer; srcLen above maxSrcLen, a coded block longer
 * than maxDstLen or a stream longer than maxSrcLen: qomStatusBadSize, with
 * pDst and *pDstLen untouched. pDst may be the source. */
QOMDC_API QomStatus qomsEncodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst,
                                    int32_t* pDstLen, GITStrategy strategy, GITEncodeState* pState);

/* Size of a GITDecodeState for blocks whose streams are at most maxLen bytes
 * (the encoder's maxSrcLen serves). Null pSize: qomStatusNullPointer; maxLen
 * <= 0 or a state above INT32_MAX bytes: qomStatusBadSize. */
QOMDC_API QomStatus qomsDecodeGITGetSize_8u(int32_t maxLen, int32_t* pSize);
/* Prepares a caller block for calls producing at most maxDstLen bytes. Null
 * pState: qomStatusNullPointer; maxDstLen <= 0: qomStatusBadSize. Such a state
 * does not know the maxLen it was sized for: its streams are bounded by the
 * source only (they are read in place, never copied into the state). */
QOMDC_API QomStatus qomsDecodeGITInit_8u(int32_t maxDstLen, GITDecodeState* pState);
/* Allocates a state sized for maxLen, stores it (NULL when the heap failed)
 * in *ppState and returns Init's status for it, so qomStatusNullPointer when
 * the allocation failed. Null ppState: qomStatusNullPointer; maxLen or
 * maxDstLen <= 0, or a state above INT32_MAX bytes: qomStatusBadSize, nothing
 * allocated. Blocks with a stream longer than maxLen are then refused.
 * Release with qomsGITFree_8u. */
QOMDC_API QomStatus qomsDecodeGITInitAlloc_8u(int32_t maxLen, int32_t maxDstLen,
                                             GITDecodeState** ppState);
/* Decodes the coded block in pSrc[0..srcLen) (bytes after its last stream
 * are ignored) into pDst, which must hold maxDstLen bytes, and stores the
 * decoded length in *pDstLen. Null pointer: qomStatusNullPointer. A stream
 * table that runs past srcLen, or a stream longer than an InitAlloc state's
 * maxLen: qomStatusBadSize before anything is written. A code no encoder can
 * produce (a value of 2^30 or more) or more than maxDstLen decoded bytes:
 * qomStatusBadSize, with the bytes decoded so far (at most maxDstLen) left in
 * pDst and *pDstLen untouched. Never reads outside the source or the state. */
QOMDC_API QomStatus qomsDecodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst,
                                    int32_t* pDstLen, GITStrategy strategy, GITDecodeState* pState);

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

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
