// The C interface of libqomz: argument checks, then the C++ engines. Nothing
// here throws; allocation failures become QOMZ_ERR_MEMORY.
#include <qomz.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder.hpp"
#include "encoder.hpp"

// Puts a plain C surface over the C++ engines: opaque handles wrap an encoder or decoder, and each
// entry point checks its arguments before handing them on. The streaming calls advance the
// caller's pointers and lengths in place, so state between calls lives in the handle and in those
// four variables. The one-shot calls are built on the streaming ones: they create a handle, run it
// over the whole buffer, free it and translate the final status. Creation functions null the
// output handle before doing anything that can fail, so a failed call leaves nothing to free.
struct qomz_encoder {
    std::unique_ptr<qomz::codec::Encoder> impl;
};
// The engine is held by value, so constructing the handle constructs it; the start() call that
// follows is what reports a setup failure.
struct qomz_decoder {
    qomz::codec::Decoder impl;
    qomz_decoder(qomz_format f, int threads, bool exact = false) : impl(f, threads, exact) {}
};

namespace {

// More threads than this would only cost memory and thread start-ups.
constexpr int kMaxThreads = 256;
// Zero and negative counts become 1 and 1000 becomes 256, so a thread count is never a reason for
// an argument error.
int clampThreads(int t) { return t < 1 ? 1 : t > kMaxThreads ? kMaxThreads : t; }

// QOMZ_AUTO is not in this list: it makes sense only for decoding, and qomz_decoder_new admits it
// separately.
bool encodable(qomz_format f) {
    return f == QOMZ_GZIP || f == QOMZ_ZLIB || f == QOMZ_DEFLATE || f == QOMZ_BZIP2;
}

// The largest expansion of each container: deflate never codes a block as
// Huffman when storing looks smaller, and the estimate it judges by is off
// by less than one bit per byte (n/8), plus per-block headers (n/64) and
// the framing; bzip2's run-length stage may grow a block by a quarter.
bool boundOf(qomz_format f, size_t n, size_t* out) {
    const size_t limit = ~size_t(0);
    if (!encodable(f)) return false;
    // For n = 1000000, bzip2 adds 250000 + 1024 * 11 = 261264, and the others add 125000 + 15625 +
    // 1024 = 141649. The constant terms keep the bound above zero for empty input.
    size_t extra = f == QOMZ_BZIP2 ? n / 4 + 1024 * (n / 100000 + 1) : n / 8 + n / 64 + 1024;
    // Compares by subtraction because n + extra itself could wrap around.
    if (n > limit - extra) return false;
    *out = n + extra;
    return true;
}

}  // namespace

extern "C" {

QOMZ_API const char* qomz_status_string(qomz_status s) {
    switch (s) {
        case QOMZ_OK: return "ok";
        case QOMZ_STREAM_END: return "end of stream";
        case QOMZ_ERR_ARGUMENT: return "invalid argument";
        case QOMZ_ERR_MEMORY: return "out of memory";
        case QOMZ_ERR_DATA: return "corrupt or unsupported data";
        case QOMZ_ERR_CHECKSUM: return "checksum mismatch";
        case QOMZ_ERR_TRUNCATED: return "unexpected end of input";
        case QOMZ_ERR_DST_FULL: return "destination too small";
        case QOMZ_ERR_UNSUPPORTED: return "unsupported feature (preset dictionary)";
        default: return "unknown status";
    }
}

// Zero means failure, either a format that cannot be encoded or a size that overflows; a real
// bound is at least 1024.
QOMZ_API size_t qomz_compress_bound(qomz_format format, size_t src_len) {
    size_t b = 0;
    return boundOf(format, src_len, &b) ? b : 0;
}

QOMZ_API void qomz_encoder_options_init(qomz_encoder_options* o, qomz_format format, int level, int threads) {
    if (!o) return;
    // Zeroing leaves names and dictionary absent and window_bits at 0, which qomz_encoder_new_with
    // reads as 15. Format and level are stored unchecked; they are judged only at creation.
    std::memset(o, 0, sizeof *o);
    o->struct_size = sizeof *o;
    o->format = format;
    o->level = level;
    o->threads = threads;
    o->gzip_os = 3;
}

// Options are read in groups, each only if struct_size reaches the end of the group's last field,
// so callers built against a shorter struct keep working and get the defaults of EncoderSettings
// for the rest.
QOMZ_API qomz_status qomz_encoder_new_with(const qomz_encoder_options* o, qomz_encoder** encoder) {
    if (!encoder) return QOMZ_ERR_ARGUMENT;
    *encoder = nullptr;
    // The fields a caller knows are those its struct_size covers.
    if (!o || o->struct_size < offsetof(qomz_encoder_options, gzip_name)) return QOMZ_ERR_ARGUMENT;
    if (!encodable(o->format) || o->level < 0 || o->level > (o->format == QOMZ_BZIP2 ? 9 : 12))
        return QOMZ_ERR_ARGUMENT;
    qomz::codec::EncoderSettings s;
    s.format = o->format;
    s.level = o->level;
    s.threads = clampThreads(o->threads);
    if (o->struct_size >= offsetof(qomz_encoder_options, gzip_os) + sizeof o->gzip_os) {
        if (o->gzip_name) s.gzip.name = o->gzip_name;
        if (o->gzip_comment) s.gzip.comment = o->gzip_comment;
        s.gzip.mtime = o->gzip_mtime;
        if (o->gzip_os < 0 || o->gzip_os > 255) return QOMZ_ERR_ARGUMENT;
        s.gzip.os = uint8_t(o->gzip_os);
    }
    // For bzip2 these deflate settings are ignored rather than rejected, even when out of range.
    if (o->struct_size >= offsetof(qomz_encoder_options, dictionary_len) + sizeof o->dictionary_len &&
        o->format != QOMZ_BZIP2) {
        if (o->window_bits != 0 && (o->window_bits < 9 || o->window_bits > 15)) return QOMZ_ERR_ARGUMENT;
        if (o->strategy < QOMZ_STRATEGY_DEFAULT || o->strategy > QOMZ_STRATEGY_FIXED)
            return QOMZ_ERR_ARGUMENT;
        // A dictionary is accepted only for raw deflate, and a non-zero length needs a pointer.
        if (o->dictionary_len > 0 && (!o->dictionary || o->format != QOMZ_DEFLATE)) return QOMZ_ERR_ARGUMENT;
        s.windowBits = o->window_bits ? o->window_bits : 15;
        s.strategy = o->strategy;
        if (o->dictionary_len > 0) {
            // Only the tail that fits the window is kept, since matches cannot reach further back.
            // With window_bits 9 and 1000 bytes, the last 512 are copied, starting at offset 488.
            const size_t keep = std::min<size_t>(o->dictionary_len, size_t(1) << s.windowBits);
            s.dictionary.assign(o->dictionary + (o->dictionary_len - keep),
                                o->dictionary + o->dictionary_len);
        }
    }
    if (o->struct_size >= offsetof(qomz_encoder_options, engine) + sizeof o->engine) {
        if (o->engine != QOMZ_ENGINE_LEVELS && o->engine != QOMZ_ENGINE_LIBRARY) return QOMZ_ERR_ARGUMENT;
        // Levels 10 to 12 passed the earlier check for the deflate formats, but the library engine
        // stops at 9.
        if (o->engine == QOMZ_ENGINE_LIBRARY && o->level > 9) return QOMZ_ERR_ARGUMENT;
        s.libraryEngine = o->engine == QOMZ_ENGINE_LIBRARY;
    }
    auto* e = new (std::nothrow) qomz_encoder;
    if (!e) return QOMZ_ERR_MEMORY;
    qomz_status st = QOMZ_OK;
    e->impl = o->format == QOMZ_BZIP2 ? qomz::codec::makeBzip2Encoder(s, &st)
                                      : qomz::codec::makeDeflateEncoder(s, &st);
    if (!e->impl) {
        delete e;
        // A null engine must never be returned as success, so a status that is not an error is
        // reported as out of memory.
        return st < 0 ? st : QOMZ_ERR_MEMORY;
    }
    *encoder = e;
    return QOMZ_OK;
}

QOMZ_API qomz_status qomz_encoder_new(qomz_format format, int level, int threads, qomz_encoder** encoder) {
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, format, level, threads);
    return qomz_encoder_new_with(&o, encoder);
}

QOMZ_API qomz_status qomz_encode(qomz_encoder* e, const uint8_t** in, size_t* in_len, uint8_t** out,
                                 size_t* out_len, qomz_flush flush) {
    if (!e || !in || !in_len || !out || !out_len) return QOMZ_ERR_ARGUMENT;
    // A null buffer is fine as long as its length is zero, which lets a caller flush without
    // input.
    if ((*in_len > 0 && !*in) || (*out_len > 0 && !*out)) return QOMZ_ERR_ARGUMENT;
    if (flush < QOMZ_NO_FLUSH || flush > QOMZ_FINISH) return QOMZ_ERR_ARGUMENT;
    return e->impl->encode(in, in_len, out, out_len, flush);
}

QOMZ_API void qomz_encoder_free(qomz_encoder* e) { delete e; }

// Raw deflate is never reported; it has no signature, so it ends as QOMZ_AUTO like other
// unrecognised data.
QOMZ_API qomz_format qomz_detect_format(const void* src, size_t src_len) {
    using namespace qomz::codec;
    static const uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static const uint8_t kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (!src) return QOMZ_AUTO;
    const auto* d = static_cast<const uint8_t*>(src);
    if (looksLikeGzip(d, src_len)) return QOMZ_GZIP;
    // The bytes after the four-byte header must match too, so a bzip2 prefix shorter than 10 bytes
    // is not recognised as bzip2.
    if (looksLikeBzip2(d, src_len) && src_len >= 10 &&
        (std::memcmp(d + 4, kBlock, 6) == 0 || std::memcmp(d + 4, kEnd, 6) == 0))
        return QOMZ_BZIP2;
    if (looksLikeZlib(d, src_len)) return QOMZ_ZLIB;
    return QOMZ_AUTO;
}

QOMZ_API qomz_status qomz_decoder_new_exact(qomz_format format, qomz_decoder** decoder) {
    if (!decoder) return QOMZ_ERR_ARGUMENT;
    *decoder = nullptr;
    // This mode exists for bzip2 alone and always runs with one thread.
    if (format != QOMZ_BZIP2) return QOMZ_ERR_ARGUMENT;
    auto* d = new (std::nothrow) qomz_decoder(format, 1, true);
    if (!d) return QOMZ_ERR_MEMORY;
    qomz_status s = d->impl.start();
    if (s != QOMZ_OK) {
        delete d;
        return s;
    }
    *decoder = d;
    return QOMZ_OK;
}

QOMZ_API qomz_status qomz_decoder_new(qomz_format format, int threads, qomz_decoder** decoder) {
    if (!decoder) return QOMZ_ERR_ARGUMENT;
    *decoder = nullptr;
    if (format != QOMZ_AUTO && !encodable(format)) return QOMZ_ERR_ARGUMENT;
    auto* d = new (std::nothrow) qomz_decoder(format, clampThreads(threads));
    if (!d) return QOMZ_ERR_MEMORY;
    qomz_status s = d->impl.start();
    if (s != QOMZ_OK) {
        delete d;
        return s;
    }
    *decoder = d;
    return QOMZ_OK;
}

QOMZ_API qomz_status qomz_decode(qomz_decoder* d, const uint8_t** in, size_t* in_len, uint8_t** out,
                                 size_t* out_len) {
    if (!d || !in || !in_len || !out || !out_len) return QOMZ_ERR_ARGUMENT;
    if ((*in_len > 0 && !*in) || (*out_len > 0 && !*out)) return QOMZ_ERR_ARGUMENT;
    return d->impl.decode(in, in_len, out, out_len);
}

QOMZ_API const char* qomz_decoder_message(const qomz_decoder* d) { return d ? d->impl.message() : ""; }

QOMZ_API qomz_format qomz_decoder_format(const qomz_decoder* d) { return d ? d->impl.format() : QOMZ_AUTO; }

// With a null decoder both totals read as zero, and either pointer may be null.
QOMZ_API void qomz_decoder_totals(const qomz_decoder* d, uint64_t* total_in, uint64_t* total_out) {
    if (!d) {
        if (total_in) *total_in = 0;
        if (total_out) *total_out = 0;
        return;
    }
    d->impl.totals(total_in, total_out);
}

QOMZ_API qomz_status qomz_decoder_gzip_header(const qomz_decoder* d, qomz_gzip_header* h) {
    if (!d || !h || !d->impl.gzipHeader(h)) return QOMZ_ERR_ARGUMENT;
    return QOMZ_OK;
}

QOMZ_API void qomz_decoder_free(qomz_decoder* d) { delete d; }

QOMZ_API qomz_status qomz_compress(qomz_format format, int level, int threads, const void* src,
                                   size_t src_len, void* dst, size_t dst_cap, size_t* dst_len) {
    if (!dst_len) return QOMZ_ERR_ARGUMENT;
    *dst_len = 0;
    if ((src_len > 0 && !src) || (dst_cap > 0 && !dst)) return QOMZ_ERR_ARGUMENT;
    qomz_encoder* e = nullptr;
    qomz_status s = qomz_encoder_new(format, level, threads, &e);
    if (s != QOMZ_OK) return s;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t room = dst_cap;
    // A single finishing call gets the whole input and all the room; src_len and room are local
    // copies that the encoder counts down.
    s = qomz_encode(e, &in, &src_len, &out, &room, QOMZ_FINISH);
    qomz_encoder_free(e);
    // The length is what was consumed of the room: capacity 100 with 40 left gives 60. On any
    // other outcome *dst_len stays 0, even if bytes were written to dst.
    if (s == QOMZ_STREAM_END) {
        *dst_len = dst_cap - room;
        return QOMZ_OK;
    }
    // QOMZ_OK with all input taken means the room ran out.
    return s == QOMZ_OK ? QOMZ_ERR_DST_FULL : s;
}

QOMZ_API qomz_status qomz_decompress_threads(qomz_format format, int threads, const void* src, size_t src_len,
                                             void* dst, size_t dst_cap, size_t* dst_len, size_t* src_used) {
    if (!dst_len) return QOMZ_ERR_ARGUMENT;
    *dst_len = 0;
    if (src_used) *src_used = 0;
    if ((src_len > 0 && !src) || (dst_cap > 0 && !dst)) return QOMZ_ERR_ARGUMENT;
    qomz_decoder* d = nullptr;
    qomz_status s = qomz_decoder_new(format, threads, &d);
    if (s != QOMZ_OK) return s;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t n = src_len, room = dst_cap;
    for (;;) {
        // Remembered so that a call which neither takes input nor writes output can be told apart,
        // which keeps the loop from spinning forever.
        const size_t n0 = n, room0 = room;
        s = qomz_decode(d, &in, &n, &out, &room);
        if (s < 0) break;
        const bool progress = n != n0 || room != room0;
        // A stream end that made progress goes round again, so further streams following in the
        // same input are decoded into the same buffer.
        if (s == QOMZ_STREAM_END) {
            // Done once a call finds nothing more to decode.
            if (!progress) {
                s = QOMZ_OK;
                break;
            }
            continue;
        }
        if (!progress) {
            // Without progress the room is used up (a decoder that wants
            // input and gets none reports the truncation itself).
            s = room == 0 ? QOMZ_ERR_DST_FULL : QOMZ_ERR_TRUNCATED;
            break;
        }
    }
    // The totals must be fetched before the decoder is freed.
    uint64_t used = 0;
    qomz_decoder_totals(d, &used, nullptr);
    qomz_decoder_free(d);
    *dst_len = dst_cap - room;
    // On success the decoder's own count is used; after a failure it is how far the input pointer
    // advanced. Unlike qomz_compress, *dst_len reports the bytes produced even on failure.
    if (src_used) *src_used = s == QOMZ_OK ? size_t(used) : src_len - n;
    return s;
}

QOMZ_API qomz_status qomz_decompress(qomz_format format, const void* src, size_t src_len, void* dst,
                                     size_t dst_cap, size_t* dst_len, size_t* src_used) {
    return qomz_decompress_threads(format, 1, src, src_len, dst, dst_cap, dst_len, src_used);
}

}  // extern "C"
