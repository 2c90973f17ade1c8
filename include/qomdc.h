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
 * Reset before the next stream.
 *
 * Source give-back: at qomStatusStreamEnd *ppSrc stands on the first byte
 * after the deflate data. The decoders hand whole read-ahead bytes back at the
 * end of every call that is not qomStatusSrcEmpty, so only the bits of an
 * unfinished code (or a sync marker found by the scan) are carried into the
 * next call; the give-back never moves *ppSrc before the start of the current
 * call's area. Should bytes after the end of the data have been taken by an
 * earlier call (possible only when decoding continues from a found marker),
 * they are dropped and *ppSrc stays at the start of the current area.
 */

/* *pSize := 335008. Null pSize: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77GetSize_8u(int32_t* pSize);

/* Prepares a caller-allocated state of at least 335008 bytes for a stream;
 * checksumKind is stored only. Null pState: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77Init_8u(LZ77Checksum checksumKind, LZ77DecoderState* pState);

/* Allocates and initialises a state; release it with qomsLZ77Free_8u. Null
 * ppState: qomStatusNullPointer; no memory: qomStatusNoMemory, *ppState kept. */
QOMDC_API QomStatus qomsDecodeLZ77InitAlloc_8u(LZ77Checksum checksumKind,
                                               LZ77DecoderState** ppState);

/* Prepares the state for a new stream: the history is emptied (no copy of the
 * next stream can reach the previous one's bytes), any pending copy dropped,
 * phase 0, pairs index 0 and length 65536; checksumKind and the pair array
 * pointer stay. Null pState: qomStatusNullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77Reset_8u(LZ77DecoderState* pState);

/* Stores phase unchanged, with no side effect. Null pState: NullPointer. */
QOMDC_API QomStatus qomsDecodeLZ77SetStatus_8u(LZ77Phase phase, LZ77DecoderState* pState);

/* Reads the next block header and reports its kind in *pBlockMode; inside a
 * block it reports the current block's kind and reads nothing. Checks ppSrc,
 * pSrcLen, pBlockMode, pState (NullPointer), *pSrcLen < 0 (BadSize). Results:
 * Ok; SrcEmpty (no bits and no source); Error for the reserved type (nothing
 * changes, the bytes count as not read). */
QOMDC_API QomStatus qomsDecodeLZ77GetBlockType_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                  LZ77BlockMode* pBlockMode,
                                                  LZ77DecoderState* pState);

/* Copies a stored block (reading its header at a block boundary, then LEN and
 * NLEN) to the output and into the history; resumable at any byte. Checks
 * ppSrc, ppDst, pSrcLen, pDstLen, *ppSrc, *ppDst, pState (NullPointer), then
 * *pDstLen <= 0 or *pSrcLen < 0 (BadSize). Results: Ok / StreamEnd (block, or
 * final block, done), SrcEmpty, DstFull, Error (not a stored block; the header
 * bits stay held), BadSize (LEN is not ~NLEN). */
QOMDC_API QomStatus qomsDecodeLZ77StoredBlock_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                 uint8_t** ppDst, int32_t* pDstLen,
                                                 LZ77DecoderState* pState);

/* Expands pairs into bytes (literal: distance 0; match: literalOrLength bytes
 * from distance back, possibly overlapping, across calls through the history).
 * flush has no effect. Checks ppPairs, ppDst, pState, pPairsLen, pDstLen
 * (NullPointer), *pDstLen < 0 then *pPairsLen < 0 (BadSize). No pairs and no
 * pending copy: Ok at once; no room: DstFull. Results: Ok (all pairs done),
 * StreamEnd (likewise, after the final block's end was decoded), DstFull (room
 * used up; a cut copy continues in the next call), BadSize for a pair no
 * stream can hold: length above 258, distance above 32768 or beyond the bytes
 * produced since Init or Reset (the pair is not taken; the output so far
 * stands). The output of one call must be one contiguous area. */
QOMDC_API QomStatus qomsDecodeLZ77_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                      uint8_t** ppDst, int32_t* pDstLen, int32_t flush,
                                      LZ77DecoderState* pState);

/* Decodes a fixed (BTYPE 01) or dynamic (BTYPE 10) Huffman block into pairs
 * (length 3..258, distance 1..32768; the end of block gives none), reading the
 * header at a block boundary. flush LZ77FlushSync or LZ77FlushFull instead
 * scans for the byte-aligned marker 00 00 FF FF (Ok when found, its 32 bits
 * held; SrcEmpty otherwise) and decodes nothing. Checks ppSrc, ppPairs,
 * pState, pSrcLen, pPairsLen (NullPointer), *pSrcLen < 0 then *pPairsLen < 0
 * (BadSize); a zero room gives DstFull at once. Results: Ok, StreamEnd (source
 * given back to the end of the data), DstFull (the array is full), SrcEmpty,
 * Error (another block kind), BadSize (invalid code or code description). */
QOMDC_API QomStatus qomsDecodeLZ77FixedHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                               LZ77Pair** ppPairs, int32_t* pPairsLen,
                                               LZ77Flush flush, LZ77DecoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77DynamicHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                 LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                 LZ77Flush flush, LZ77DecoderState* pState);

/* Decodes a fixed or dynamic Huffman block straight into bytes; flush has no
 * effect. Checks ppSrc, ppDst, pState, pSrcLen, pDstLen (NullPointer), a
 * negative *pSrcLen or *pDstLen (BadSize); a zero room gives DstFull at once.
 * Results as the pairs decoders, with DstFull meaning the output is full (a
 * cut match continues in the next call) and BadSize also for a copy reaching
 * before the start of the stream. */
QOMDC_API QomStatus qomsDecodeLZ77FixedHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                   uint8_t** ppDst, int32_t* pDstLen,
                                                   int32_t flush, LZ77DecoderState* pState);
QOMDC_API QomStatus qomsDecodeLZ77DynamicHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                     uint8_t** ppDst, int32_t* pDstLen,
                                                     int32_t flush, LZ77DecoderState* pState);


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

/* @end vlc */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QOMDC_H */
