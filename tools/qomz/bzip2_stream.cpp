// Stream framing of the bzip2 format: "BZh" and the block size digit, the
// blocks bit after bit, then the end-of-stream magic with the combined CRC
// ((crc << 1 | crc >> 31) ^ block crc, in block order), padded to a byte.
// Compression cuts blocks on the reading thread (the run-length stage is
// cheap) and transforms them on the workers; decoding parses each block's
// Huffman stage on the reading thread, which finds where the next block
// starts, and runs the inverse stages on the workers.
#include "bzip2_stream.hpp"

#include "bzip2_block.hpp"
#include "decompressor.hpp"
#include "ordered_pool.hpp"
#include "progress.hpp"

namespace qomz {

using namespace bzip2;

bool looksLikeBzip2(const uint8_t* d, size_t n) {
    return n >= 4 && d[0] == 'B' && d[1] == 'Z' && d[2] == 'h' && d[3] >= '1' && d[3] <= '9';
}

namespace {

uint32_t combine(uint32_t c, uint32_t block) { return ((c << 1) | (c >> 31)) ^ block; }

struct EncodeJob {
    RleBlock block;
    CodedBlock coded;
    bool ok = true;
    std::string error;
};

bool flushWhole(MsbBitWriter& w, int fd, uint64_t* outBytes) {
    std::vector<uint8_t>& b = w.bytes();
    if (b.empty()) return true;
    if (!writeAll(fd, b.data(), b.size())) return false;
    *outBytes += b.size();
    b.clear();
    return true;
}

}  // namespace

bool compressBzip2(Input& in, int outFd, int level, int threads, Progress* progress,
                   uint64_t* inBytes, uint64_t* outBytes, std::string* why) {
    *inBytes = *outBytes = 0;
    BlockSplitter splitter(level);
    if (!splitter.ok()) {
        *why = "out of memory";
        return false;
    }
    OrderedPool<EncodeJob> pool(threads > 1 ? threads : 0, [](EncodeJob& j) {
        j.ok = encodeBlock(j.block, &j.coded, &j.error);
        j.block.data = {};
    });
    const size_t maxPending = size_t(threads > 1 ? threads : 1) * 2;
    MsbBitWriter w;
    w.put('B', 8);
    w.put('Z', 8);
    w.put('h', 8);
    w.put(uint32_t('0' + level), 8);
    uint32_t streamCrc = 0;
    uint64_t total = 0;
    auto drainOne = [&]() -> bool {
        auto j = pool.next();
        if (!j->ok) {
            *why = j->error;
            return false;
        }
        streamCrc = combine(streamCrc, j->block.crc);
        w.append(j->coded.bytes.data(), j->coded.bits);
        if (!flushWhole(w, outFd, outBytes)) {
            *why = "write error";
            return false;
        }
        return true;
    };
    std::vector<RleBlock> ready;
    bool eof = false;
    while (!eof) {
        if (!in.fill(1 << 20)) {
            *why = in.error();
            return false;
        }
        size_t n = std::min<size_t>(in.avail(), 1 << 20);
        if (n == 0) {
            eof = true;
            splitter.finish(ready);
        } else {
            splitter.feed(in.data(), n, ready);
            in.consume(n);
            total += n;
            if (progress) progress->update(total);
        }
        for (RleBlock& b : ready) {
            auto j = std::make_shared<EncodeJob>();
            j->block = std::move(b);
            while (pool.pending() >= maxPending)
                if (!drainOne()) return false;
            pool.submit(j);
        }
        ready.clear();
    }
    while (pool.pending() > 0)
        if (!drainOne()) return false;
    w.put(uint32_t(kEndMagic >> 24), 24);
    w.put(uint32_t(kEndMagic & 0xFFFFFF), 24);
    w.put32(streamCrc);
    uint64_t bits = 0;
    std::vector<uint8_t> last = w.finish(&bits);
    if (!writeAll(outFd, last.data(), last.size())) {
        *why = "write error";
        return false;
    }
    *outBytes += last.size();
    *inBytes = total;
    return true;
}

namespace {

struct DecodeJob {
    ParsedBlock parsed;
    int level = 9;
    std::vector<uint8_t> out;
    bool ok = true;
    std::string error;
};

// Enough look-ahead for the largest coded block (900k symbols of up to 20
// bits, plus tables).
constexpr size_t kLookAhead = 3 << 20;

}  // namespace

bool decompressBzip2(Input& in, int outFd, int threads, Progress* progress, DecompressResult* r,
                     std::string* why) {
    OrderedPool<DecodeJob> pool(threads > 1 ? threads : 0, [](DecodeJob& j) {
        j.ok = decodeBlock(j.parsed, j.level, &j.out, &j.error);
        j.parsed.syms = {};
    });
    const size_t maxPending = size_t(threads > 1 ? threads : 1) * 2;
    uint64_t produced = 0;
    uint32_t streamCrc = 0;
    auto drainOne = [&]() -> bool {
        auto j = pool.next();
        if (!j->ok) {
            *why = j->error;
            return false;
        }
        streamCrc = combine(streamCrc, j->parsed.crc);
        if (outFd >= 0 && !writeAll(outFd, j->out.data(), j->out.size())) {
            *why = "write error";
            return false;
        }
        produced += j->out.size();
        if (progress) progress->update(produced);
        return true;
    };
    for (int stream = 0;; ++stream) {
        if (!in.fill(4)) {
            *why = in.error();
            return false;
        }
        if (in.avail() == 0 && stream > 0) break;
        if (!looksLikeBzip2(in.data(), in.avail())) {
            if (stream == 0) {
                *why = in.avail() < 4 ? "file ends before the bzip2 header" : "not a bzip2 file";
                return false;
            }
            r->warning = true;
            r->warningText = "trailing garbage after EOF ignored";
            while (in.avail() > 0) {
                in.consume(in.avail());
                if (!in.fill(1)) break;
            }
            break;
        }
        const int level = in.data()[3] - '0';
        in.consume(4);
        uint64_t bitOff = 0;
        streamCrc = 0;
        for (;;) {
            if (!in.fill(kLookAhead)) {
                *why = in.error();
                return false;
            }
            MsbBitReader rd(in.data(), in.avail(), bitOff);
            uint64_t magic = uint64_t(rd.get(24)) << 24;
            magic |= rd.get(24);
            if (rd.overrun()) {
                *why = "unexpected end of file";
                return false;
            }
            if (magic == kBlockMagic) {
                auto j = std::make_shared<DecodeJob>();
                j->level = level;
                if (!parseBlock(rd, level, &j->parsed, why)) return false;
                while (pool.pending() >= maxPending)
                    if (!drainOne()) return false;
                pool.submit(j);
                in.consume(size_t(rd.position() / 8));
                bitOff = rd.position() % 8;
                continue;
            }
            if (magic != kEndMagic) {
                *why = "bad block header: data corrupt";
                return false;
            }
            uint32_t stored = rd.get32();
            if (rd.overrun()) {
                *why = "unexpected end of file";
                return false;
            }
            while (pool.pending() > 0)
                if (!drainOne()) return false;
            if (stored != streamCrc) {
                *why = "stream CRC mismatch: data corrupt";
                return false;
            }
            in.consume(size_t((rd.position() + 7) / 8));
            break;
        }
    }
    r->inBytes = in.consumed();
    r->outBytes = produced;
    return true;
}

}  // namespace qomz
