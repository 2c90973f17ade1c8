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
/* Typical use: InitAlloc; per block SetStatus(LZ77PhaseMatch), the match
 * finder into the pairs array, SetPairs, SetStatus(LZ77PhaseCode),
 * SelectHuffMode and the chosen coder until qomStatusOk or StreamEnd; then
 * SetStatus(LZ77PhaseTrailer) and Flush until qomStatusOk. Call
 * SetStatus(LZ77PhaseCode) before every block: a coder writes a block header
 * only then. No call allocates after Init. */

/* *pSize := 599620, the state block size. Null pSize: qomStatusNullPointer. */
QOMDC_API QomStatus qomsEncodeLZ77GetSize_8u(int32_t* pSize);

/* Prepares a caller-allocated block of 599620 bytes (at least 8-byte aligned)
 * for a new stream. An unlisted level acts as LZ77LevelGreedy; the checksum
 * kind is stored as given (an unlisted kind makes Flush fail). */
QOMDC_API QomStatus qomsEncodeLZ77Init_8u(LZ77Level level, LZ77Checksum checksumKind, LZ77EncoderState* pState);

/* As Init on a block from the library's heap, stored in *ppState; release it
 * with qomsLZ77Free_8u. qomStatusNoMemory leaves *ppState unchanged. */
QOMDC_API QomStatus qomsEncodeLZ77InitAlloc_8u(LZ77Level level, LZ77Checksum checksumKind,
                                               LZ77EncoderState** ppState);

/* Prepares the state for a new stream with the same level and checksum kind;
 * the phase and the pair array stay as they are. */
QOMDC_API QomStatus qomsEncodeLZ77Reset_8u(LZ77EncoderState* pState);

/* Stores the phase. LZ77PhaseMatch: pairs index 0, length 65536.
 * LZ77PhaseCode: the collected pairs (index) become the block's length,
 * index 0, the next block coder call writes a block header, and counts left
 * by an earlier SelectHuffMode are discarded. */
QOMDC_API QomStatus qomsEncodeLZ77SetStatus_8u(LZ77Phase phase, LZ77EncoderState* pState);

/* Match finder: takes source bytes into the 32 KiB history, updates the
 * running checksum and writes LZ77Pair tokens (room in pairs). Advances all
 * four in place. qomStatusOk: all bytes taken; qomStatusDstFull: the pair
 * room ran out (also for room 0), the rest stays with the caller.
 * LZ77FlushFull forgets the history at the end of the call. The last 2 bytes
 * (3 at LZ77LevelLazy) of every call become literals, so large calls compress
 * better. Negative lengths: qomStatusBadSize. Streams of any length. */
QOMDC_API QomStatus qomsEncodeLZ77_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppDst, int32_t* pDstLen,
                                      LZ77Flush flush, LZ77EncoderState* pState);

/* Counts the pending block's symbols for the dynamic coder and reports
 * LZ77BlockFixed or LZ77BlockDynamic in *pMode (LZ77BlockFixed for an empty
 * list). Once the block is counted, or outside a pending header, it repeats
 * the block's decision. The counts serve only this block (the next
 * SetStatus(LZ77PhaseCode) discards them), and the dynamic coder must be
 * given the same pairs. Pairs out of range: qomStatusBadSize. */
QOMDC_API QomStatus qomsEncodeLZ77SelectHuffMode_8u(const LZ77Pair* pPairs, int32_t pairsLen, LZ77BlockMode* pMode,
                                                    LZ77EncoderState* pState);

/* Codes pairs as one fixed-Huffman (or dynamic-Huffman) block, resumable at any
 * output byte: call again with the pairs not consumed (possibly none) after
 * qomStatusDstFull. qomStatusOk: block closed; qomStatusStreamEnd: final block
 * closed and padded (LZ77FlushFinal once the match finder took all input).
 * LZ77FlushSync/Full append an empty stored block. A call without pairs only
 * finishes earlier output, except that LZ77FlushFinal on a pending header
 * writes an empty final block. Pairs the block cannot code (literal > 255,
 * length outside 3..258, distance outside 1..32768, or for the dynamic coder a
 * symbol that was not counted for the block): qomStatusBadSize, nothing
 * written. The dynamic coder's first call of a block must get all its pairs. */
QOMDC_API QomStatus qomsEncodeLZ77FixedHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                                               int32_t* pDstLen, LZ77Flush flush, LZ77EncoderState* pState);
QOMDC_API QomStatus qomsEncodeLZ77DynamicHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                                                 int32_t* pDstLen, LZ77Flush flush, LZ77EncoderState* pState);

/* Writes the source (0..65535 bytes) as one stored block after any pending
 * output of earlier blocks (a sync marker included); BFINAL for
 * LZ77FlushFinal. qomStatusDstFull: call again with the rest of the same
 * source; the block takes exactly the LEN bytes it announced. A longer or
 * negative length gives qomStatusBadSize after the header byte; a call with a
 * valid length then continues the block. The checksum and the trailer's byte
 * count cover only bytes the match finder took. */
QOMDC_API QomStatus qomsEncodeLZ77StoredBlock_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                 int32_t* pDstLen, LZ77Flush flush, LZ77EncoderState* pState);

/* Writes the trailer in phase LZ77PhaseTrailer: Adler-32 most significant
 * byte first (4 bytes), or CRC-32 (0 for LZ77ChecksumNone) and the number of
 * bytes taken since Init or Reset modulo 2^32, least significant byte first
 * (8 bytes). qomStatusDstFull whenever the room is used up: call again until
 * qomStatusOk. Other phase or unlisted kind: qomStatusError; negative room:
 * qomStatusBadSize. */
QOMDC_API QomStatus qomsEncodeLZ77Flush_8u(uint8_t** ppDst, int32_t* pDstLen, LZ77EncoderState* pState);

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

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
