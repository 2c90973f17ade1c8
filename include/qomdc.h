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

/* A block-sorting compressor runs, per block: qomsCRC32_BZ2_8u over the
 * block, the run-length encoder and its flush, qomsRLEGetInUseTable_8u, the
 * forward transform, qomsReduceDictionary_8u_I, qomsMTFFwd_8u and
 * qomsEncodeZ1Z2_BZ2_8u16u, then an entropy coder. Decompression runs the
 * inverses in reverse order. The formats are those of the bzip2 format. */

/* -- Run-length stage: four equal bytes are followed by a count byte 0..255
 * of further copies. RLEState_BZ2 is 264 bytes. */

/* *pSize := 264. Null pSize: qomStatusNullPointer. */
QOMDC_API QomStatus qomsRLEGetSize_BZ2_8u(int32_t* pSize);
/* Starts a block: clears the in-use table, forgets the last byte. */
QOMDC_API QomStatus qomsEncodeRLEInit_BZ2_8u(RLEState_BZ2* pState);
/* Allocates and initialises a state (release with qomsRLEFree_BZ2_8u). When
 * the heap is exhausted *ppState is null and qomStatusNullPointer returned. */
QOMDC_API QomStatus qomsEncodeRLEInitAlloc_BZ2_8u(RLEState_BZ2** ppState);
/* Encodes from *ppSrc (*pSrcLen bytes) into pDst (capacity *pDstLen). Checks
 * ppSrc, pDst, pSrcLen, pDstLen, *ppSrc, pState (qomStatusNullPointer), then
 * *pSrcLen <= 0 and *pDstLen <= 0 (qomStatusBadSize). Advances *ppSrc and
 * *pSrcLen, sets *pDstLen to the bytes written; qomStatusDstFull when source
 * remains. An open run stays in the state, so any split of a block gives
 * the bytes of one call. */
QOMDC_API QomStatus qomsEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                         int32_t* pDstLen, RLEState_BZ2* pState);
/* Ends a block: writes the count byte of an open run of four or more (one
 * byte, *pDstLen := 1) or nothing (*pDstLen := 0). *pDstLen must be > 0. A
 * new block needs a new Init. */
QOMDC_API QomStatus qomsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen, RLEState_BZ2* pState);
/* Stateless decoder. Null checks as the encoder (without a state), then
 * *pDstLen <= 0 and *pSrcLen < 0 (qomStatusBadSize); an empty source gives
 * *pDstLen := 0 and qomStatusOk. qomStatusDstFull when the destination cannot
 * hold the rest: the call then consumes and reports only input that ends
 * where decoding can restart (never inside a run), so calling again with the
 * remaining source continues exactly; a destination of 259 bytes or more
 * always makes progress. */
QOMDC_API QomStatus qomsDecodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                         int32_t* pDstLen);

/* -- Burrows-Wheeler transform over cyclic rotations (no sentinel, as in
 * bzip2). The primary index is the row of rotation 0; for a periodic block
 * it is the first row of the group of rotations equal to the block, so the
 * result is the same for every sort path and both transform variants. */

/* *pBufferSize := 6*length + 4128. Null: qomStatusNullPointer; length <= 0
 * or a size beyond the signed 32-bit range: qomStatusBadSize. */
QOMDC_API QomStatus qomsBWTFwdGetSize_8u(int32_t length, int32_t* pBufferSize);
/* Writes the last column of the sorted rotations of pSrc[0..length) to pDst
 * (not overlapping pSrc or pBuffer) and the primary index. Checks pSrc,
 * pDst, pPrimaryIndex, pBuffer, then length <= 0. Worst-case time is
 * O(n log^2 n): highly repetitive blocks switch to a bounded sort. */
QOMDC_API QomStatus qomsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                  int32_t* pPrimaryIndex, uint8_t* pBuffer);
/* *pBufferSize := 4*length + 1024 (length is not tested, except that a size
 * beyond the signed 32-bit range gives qomStatusBadSize). */
QOMDC_API QomStatus qomsBWTInvGetSize_8u(int32_t length, int32_t* pBufferSize);
/* Rebuilds the block from its last column. length < 2 behaves as a checked
 * byte copy (null pSrc/pDst: qomStatusNullPointer, length <= 0:
 * qomStatusBadSize; index and buffer unused). Otherwise checks pSrc, pDst,
 * pBuffer, then a primary index outside 0..length-1 (qomStatusBadSize). Any
 * column and index in range is memory-safe. */
QOMDC_API QomStatus qomsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                  int32_t primaryIndex, uint8_t* pBuffer);

/* Small-block variant, length 1..32768 (else qomStatusBadSize), same output
 * as the general transform. One size query, 4*length + 2080, serves both
 * directions (the inverse uses 2*length + 512 of it). */
QOMDC_API QomStatus qomsBWTGetSize_SmallBlock_8u(int32_t length, int32_t* pBufferSize);
QOMDC_API QomStatus qomsBWTFwd_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                             int32_t* pPrimaryIndex, uint8_t* pBuffer);
/* As qomsBWTInv_8u; for length >= 2 also length > 32768 gives qomStatusBadSize. */
QOMDC_API QomStatus qomsBWTInv_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                             int32_t primaryIndex, uint8_t* pBuffer);

/* -- Move-to-front over all 256 byte values. MTFState is 256 bytes; encoder
 * and decoder each keep their own, started with Init per block. */

/* *pSize := 256. */
QOMDC_API QomStatus qomsMTFGetSize_8u(int32_t* pSize);
/* Resets the recency list to the identity. */
QOMDC_API QomStatus qomsMTFInit_8u(MTFState* pState);
/* Allocates and initialises a state (release with qomsMTFFree_8u); heap
 * exhausted: *ppState := null, qomStatusNoMemory. */
QOMDC_API QomStatus qomsMTFInitAlloc_8u(MTFState** ppState);
/* Replaces each byte by its list position and moves it to the front; the
 * list carries over to the next call. Checks pSrc, pDst, pState, then
 * length <= 0. pDst may equal pSrc. */
QOMDC_API QomStatus qomsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, MTFState* pState);
/* Inverse: positions back to bytes. Arguments as qomsMTFFwd_8u. */
QOMDC_API QomStatus qomsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, MTFState* pState);

/* -- In-use table and dictionary reduction (the bzip2 symbol map). */

/* Copies the 256-entry in-use table of an RLE state (values written since
 * Init, count bytes included); the state is not changed. */
QOMDC_API QomStatus qomsRLEGetInUseTable_8u(uint8_t* pInUse, const RLEState_BZ2* pState);
/* Renumbers the block in place: byte b becomes the number of in-use values
 * below b; *pSizeDictionary := number of in-use values (non-zero entries).
 * Checks pInUse, pSrcDst, pSizeDictionary, then length <= 0. A block byte
 * whose value is not in use gives qomStatusError with nothing written. */
QOMDC_API QomStatus qomsReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t length,
                                              int32_t* pSizeDictionary);
/* Inverse: index j becomes the j-th smallest in-use value. Checks pInUse,
 * pSrcDst, then length <= 0 or sizeDictionary <= 0, sizeDictionary above 256
 * or above the number of in-use values (all qomStatusBadSize), then an index
 * at or above sizeDictionary in the block (qomStatusError); nothing is
 * written on any of these. */
QOMDC_API QomStatus qomsExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t length,
                                              int32_t sizeDictionary);

/* -- Zero-run coding into the bzip2 symbols: RUNA = 0, RUNB = 1 (a zero run
 * in bijective base 2, least significant digit first), byte c >= 1 as c + 1.
 * No end-of-block symbol is written or expected. */

/* Encodes bytes into 16-bit symbols; pFreq (257 counters) is incremented for
 * every symbol written and never cleared. Checks ppSrc, pDst, pSrcLen,
 * pDstLen, *ppSrc, pFreq, then *pSrcLen <= 0 and *pDstLen <= 0. Advances
 * *ppSrc and *pSrcLen, sets *pDstLen to the symbols written; qomStatusDstFull
 * when source remains. A run cut by the end of the destination is coded as a
 * complete run, so each call's output must be decoded on its own. */
QOMDC_API QomStatus qomsEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst,
                                             int32_t* pDstLen, int32_t* pFreq);
/* Decodes symbols into bytes. Checks as the encoder (without pFreq). Stops
 * with qomStatusDstFull before a run or byte that does not fit (a run is
 * never split), qomStatusOk when every symbol was decoded. A symbol above
 * 256 stops the call there with qomStatusError; pointers and lengths then
 * describe the symbols decoded before it. */
QOMDC_API QomStatus qomsDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                             int32_t* pDstLen);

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

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
