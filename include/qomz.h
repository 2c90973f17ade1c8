/* libqomz: gzip (RFC 1952), zlib (RFC 1950), raw deflate (RFC 1951) and
 * bzip2 streams, compressed and decompressed in one call or streaming, on one
 * thread or many. Built on libqomdc's stages; valid C99 and C++.
 *
 * Conventions
 * - Every function that can fail returns a qomz_status: 0 or positive is
 *   success, negative is an error. Arguments are checked first; an argument
 *   error (QOMZ_ERR_ARGUMENT) changes nothing.
 * - Streaming calls take the addresses of the caller's input and output
 *   pointers and lengths and advance them by what they took and gave, also
 *   when they report an error.
 * - Memory: the library allocates with malloc/new; every object it returns is
 *   released by the matching _free function, which accepts NULL. Memory stays
 *   bounded whatever the length of the data.
 * - Threads: an encoder or decoder is used by one thread at a time; different
 *   objects may be used on different threads at once. With threads > 1 an
 *   object runs worker threads of its own, started when work needs them and
 *   joined by its _free function; the one-shot calls join theirs before they
 *   return. Output depends on the thread count only as the levels' note
 *   below says: the same level gives the same bytes on 2 threads or 64.
 * - No global state, no configuration, no environment variables, no I/O.
 */
#ifndef QOMZ_H
#define QOMZ_H

#include <stddef.h>
#include <stdint.h>

#if defined(QOMZ_BUILDING) && defined(__GNUC__)
#define QOMZ_API __attribute__((visibility("default")))
#else
#define QOMZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Containers. QOMZ_AUTO is for decoding only: gzip, zlib and bzip2 are
 * recognised by their first bytes; raw deflate has no signature and must be
 * named. */
typedef enum {
    QOMZ_AUTO = 0,
    QOMZ_GZIP = 1,
    QOMZ_ZLIB = 2,
    QOMZ_DEFLATE = 3,
    QOMZ_BZIP2 = 4
} qomz_format;

/* How the deflate formats choose matches (the numbers are zlib's).
 * - QOMZ_STRATEGY_DEFAULT: the level's match finder.
 * - QOMZ_STRATEGY_FILTERED: as DEFAULT (the match finder already weighs
 *   short matches against literals).
 * - QOMZ_STRATEGY_HUFFMAN_ONLY: no matches, literals only.
 * - QOMZ_STRATEGY_RLE: matches of distance 1 only (runs of one byte).
 * - QOMZ_STRATEGY_FIXED: no dynamic Huffman codes: blocks use the fixed
 *   codes, or are stored when that is smaller. */
typedef enum {
    QOMZ_STRATEGY_DEFAULT = 0,
    QOMZ_STRATEGY_FILTERED = 1,
    QOMZ_STRATEGY_HUFFMAN_ONLY = 2,
    QOMZ_STRATEGY_RLE = 3,
    QOMZ_STRATEGY_FIXED = 4
} qomz_strategy;

/* Flush requests of qomz_encode.
 * - QOMZ_NO_FLUSH: the encoder takes input and gives output when it has it.
 * - QOMZ_SYNC_FLUSH: everything taken so far is coded and given out; deflate
 *   formats end on a byte boundary with an empty stored block (00 00 FF FF),
 *   and later data may refer back across the flush. bzip2 closes its block:
 *   all whole bytes are given out; the last bits of the last byte stay
 *   until more follows (bzip2 has no byte-aligned marker).
 * - QOMZ_FULL_FLUSH: as SYNC_FLUSH, and later data does not refer back across
 *   it, so a reader can start decoding there (deflate formats).
 * - QOMZ_FINISH: the stream is ended with its trailer. */
typedef enum {
    QOMZ_NO_FLUSH = 0,
    QOMZ_SYNC_FLUSH = 1,
    QOMZ_FULL_FLUSH = 2,
    QOMZ_FINISH = 3
} qomz_flush;

typedef int qomz_status;
#define QOMZ_OK 0                 /* success; a streaming call may be repeated */
#define QOMZ_STREAM_END 1         /* a stream (or member) is complete and delivered */
#define QOMZ_ERR_ARGUMENT (-1)    /* a null pointer, unknown format, level or flush, or misuse */
#define QOMZ_ERR_MEMORY (-2)      /* an allocation failed */
#define QOMZ_ERR_DATA (-3)        /* corrupt or unsupported stream content */
#define QOMZ_ERR_CHECKSUM (-4)    /* a trailer's or block's checksum or length does not match */
#define QOMZ_ERR_TRUNCATED (-5)   /* the input ended inside a stream */
#define QOMZ_ERR_DST_FULL (-6)    /* a one-shot destination is too small */
#define QOMZ_ERR_UNSUPPORTED (-7) /* valid but not supported: a zlib preset dictionary */

/* A fixed English phrase for a status; never NULL ("unknown status" for
 * values not listed above). The string is static. */
QOMZ_API const char* qomz_status_string(qomz_status status);

/* Levels: 1 (fastest) to 12 (smallest) for the deflate formats, 6 by
 * default; 0 stores the data uncompressed. 1..3 use a fast greedy match
 * finder, 4..9 lazy hash chains searched ever deeper, 10..12 a near-optimal
 * parse over binary trees (an encoder at 10 or 11 holds about 12 MiB, at 12
 * about 30 MiB and at most 70 MiB: it parses 1 MiB at a time). For bzip2
 * the levels are 0..9 (0 is taken as 1) and level n picks blocks of
 * n x 100 000 bytes. Other values are QOMZ_ERR_ARGUMENT. threads (taken as 256 when larger): 1 or less
 * compresses on the calling thread;
 * n > 1 cuts deflate input into 64 KiB chunks (and bzip2 input into its
 * blocks) coded on up to n threads. The output is the same for every n > 1;
 * for deflate formats input over 64 KiB, or a stream with flushes, gives
 * other bytes than threads <= 1 (chunks end on byte boundaries, and a flush
 * ends a chunk); for bzip2 the output never depends on the thread count. */

/* ---- One-shot ---------------------------------------------------------- */

/* An upper bound of the compressed size of src_len bytes in the given
 * format, true for every level, thread count and content. 0 for QOMZ_AUTO or
 * an unknown format, or when the bound does not fit in a size_t. */
QOMZ_API size_t qomz_compress_bound(qomz_format format, size_t src_len);

/* Compresses src[0, src_len) into dst[0, dst_cap) as one complete stream and
 * stores its length in *dst_len. src may be NULL when src_len is 0.
 * QOMZ_ERR_DST_FULL when the stream does not fit (*dst_len is then 0 and the
 * contents of dst are unspecified); a dst_cap of qomz_compress_bound() always
 * suffices. Gzip headers carry no name and a zero time stamp. */
QOMZ_API qomz_status qomz_compress(qomz_format format, int level, int threads, const void* src,
                                   size_t src_len, void* dst, size_t dst_cap, size_t* dst_len);

/* Decompresses src[0, src_len): every gzip member or bzip2 stream that
 * follows the first one directly is decoded too, into one output; a zlib or
 * raw deflate input holds one stream. *dst_len receives the output length and
 * *src_used the number of bytes the streams took (src_used may be NULL);
 * bytes after the last stream are left to the caller. On an error *dst_len
 * and *src_used tell how far decoding got. QOMZ_ERR_DST_FULL when the output
 * does not fit in dst_cap bytes; QOMZ_ERR_TRUNCATED when src ends inside a
 * stream (also an empty src). threads > 1 lets bzip2 decode blocks on
 * several threads, and a gzip member of 4 MiB or more decode on several
 * threads (see qomz_decoder_new). */
QOMZ_API qomz_status qomz_decompress(qomz_format format, const void* src, size_t src_len, void* dst,
                                     size_t dst_cap, size_t* dst_len, size_t* src_used);

/* As qomz_decompress, with a thread count for decoding. */
QOMZ_API qomz_status qomz_decompress_threads(qomz_format format, int threads, const void* src, size_t src_len,
                                             void* dst, size_t dst_cap, size_t* dst_len, size_t* src_used);

/* ---- Streaming encoder ------------------------------------------------- */

typedef struct qomz_encoder qomz_encoder;

/* Everything an encoder can be told. Fill it with qomz_encoder_options_init,
 * then change fields: struct_size records the size the caller was built
 * with, so that fields added at the end in later versions keep their
 * defaults for programs built before them. */
typedef struct qomz_encoder_options {
    size_t struct_size;
    qomz_format format; /* QOMZ_GZIP (default), QOMZ_ZLIB, QOMZ_DEFLATE or QOMZ_BZIP2 */
    int level;          /* 0..12 for deflate formats, 0..9 for bzip2 */
    int threads;        /* as for qomz_compress */
    /* gzip header (RFC 1952): name and comment are copied by
     * qomz_encoder_new_with, NULL or "" leaves them out; they must not
     * contain a zero byte. mtime 0 means no time stamp. os: 3 (Unix) by
     * default, 255 for unknown. */
    const char* gzip_name;
    const char* gzip_comment;
    uint32_t gzip_mtime;
    int gzip_os;
    /* Deflate formats only (bzip2 ignores them). window_bits 9..15: no
     * match reaches further back than 2^window_bits bytes, so a reader
     * with that window decodes the stream; 0 means 15. strategy: a
     * qomz_strategy. dictionary: history that precedes the stream, copied
     * by qomz_encoder_new_with; matches may reach into its last
     * 2^window_bits bytes. Nothing in the stream names it, so the reader
     * must be given the same history (zlib's inflateSetDictionary); for
     * that reason it is accepted with QOMZ_DEFLATE only. NULL or a length
     * of 0: none. It is the history of the first stream segment only: a
     * QOMZ_FULL_FLUSH forgets it with the rest. */
    int window_bits;
    int strategy;
    const uint8_t* dictionary;
    size_t dictionary_len;
    /* Deflate match finder: QOMZ_ENGINE_LEVELS (default), libqomz's own
     * finders for levels 0..12; QOMZ_ENGINE_LIBRARY, libqomdc's three levels
     * (1..3 single probe, 4..6 greedy chains, 7..9 lazy chains; 0..9 only),
     * the bytes of qomz before levels 10..12 existed. Ignored for bzip2. */
    int engine;
} qomz_encoder_options;

#define QOMZ_ENGINE_LEVELS 0
#define QOMZ_ENGINE_LIBRARY 1

/* Fills *options with the defaults for a format, level and thread count. */
QOMZ_API void qomz_encoder_options_init(qomz_encoder_options* options, qomz_format format, int level,
                                        int threads);

/* Creates an encoder. QOMZ_ERR_ARGUMENT for a null pointer, QOMZ_AUTO, an
 * unknown format or a level outside 0..12 (0..9 for bzip2 and for
 * QOMZ_ENGINE_LIBRARY), an unknown engine, a window_bits other than 0 or
 * 9..15, an unknown strategy, or a dictionary with another format than
 * QOMZ_DEFLATE; *encoder is NULL on any error. Callers built before the
 * deflate fields existed (a smaller struct_size) get their defaults: the
 * deflate fields need a struct_size reaching past dictionary_len, engine
 * one reaching past engine. */
QOMZ_API qomz_status qomz_encoder_new(qomz_format format, int level, int threads, qomz_encoder** encoder);
QOMZ_API qomz_status qomz_encoder_new_with(const qomz_encoder_options* options, qomz_encoder** encoder);

/* Takes input from *in (*in_len bytes) and writes output to *out (*out_len
 * bytes of room), advancing both. in may point to a NULL pointer when
 * *in_len is 0. With QOMZ_NO_FLUSH the encoder may keep input for later
 * output. It returns QOMZ_OK while work is left: call again with more input,
 * or with more room. A flush is complete once a call with that flush has
 * taken all input and returned with output room left. With QOMZ_FINISH it
 * returns QOMZ_STREAM_END once the stream is complete and every byte
 * delivered; afterwards calls with no input return QOMZ_STREAM_END again and
 * calls with input are QOMZ_ERR_ARGUMENT. Any split of the input and any
 * output room, down to one byte per call, gives the same bytes as one call
 * (for the same flush requests at the same input positions). An error is
 * final: later calls return it again. */
QOMZ_API qomz_status qomz_encode(qomz_encoder* encoder, const uint8_t** in, size_t* in_len, uint8_t** out,
                                 size_t* out_len, qomz_flush flush);

/* Releases an encoder (NULL is accepted), joining its threads. */
QOMZ_API void qomz_encoder_free(qomz_encoder* encoder);

/* ---- Streaming decoder ------------------------------------------------- */

typedef struct qomz_decoder qomz_decoder;

/* The container whose signature src[0, src_len) starts with, for callers
 * that pass other data through (as gzip -cdf does) instead of failing on it:
 * QOMZ_GZIP for 1f 8b; QOMZ_BZIP2 for "BZh1".."BZh9" followed by a block's
 * or the end of stream's magic (10 bytes, stricter than the decoder, which
 * takes "BZh1".."BZh9" alone); QOMZ_ZLIB for a zlib header whose check bits
 * hold (2 bytes; plain text may pass this check); else QOMZ_AUTO (also for
 * fewer bytes than a signature needs, and for a NULL src). Nothing is
 * decoded. */
QOMZ_API qomz_format qomz_detect_format(const void* src, size_t src_len);

/* Creates a decoder for a format (QOMZ_AUTO detects gzip, zlib or bzip2).
 * threads > 1 lets bzip2 blocks decode on several threads, and one gzip
 * member decode on several threads when the call that reaches its first
 * block brings 4 MiB of input or more (smaller inputs, zlib and raw deflate
 * stay on the calling thread). The input is then decoded in chunks of 1 MiB
 * that the threads read ahead: give it threads x 2 MiB at a time for all of
 * them to work. Such a decoder takes input only as far as the decoded
 * blocks confirm it, so that the bytes after a member stay with the caller:
 * the rest of each call's input must come again, first, in the next call
 * (as with any streaming decoder). Output, statuses and messages are those
 * of one thread for every input; memory is 25 to 45 MiB per thread on
 * typical data and at most about (threads + 5) x 100 MiB (chunks that
 * decode to 32 MiB each), more only for a single deflate block whose output
 * exceeds that. *decoder is NULL on any error. */
QOMZ_API qomz_status qomz_decoder_new(qomz_format format, int threads, qomz_decoder** decoder);

/* A bzip2 decoder (format QOMZ_BZIP2; anything else is QOMZ_ERR_ARGUMENT)
 * for callers whose input has no end mark, such as libbz2's
 * BZ2_bzDecompress:
 * - each block is decoded as soon as all its bytes have come, without
 *   waiting for more input or for its end; input is taken only up to the
 *   next place where a block can end (so while a block's output waits for
 *   room, the bytes after it stay with the caller), and a header only as
 *   far as it is read, so damage there is reported at once;
 * - a call that brings no input is never taken as the end of the input: it
 *   returns QOMZ_OK (after delivering what output it can), and later input
 *   goes on where the stream was;
 * - it decodes one stream and takes no byte after it: once QOMZ_STREAM_END
 *   is returned, the input pointer stands on the first byte after the
 *   stream, and later calls return QOMZ_STREAM_END taking nothing.
 * It decodes on the calling thread. Errors are final, as for
 * qomz_decoder_new. */
QOMZ_API qomz_status qomz_decoder_new_exact(qomz_format format, qomz_decoder** decoder);

/* Takes input from *in and writes output to *out, advancing both.
 * - QOMZ_OK: call again, with more input or more room.
 * - QOMZ_STREAM_END: a stream (one gzip member, one bzip2 stream, the zlib or
 *   raw stream) has ended, its checksum is right and all its output was
 *   delivered. Calling again with more input decodes the next gzip member or
 *   bzip2 stream as part of the same logical stream; input that does not
 *   start one (and every byte after a zlib or raw stream) is not taken and
 *   the call returns QOMZ_STREAM_END again. To tell a new member from other
 *   data the decoder needs its first bytes (2 for gzip, 4 for bzip2) in one
 *   call; given fewer (the last bytes of an input), it takes them as the
 *   start of a member.
 * - QOMZ_ERR_TRUNCATED: the decoder needs input to go on and the call
 *   brought none (*in_len was 0): the input ended inside a stream. For
 *   gzip, zlib and raw deflate nothing changes, so a caller that does have
 *   more input may still go on; a bzip2 decoder takes the empty call as the
 *   end of its input, and the error is final.
 * - QOMZ_ERR_DATA, QOMZ_ERR_CHECKSUM, QOMZ_ERR_UNSUPPORTED: final; later
 *   calls return the same status. qomz_decoder_message() says what failed.
 * The output of every split of the input and every output room, down to one
 * byte per call, is the bytes of one large call. An output room of 0 is
 * allowed: the decoder then reads headers as far as it can without output
 * (see qomz_decoder_gzip_header). bzip2 blocks are read whole before they
 * are decoded: the decoder takes input ahead of its output (7 MiB before
 * the first block, a few MiB more with threads), so its first output may
 * wait until that much input has come or the input has ended (a call with
 * no input); it may also have taken bytes after the last stream.
 * qomz_decoder_totals tells where the streams ended. */
QOMZ_API qomz_status qomz_decode(qomz_decoder* decoder, const uint8_t** in, size_t* in_len, uint8_t** out,
                                 size_t* out_len);

/* What failed, in words (gzip's own phrases where gzip has one), or "" when
 * nothing has failed. Valid until the next call on the decoder. */
QOMZ_API const char* qomz_decoder_message(const qomz_decoder* decoder);

/* The format being decoded: the one named at creation, or, for QOMZ_AUTO,
 * the one recognised (QOMZ_AUTO until the first bytes have been seen). */
QOMZ_API qomz_format qomz_decoder_format(const qomz_decoder* decoder);

/* Input bytes that belong to the streams completed so far (headers, data and
 * trailers up to the end of the last complete member or stream), and output
 * bytes produced by them; either pointer may be NULL. */
QOMZ_API void qomz_decoder_totals(const qomz_decoder* decoder, uint64_t* total_in, uint64_t* total_out);

/* The header of the first gzip member, once read. name and comment are
 * zero-terminated, NULL when absent, and stay valid until the decoder is
 * freed. */
typedef struct qomz_gzip_header {
    const char* name;
    const char* comment;
    uint32_t mtime;
    uint8_t xfl;
    uint8_t os;
} qomz_gzip_header;
/* QOMZ_OK and *header filled when the first gzip member's header has been
 * read; QOMZ_ERR_ARGUMENT otherwise (not gzip, or not read yet). */
QOMZ_API qomz_status qomz_decoder_gzip_header(const qomz_decoder* decoder, qomz_gzip_header* header);

/* Releases a decoder (NULL is accepted), joining its threads. */
QOMZ_API void qomz_decoder_free(qomz_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* QOMZ_H */
