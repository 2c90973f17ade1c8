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
 *    of a VLC table block, then contents. Argument errors change nothing.
 *  - Streaming calls take the address of the caller's source pointer and
 *    remaining length (and usually the same for the destination) and advance
 *    them by what was consumed and produced, also on warnings. Whatever is
 *    pending (bits, a cut-off match, a run) stays in the state block.
 *  - State blocks are owned by the caller. A block from an InitAlloc function
 *    is released with the family's Free function; a block the caller allocated
 *    for Init is released by the caller and never given to a Free function.
 *  - Any number of threads may call the library at once provided no two calls
 *    use the same state block or overlapping output buffers at the same time.
 *  - Results never depend on the processor. Where it has them, faster
 *    instruction-set variants are chosen once per process; the environment
 *    variable QOMDC_CPU, read at that time, limits them: unset, empty or
 *    "native" allows all; "avx2" allows none that needs AVX-512; "portable",
 *    and any other value, allows none, so only the portable code runs.
 */
#ifndef QOMDC_H
#define QOMDC_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QOMDC_BUILDING)
#define QOMDC_API __declspec(dllexport)
#else
#define QOMDC_API
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QOMDC_API __attribute__((visibility("default")))
#else
#define QOMDC_API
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
    LZ77FlushSync = 1, /* close the block and append an empty stored block */
    LZ77FlushFull = 2, /* as sync; the match finder also forgets its history */
    LZ77FlushFinal = 3 /* mark the block final and pad the last byte */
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

/* The constant version record of this build (5.1, build 133.174, target "a6",
 * "qomdca6-5.1.dll", "5.1.1", "May 30 2006"); the same address on every call,
 * never null, never to be modified or freed. Any thread, any time. */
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

/* The three checksums take any source alignment and give the same values on
 * every processor (CPU-specific paths are chosen once, at first use). Each
 * running value is the finished checksum of everything fed so far, so feeding
 * a buffer in one call or in consecutive pieces gives the same result. */

/* Adler-32 (RFC 1950). *pAdler is the running value (start from 1), updated
 * over pSrc[0..len). Null pAdler: qomStatusNullPointer, nothing written. Null
 * pSrc: sets *pAdler to 0 and returns qomStatusBadSize. len <= 0: value
 * unchanged, qomStatusOk. */
QOMDC_API QomStatus qomsAdler32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pAdler);

/* CRC-32 (reflected, polynomial 0x04C11DB7, as zlib and gzip). *pCRC is the
 * finished running CRC (start from 0). Null pSrc or pCRC:
 * qomStatusNullPointer; len <= 0: qomStatusBadSize (so an empty piece is an
 * error, not a no-op); in both cases *pCRC is untouched. */
QOMDC_API QomStatus qomsCRC32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pCRC);

/* The bzip2 CRC-32 (polynomial 0x04C11DB7, most significant bit first, the
 * CRC of one bzip2 block; combining block CRCs is the caller's business).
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
QOMDC_API QomStatus qomsEncodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex, int32_t* pPairsLength,
                                              LZ77EncoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex, int32_t* pPairsLength,
                                              LZ77DecoderState* pState);

/* Stores the three values into the header unchanged (no range test); the
 * state never frees a caller's array. Null pState or pPairs: NullPointer. */
QOMDC_API QomStatus qomsEncodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex, int32_t pairsLength,
                                              LZ77EncoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex, int32_t pairsLength,
                                              LZ77DecoderState* pState);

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
QOMDC_API QomStatus qomsEncodeLZ77Init_8u(LZ77Level level, LZ77Checksum checksumKind,
                                          LZ77EncoderState* pState);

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
QOMDC_API QomStatus qomsEncodeLZ77_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppDst,
                                      int32_t* pDstLen, LZ77Flush flush, LZ77EncoderState* pState);

/* Counts the pending block's symbols for the dynamic coder and reports
 * LZ77BlockFixed or LZ77BlockDynamic in *pMode (LZ77BlockFixed for an empty
 * list). Once the block is counted, or outside a pending header, it repeats
 * the block's decision. The counts serve only this block (the next
 * SetStatus(LZ77PhaseCode) discards them), and the dynamic coder must be
 * given the same pairs. Pairs out of range: qomStatusBadSize. */
QOMDC_API QomStatus qomsEncodeLZ77SelectHuffMode_8u(const LZ77Pair* pPairs, int32_t pairsLen,
                                                    LZ77BlockMode* pMode, LZ77EncoderState* pState);

/* Codes pairs as one fixed-Huffman (or dynamic-Huffman) block, resumable at any
 * output byte: call again with the pairs not consumed (possibly none) after
 * qomStatusDstFull. qomStatusOk: block closed; qomStatusStreamEnd: final block
 * closed and padded (LZ77FlushFinal once the match finder took all input).
 * LZ77FlushSync/Full append an empty stored block. A call without pairs only
 * finishes earlier output, except that LZ77FlushFinal on a pending header
 * writes an empty final block. Pairs the block cannot code (literal > 255,
 * length outside 3..258, distance outside 1..32768, or for the dynamic coder a
 * symbol that was not counted for the block): the call that reaches one
 * returns qomStatusBadSize with the pointers, lengths and pending output as
 * they were (the room past *ppDst may then hold scratch bytes); the dynamic
 * coder's first call of a block checks the range of all the pairs it gets.
 * The dynamic coder's first call of a block must get all its pairs. */
QOMDC_API QomStatus qomsEncodeLZ77FixedHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                                               int32_t* pDstLen, LZ77Flush flush, LZ77EncoderState* pState);
QOMDC_API QomStatus qomsEncodeLZ77DynamicHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                 uint8_t** ppDst, int32_t* pDstLen, LZ77Flush flush,
                                                 LZ77EncoderState* pState);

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

/*
 * Resumable RFC 1951 decoder, one block at a time, on one LZ77DecoderState
 * (335008 bytes, caller-owned). Two routes: pairs route (GetBlockType,
 * StoredBlock, FixedHuff/DynamicHuff to LZ77Pair tokens, then qomsDecodeLZ77_8u
 * to bytes) and direct route (GetBlockType, StoredBlock, FixedHuffFull/
 * DynamicHuffFull straight to bytes). Both keep the same history window, in
 * which stored blocks take part too. No stream header, trailer or checksum is
 * read. Streaming calls advance *ppSrc, *pSrcLen, *ppDst and *pDstLen (or the
 * pair pointer and count) over what they took and wrote, also on warnings:
 * qomStatusSrcEmpty asks for more source (every byte given was taken),
 * qomStatusDstFull for more room, qomStatusOk ends a block, qomStatusStreamEnd
 * ends the final block. qomStatusBadSize reports data that cannot be valid
 * (LEN/NLEN mismatch, invalid code description or code, a copy reaching before
 * the start of the stream); qomStatusError a block of another kind than the
 * call handles, at a boundary or in the middle of a block (nothing changes but
 * the header bits read, which stay held for GetBlockType). After an error,
 * Reset before the next stream. A null *ppSrc, *ppDst or pair pointer with a
 * positive count is qomStatusNullPointer. Each call writes one contiguous
 * output area and may use all of its room as scratch (wide copies, a copy of
 * the history in front of the output): bytes past those reported are
 * undefined. Earlier calls' output is never read again.
 *
 * Source give-back: at qomStatusStreamEnd *ppSrc stands on the first byte
 * after the deflate data. The decoders hand whole read-ahead bytes back at the
 * end of every call that is not qomStatusSrcEmpty, so only the bits of an
 * unfinished code (or a sync marker found by the scan) are carried into the
 * next call; the give-back never moves *ppSrc before the start of the current
 * call's area. Should bytes after the end of the data have been taken by an
 * earlier call (possible only when decoding goes on from the bits of a found
 * marker), they are dropped and *ppSrc stays at the start of the current area.
 */

/* *pSize := 335008. Null pSize: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77GetSize_8u(int32_t* pSize);

/* Prepares a caller-allocated state of at least 335008 bytes for a stream;
 * checksumKind is stored only. Null pState: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77Init_8u(LZ77Checksum checksumKind, LZ77DecoderState* pState);

/* Allocates and initialises a state; release it with qomsLZ77Free_8u. Null
 * ppState: qomStatusNullPointer; no memory: qomStatusNoMemory, *ppState kept. */
QOMDC_API QomStatus qomsDecodeLZ77InitAlloc_8u(LZ77Checksum checksumKind, LZ77DecoderState** ppState);

/* Prepares the state for a new stream: the history is emptied (no copy of the
 * next stream can reach the previous one's bytes), any pending copy dropped,
 * phase 0, pairs index 0 and length 65536; checksumKind and the pair array
 * pointer stay. Null pState: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77Reset_8u(LZ77DecoderState* pState);

/* Stores phase unchanged, with no side effect. Null pState: NullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77SetStatus_8u(LZ77Phase phase, LZ77DecoderState* pState);

/* Reads the next block header and reports its kind in *pBlockMode; inside a
 * block it reports the current block's kind and reads nothing. It takes one
 * byte, or a 16-bit word from an even address when no bits are held (never
 * more than the block needs). Checks ppSrc, pSrcLen, pBlockMode, pState
 * (NullPointer), *pSrcLen < 0 (BadSize). Results: Ok; SrcEmpty (no bits and
 * no source); Error for the reserved type (nothing changes, the bytes count as
 * not read). */
QOMDC_API QomStatus qomsDecodeLZ77GetBlockType_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                  LZ77BlockMode* pBlockMode, LZ77DecoderState* pState);

/* Copies a stored block (reading its header at a block boundary, then LEN and
 * NLEN) to the output and into the history; resumable at any byte. Checks
 * ppSrc, ppDst, pSrcLen, pDstLen, *ppSrc, *ppDst, pState (NullPointer), then
 * *pDstLen < 0 or *pSrcLen < 0 (BadSize). A zero room still reads the header
 * and LEN/NLEN, so an empty block ends without room. Results: Ok / StreamEnd
 * (block, or final block, done), SrcEmpty, DstFull, Error (not a stored
 * block; the header bits stay held), BadSize (LEN is not ~NLEN). */
QOMDC_API QomStatus qomsDecodeLZ77StoredBlock_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                 int32_t* pDstLen, LZ77DecoderState* pState);

/* Expands pairs into bytes (literal: distance 0; match: literalOrLength bytes
 * from distance back, possibly overlapping, across calls through the history).
 * flush has no effect. Checks ppPairs, ppDst, pState, pPairsLen, pDstLen
 * (NullPointer), *pDstLen < 0 then *pPairsLen < 0 (BadSize). No pairs and no
 * pending copy: Ok at once; no room: DstFull. Results: Ok (all pairs done),
 * StreamEnd (likewise, after the final block's end was decoded), DstFull (room
 * used up; a cut copy continues in the next call), BadSize for a pair no
 * stream can hold: length above 258, distance above 32768 or beyond the bytes
 * produced since Init or Reset (the pair is not taken; the output so far
 * stands). The output of one call must be one contiguous area; bytes of its
 * room past those reported may be overwritten. */
QOMDC_API QomStatus qomsDecodeLZ77_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                                      int32_t* pDstLen, int32_t flush, LZ77DecoderState* pState);

/* Decodes a fixed (BTYPE 01) or dynamic (BTYPE 10) Huffman block into pairs
 * (length 3..258, distance 1..32768; the end of block gives none), reading the
 * header at a block boundary. flush LZ77FlushSync or LZ77FlushFull instead
 * scans for the byte-aligned marker 00 00 FF FF (Ok when found, its 32 bits
 * held; SrcEmpty otherwise) and decodes nothing. Checks ppSrc, ppPairs,
 * pState, pSrcLen, pPairsLen (NullPointer), *pSrcLen < 0 then *pPairsLen < 0
 * (BadSize). What needs no room is read even when the array is full or has no
 * room: a block header, a code description and the end-of-block code, so a
 * room of exactly the block's tokens ends with Ok or StreamEnd; DstFull comes
 * only when a token is next. Pairs of the array past those reported may be
 * overwritten (within its room). Results: Ok, StreamEnd (source given back to
 * the end of the data), DstFull (the array is full), SrcEmpty,
 * Error (another block kind), BadSize (invalid code or code description). */
QOMDC_API QomStatus qomsDecodeLZ77FixedHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs,
                                               int32_t* pPairsLen, LZ77Flush flush, LZ77DecoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77DynamicHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs,
                                                 int32_t* pPairsLen, LZ77Flush flush,
                                                 LZ77DecoderState* pState);

/* Decodes a fixed or dynamic Huffman block straight into bytes; flush has no
 * effect. Checks ppSrc, ppDst, pState, pSrcLen, pDstLen (NullPointer), a
 * negative *pSrcLen or *pDstLen (BadSize). As in the pairs decoders, what
 * needs no room is read with the room used up (or zero), so a room of exactly
 * the remaining data's size ends with Ok or StreamEnd. Results as the pairs
 * decoders, with DstFull meaning the output is full (a
 * cut match continues in the next call) and BadSize also for a copy reaching
 * before the start of the stream. */
QOMDC_API QomStatus qomsDecodeLZ77FixedHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                   int32_t* pDstLen, int32_t flush, LZ77DecoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77DynamicHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                     int32_t* pDstLen, int32_t flush,
                                                     LZ77DecoderState* pState);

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
 * pDst, pPrimaryIndex, pBuffer, then length <= 0. Linear time for any
 * block: small blocks take a budgeted quicksort, which hands blocks that
 * defeat it (long repeats) to the induced suffix sort that larger blocks
 * take directly. The buffer needs no alignment; its contents on return are
 * undefined, and nothing beyond 6*length + 4128 bytes of it is touched. */
QOMDC_API QomStatus qomsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, int32_t* pPrimaryIndex,
                                  uint8_t* pBuffer);
/* *pBufferSize := 4*length + 1024 (length is not tested, except that a size
 * beyond the signed 32-bit range gives qomStatusBadSize). */
QOMDC_API QomStatus qomsBWTInvGetSize_8u(int32_t length, int32_t* pBufferSize);
/* Rebuilds the block from its last column. length < 2 behaves as a checked
 * byte copy (null pSrc/pDst: qomStatusNullPointer, length <= 0:
 * qomStatusBadSize; index and buffer unused). Otherwise checks pSrc, pDst,
 * pBuffer, then a primary index outside 0..length-1 (qomStatusBadSize). Any
 * column and index in range is memory-safe. */
QOMDC_API QomStatus qomsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, int32_t primaryIndex,
                                  uint8_t* pBuffer);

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

/* Byte Huffman coder. Codes are canonical with the longest codes taking the
 * smallest values, so the 256-entry table of code lengths (int32, 0 = no
 * code, 1..32) is all a decoder needs. Bits are written most significant
 * first. Both states are 2596 bytes and hold no pointers, so a state may be
 * moved or copied byte-wise at any time (the copy continues the stream). */

/* *pSize := 2596, the size of either Huffman state. Null: NullPointer. */
QOMDC_API QomStatus qomsHuffGetSize_8u(int32_t* pSize);

/* Builds a code from 256 frequencies (int32, by byte value) and starts an
 * empty stream. Statuses: NullPointer; BadFrequencies (no non-zero entry, a
 * negative entry, or a total of 2^31 or more); CodeTooLong (a length above 32
 * would be needed: scale the frequencies down). After a failure the state
 * has no code at all (every length 0). */
QOMDC_API QomStatus qomsEncodeHuffInit_8u(const int32_t* pFreqTable, HuffEncodeState* pState);

/* Allocates a state (release with qomsHuffFree_8u) and runs Init on it.
 * Null ppState: NullPointer. Null pFreqTable or failed allocation:
 * *ppState = NULL, NullPointer, nothing allocated. If Init fails on the
 * frequencies, the block stays in *ppState and must still be freed. */
QOMDC_API QomStatus qomsEncodeHuffInitAlloc_8u(const int32_t* pFreqTable, HuffEncodeState** ppState);

/* Writes the code of src at bit dstOffset (0..7, from the most significant
 * bit) of pDst[0]: pDst[0] is OR-ed (its bits from dstOffset on must be 0),
 * the following ceil((dstOffset + length) / 8) - 1 bytes are overwritten,
 * bits after the code are 0. The caller advances by the code length. Checks:
 * pDst, pState (NullPointer); dstOffset (BadSize); src without a code
 * (BadCodeLength). The state is not changed. */
QOMDC_API QomStatus qomsEncodeHuffOne_8u(uint8_t src, uint8_t* pDst, int32_t dstOffset,
                                         const HuffEncodeState* pState);

/* Appends srcLen bytes to the stream; writes only whole 32-bit words, most
 * significant byte first; *pDstLen := bytes written (a multiple of 4). 0..31
 * bits stay pending. pDst must hold 4 * floor((pending + sum of the code
 * lengths of the source) / 32) bytes (qomsHuffGetDstBuffSize_8u gives a
 * bound). A value without a code adds no bits. Checks: pSrc, pDst, pDstLen,
 * pState (NullPointer); srcLen <= 0 (BadSize). */
QOMDC_API QomStatus qomsEncodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                      HuffEncodeState* pState);

/* Ends the stream: writes the pending bits as ceil(pending / 8) bytes (zero
 * bits after them) and stores that count (0..4) in *pDstLen. The state is
 * unchanged; a new stream starts with Init. Any null: NullPointer. */
QOMDC_API QomStatus qomsEncodeHuffFinal_8u(uint8_t* pDst, int32_t* pDstLen, const HuffEncodeState* pState);

/* Copies the 256 code lengths (1024 bytes) of an encoder or a decoder state
 * to pCodeLenTable. Either null: NullPointer. */
QOMDC_API QomStatus qomsHuffGetLenCodeTable_8u(int32_t* pCodeLenTable, const void* pState);

/* Builds the decoder from a length table and starts an empty stream. Any
 * table with lengths 0..32 is accepted; incomplete or over-subscribed ones
 * decode garbage but never touch memory outside the state, source and
 * destination. A length outside 0..32: BadCodeLength, state unusable (the
 * decoding calls then return BadSize). Either null: NullPointer. */
QOMDC_API QomStatus qomsDecodeHuffInit_8u(const int32_t* pCodeLenTable, HuffDecodeState* pState);

/* Allocates a state (release with qomsHuffFree_8u) and runs Init on it.
 * Either pointer null: NullPointer, nothing allocated. A failed allocation:
 * *ppState = NULL, NullPointer. If Init fails on the lengths, the block stays
 * in *ppState and must still be freed. */
QOMDC_API QomStatus qomsDecodeHuffInitAlloc_8u(const int32_t* pCodeLenTable, HuffDecodeState** ppState);

/* Decodes the code starting at bit srcOffset (0..7) of pSrc[0] into *pDst,
 * reading exactly ceil((srcOffset + maximum length) / 8) bytes (up to 5). The
 * caller advances by the length of the decoded value. Checks: pSrc, pDst,
 * pState (NullPointer); srcOffset outside 0..7 or a table without any code
 * (BadSize). The state is not changed. */
QOMDC_API QomStatus qomsDecodeHuffOne_8u(const uint8_t* pSrc, int32_t srcOffset, uint8_t* pDst,
                                         const HuffDecodeState* pState);

/* Decodes up to *pDstLen values from the stream continued by the srcLen bytes
 * at pSrc; *pDstLen := values decoded. Source bytes taken but not decoded
 * stay in the state. A stream may be given in pieces if every call either
 * ends on an incomplete code (having taken its whole piece) or asks for
 * exactly the values that remain; the source position reached by a call that
 * fills its destination is not reported. Trailing zero bits decode as the
 * value with the all-zero code when more values are asked for. Checks: pSrc,
 * pDst, pDstLen, pState (NullPointer); srcLen <= 0 or *pDstLen <= 0
 * (BadSize); a table without any code or a failed Init (BadSize, nothing
 * written). Otherwise Ok. */
QOMDC_API QomStatus qomsDecodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                      HuffDecodeState* pState);

/* Buffer sizes for a length table: *pEncDstSize := bytes to encode srcLen
 * values, floor((srcLen * largest + largest + 7) / 8); *pDecDstSize := values
 * that srcLen coded bytes may yield, floor(64 * srcLen / smallest). Either
 * output may be NULL. Checks: pCodeLenTable (NullPointer); srcLen <= 0
 * (BadSize); a length below 0 or above 32 (BadCodeLength); a requested size
 * above INT32_MAX (BadSize, nothing stored). */
QOMDC_API QomStatus qomsHuffGetDstBuffSize_8u(const int32_t* pCodeLenTable, int32_t srcLen,
                                              int32_t* pEncDstSize, int32_t* pDecDstSize);

/* Packs the 256 lengths into the nibble format (at most 256 bytes; 20 for a
 * table of one repeated length). *pDstLen: capacity in, bytes written out;
 * writing stops at the capacity. Statuses: NullPointer; *pDstLen <= 0
 * (BadSize); a length outside 0..32 (BadCodeLength, packed as 0, output still
 * written); capacity too small (BadSize); else Ok. */
QOMDC_API QomStatus qomsHuffLenCodeTablePack_8u(const int32_t* pCodeLenTable, uint8_t* pDst,
                                                int32_t* pDstLen);

/* Unpacks 256 lengths (0..38 as the format allows; Init rejects those above
 * 32) into pCodeLenTable; *pSrcLen: bytes available in, bytes used out.
 * Statuses: NullPointer; *pSrcLen < 1 or a source that ends before the table
 * does (BadSize, nothing written). Repeat counts reaching beyond 256 lengths
 * are cut at the end of the table. */
QOMDC_API QomStatus qomsHuffLenCodeTableUnpack_8u(const uint8_t* pSrc, int32_t* pSrcLen,
                                                  int32_t* pCodeLenTable);

/* Generic run-length code: a run of 2..257 equal bytes becomes the byte
 * twice and the count byte (run - 2); other bytes are themselves. The output
 * of one encoder call is a unit: decode each unit on its own (its last one
 * or two bytes are plain), never a concatenation of units. Both calls:
 * *ppSrc and *pSrcLen are advanced by the bytes consumed; *pDstLen:
 * capacity in, bytes written out; DstFull if source remains (call again with
 * more room; the decoder never splits a run), else Ok. Checks: ppSrc, pDst,
 * pSrcLen, pDstLen, *ppSrc (NullPointer); *pSrcLen <= 0, then *pDstLen <= 0
 * (BadSize). */
QOMDC_API QomStatus qomsEncodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                     int32_t* pDstLen);
QOMDC_API QomStatus qomsDecodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                     int32_t* pDstLen);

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
QOMDC_API QomStatus qomsEncodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen, GITEncodeState** ppState);
/* Codes srcLen bytes (<= 0: an empty block) into pDst, which must hold the
 * state's maxDstLen bytes, and stores the coded length in *pDstLen. Null
 * pointer: qomStatusNullPointer; srcLen above maxSrcLen, a coded block longer
 * than maxDstLen or a stream longer than maxSrcLen: qomStatusBadSize, with
 * pDst and *pDstLen untouched. pDst may be the source. */
QOMDC_API QomStatus qomsEncodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                     GITStrategy strategy, GITEncodeState* pState);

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
QOMDC_API QomStatus qomsDecodeGITInitAlloc_8u(int32_t maxLen, int32_t maxDstLen, GITDecodeState** ppState);
/* Decodes the coded block in pSrc[0..srcLen) (bytes after its last stream
 * are ignored) into pDst, which must hold maxDstLen bytes, and stores the
 * decoded length in *pDstLen. Null pointer: qomStatusNullPointer. A stream
 * table that runs past srcLen, or a stream longer than an InitAlloc state's
 * maxLen: qomStatusBadSize before anything is written. A code no encoder can
 * produce (a value of 2^30 or more) or more than maxDstLen decoded bytes:
 * qomStatusBadSize, with the bytes decoded so far (at most maxDstLen) left in
 * pDst and *pDstLen untouched. Never reads outside the source or the state. */
QOMDC_API QomStatus qomsDecodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                     GITStrategy strategy, GITDecodeState* pState);

/* @end git */

/* ------------------------------------------------------------------------ */
/* LZSS coding                                                               */
/* ------------------------------------------------------------------------ */
/* @family lzss: declarations below this line */
/*
 * Streaming LZSS with a 32 KiB window. Token stream, most significant bit
 * first, no header, length or end marker (the caller frames it):
 *   literal: 1, then the byte (9 bits);
 *   match:   0, 15-bit distance 1..32767, 8-bit length-3 (24 bits); copies
 *            length (3..258) bytes from distance bytes back, may overlap.
 * The encoder's flush pads the last byte with zero bits. One LZSSState type
 * and size serve both directions; a stream is restarted by calling Init again.
 * The block given to Init must be at least int32_t-aligned (malloc is).
 * Both working calls may write into the destination room past the bytes they
 * report as produced (never past the given length).
 */

/* *pSize := 327724, the size of an LZSSState on every target. Null:
 * qomStatusNullPointer. */
QOMDC_API QomStatus qomsLZSSGetSize_8u(int32_t* pSize);

/* Prepare the caller's block (of the reported size) for encoding or decoding a
 * new stream. Null: qomStatusNullPointer. The decoder's history starts as
 * zeros. */
QOMDC_API QomStatus qomsEncodeLZSSInit_8u(LZSSState* pState);
QOMDC_API QomStatus qomsDecodeLZSSInit_8u(LZSSState* pState);

/* As Init on a block from the library, stored through ppState; release it with
 * qomsLZSSFree_8u. Null ppState: qomStatusNullPointer; no heap:
 * qomStatusNoMemory (*ppState untouched). */
QOMDC_API QomStatus qomsEncodeLZSSInitAlloc_8u(LZSSState** ppState);
QOMDC_API QomStatus qomsDecodeLZSSInitAlloc_8u(LZSSState** ppState);

/* Encodes from *ppSrc (*pSrcLen bytes) to *ppDst (*pDstLen bytes room),
 * advancing both pointers and reducing both lengths. The last two bytes of
 * each call are coded as literals. Tests, in order: a null argument, or a
 * null *ppSrc / *ppDst with a positive length: qomStatusNullPointer;
 * *pDstLen 0: qomStatusDstFull and *pDstLen < 0: qomStatusBadSize (nothing
 * consumed); *pSrcLen <= 0: qomStatusOk, nothing done. Otherwise
 * qomStatusOk once all source is coded, or qomStatusDstFull when the
 * destination filled (also on the last token): call again with more room
 * and the remaining source (even if none), nothing is lost. Whole bytes left
 * pending by a full destination are written before any new token, so offering
 * any amount of room, down to one byte a call, is safe. Streams may be of any
 * length: positions are renormalised internally. */
QOMDC_API QomStatus qomsEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                      int32_t* pDstLen, LZSSState* pState);

/* Ends the stream: writes the pending bits, the last byte padded with zero
 * bits. Null argument (or null *ppDst): qomStatusNullPointer; *pDstLen <= 0:
 * qomStatusBadSize. qomStatusDstFull as soon as the room is used up (even by
 * the last byte): call again, the next call writing nothing more returns
 * qomStatusOk. After a flush returned qomStatusOk, Init the state before
 * encoding another stream. */
QOMDC_API QomStatus qomsEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen, LZSSState* pState);

/* Decodes from *ppSrc (*pSrcLen bytes, 0 allowed) into *ppDst (*pDstLen
 * bytes room), advancing and reducing as the encoder. Tests, in order: a null
 * argument, or a null *ppSrc / *ppDst with a positive length:
 * qomStatusNullPointer; *pDstLen <= 0 or *pSrcLen < 0: qomStatusBadSize.
 * qomStatusOk: the source is used up (a partial token may be held in the
 * state; a tail of fewer than 24 bits starting with 0, such as the flush
 * padding, is never output). qomStatusDstFull: the room is used up; only the
 * source bytes the tokens needed are consumed and a match cut short continues
 * in the next call. No input is rejected: a distance reaching before the
 * start of the stream yields zero bytes for those positions, and a distance
 * of 0 (never written by the encoder) yields zero bytes. */
QOMDC_API QomStatus qomsDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                      int32_t* pDstLen, LZSSState* pState);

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
                                                   int32_t numElements, int32_t numValueBits, int32_t* pSize);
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
QOMDC_API QomStatus qomsVLCDecodeUTupleBlock_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset,
                                                   int16_t* pDst, int32_t dstLen,
                                                   const VLCDecodeUTupleSpec* pVLCSpec);
/* Decodes one tuple (numElements values) into pDst. */
QOMDC_API QomStatus qomsVLCDecodeUTupleOne_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset,
                                                 int16_t* pDst, const VLCDecodeUTupleSpec* pVLCSpec);

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
