// Fuzz target for libqomz's deflate encoders: every level of both engines,
// window sizes, strategies, a preset dictionary, threads, flushes at chosen
// places, and the input and output room cut into pieces. The first bytes
// choose the settings, the rest is the data. Each stream must inflate in
// zlib, with the window it was made for, to the data; and it must equal,
// byte for byte, the stream given whole pieces between the same flushes and
// ample room (any split of the input and any output room give the bytes of
// one call), which is the same for every thread count above one.
#include <qomz.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define CHECK(c) \
    if (!(c)) fuzz::fail("qomz_encode", __LINE__)

struct Cut {
    size_t end;  // input position where this flush is asked for
    qomz_flush flush;
};

// Encodes data in pieces that end at each cut (more, smaller pieces inside
// when split is set), with room bytes of output per call.
Bytes encode(const qomz_encoder_options& opt, const Bytes& data, const std::vector<Cut>& cuts, size_t room,
             fuzz::Rng* split) {
    qomz_encoder* enc = nullptr;
    CHECK(qomz_encoder_new_with(&opt, &enc) == QOMZ_OK);
    Bytes out;
    std::vector<uint8_t> buf(room);
    size_t pos = 0;
    for (const Cut& cut : cuts) {
        while (true) {
            size_t end = cut.end;
            // Smaller pieces without a flush of their own inside the segment.
            if (split && end > pos) end = std::min(end, pos + 1 + split->next() % 700);
            const qomz_flush f = end == cut.end ? cut.flush : QOMZ_NO_FLUSH;
            const uint8_t* in = data.data() + pos;
            size_t inLen = end - pos;
            for (long calls = 0;; ++calls) {
                CHECK(calls < 50'000'000);  // an encoder that never finishes
                uint8_t* o = buf.data();
                size_t oLen = room;
                qomz_status s = qomz_encode(enc, &in, &inLen, &o, &oLen, f);
                CHECK(s >= 0);
                out.insert(out.end(), buf.data(), o);
                if (f == QOMZ_FINISH) {
                    if (s == QOMZ_STREAM_END) break;
                } else if (inLen == 0 && oLen > 0) {
                    break;
                }
            }
            pos = end;
            if (end == cut.end) break;
        }
    }
    qomz_encoder_free(enc);
    return out;
}

Bytes inflateAll(const Bytes& z, int windowBits, const Bytes& dict) {
    z_stream s{};
    CHECK(inflateInit2(&s, windowBits) == Z_OK);
    if (!dict.empty()) CHECK(inflateSetDictionary(&s, dict.data(), uInt(dict.size())) == Z_OK);
    Bytes out;
    uint8_t buf[65536];
    s.next_in = const_cast<Bytes::value_type*>(z.data());
    s.avail_in = uInt(z.size());
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        // A distance beyond the stream's window is a data error here.
        if (r != Z_OK && r != Z_STREAM_END) std::fprintf(stderr, "inflate: %d %s\n", r, s.msg ? s.msg : "");
        CHECK(r == Z_OK || r == Z_STREAM_END);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r != Z_STREAM_END);
    CHECK(s.avail_in == 0);  // nothing after the stream
    inflateEnd(&s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t format = data[0] % 3, engine = data[1] & 1, strategy = (data[1] >> 1) % 5;
    const int level = engine ? data[2] % 10 : data[2] % 13;
    const int windowBits = 9 + data[3] % 7;
    const int threads = 1 + (data[4] & 3);
    fuzz::Rng rng{uint32_t(data[5]) * 2654435761u + 1};
    const Bytes input(data + 6, data + size);

    qomz_encoder_options opt;
    const qomz_format fmt = format == 0 ? QOMZ_GZIP : format == 1 ? QOMZ_ZLIB : QOMZ_DEFLATE;
    qomz_encoder_options_init(&opt, fmt, level, threads);
    opt.engine = engine ? QOMZ_ENGINE_LIBRARY : QOMZ_ENGINE_LEVELS;
    opt.strategy = strategy;
    opt.window_bits = windowBits;
    // Raw deflate may start from a preset history: the first bytes of the data.
    Bytes dict;
    if (fmt == QOMZ_DEFLATE && (data[4] & 4)) {
        dict.assign(input.begin(), input.begin() + std::min<size_t>(input.size(), rng.next() % 300));
        opt.dictionary = dict.data();
        opt.dictionary_len = dict.size();
    }

    // Up to three flushes at chosen places, then the end.
    std::vector<Cut> cuts;
    for (int i = 0, n = rng.next() % 4; i < n && !input.empty(); ++i) {
        const qomz_flush f = rng.next() & 1 ? QOMZ_SYNC_FLUSH : QOMZ_FULL_FLUSH;
        cuts.push_back({rng.next() % (input.size() + 1), f});
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.end < b.end; });
    cuts.push_back({input.size(), QOMZ_FINISH});

    const Bytes whole = encode(opt, input, cuts, 2 * input.size() + 4096, nullptr);
    const int zlibBits = fmt == QOMZ_GZIP ? windowBits + 16 : fmt == QOMZ_ZLIB ? windowBits : -windowBits;
    CHECK(inflateAll(whole, zlibBits, dict) == input);

    const size_t rooms[] = {1, 7, 300, 65536};
    const Bytes pieces = encode(opt, input, cuts, rooms[rng.next() % 4], &rng);
    CHECK(pieces == whole);
    // Every thread count above one gives the same bytes (one thread may
    // differ: there a flush does not end a chunk).
    if (threads > 2) {
        qomz_encoder_options two = opt;
        two.threads = 2;
        CHECK(encode(two, input, cuts, 2 * input.size() + 4096, nullptr) == whole);
    }
    return 0;
}
