// A raw deflate stream from libqomz's own match finders: input is copied once
// into a window (the finders and a stored fallback read it there), parsed in
// blocks, and each block coded by the library's fixed, dynamic or stored
// coder, whichever the block strategy finds smallest.
#pragma once

#include <qomdc.hpp>

#include <vector>

#include "block_split.hpp"
#include "match_finder.hpp"
#include "stream_writer.hpp"

namespace qomz::codec {

class LevelWriter final : public StreamWriter {
public:
    explicit LevelWriter(const Tuning& t);
    bool ok() const override { return ok_; }
    const std::string& error() const override { return error_; }
    bool begin(const uint8_t* dict, size_t dictLen) override;
    bool write(const uint8_t* data, size_t len, std::vector<uint8_t>& out) override;
    bool finish(bool final, std::vector<uint8_t>& out) override;

private:
    bool parseAndCode(int32_t end, LZ77Flush flush, std::vector<uint8_t>& out);
    // One block: pairs[0, n) for the raw bytes [start, start + rawLen) of the window.
    // given: the parse's own counts of these pairs, when it kept them.
    bool codeBlock(const LZ77Pair* pairs, int32_t n, int32_t start, size_t rawLen, LZ77Flush flush,
                   std::vector<uint8_t>& out, BlockCounts* given);
    bool codeStored(const uint8_t* p, size_t n, LZ77Flush flush, std::vector<uint8_t>& out);
    void slide();
    bool fail(const char* what, QomStatus s);

    Tuning tuning_;
    MatchFinder finder_;
    qomdc::Made<LZ77EncoderState> enc_;  // the block coders' bit writer
    std::unique_ptr<uint8_t[]> win_;
    int32_t window_ = 0;   // the window's size
    int32_t stretch_ = 0;  // bytes parsed at once at most
    int32_t size_ = 0;     // bytes in the window
    int32_t pos_ = 0;      // first byte not yet parsed
    std::unique_ptr<LZ77Pair[]> pairs_;
    int32_t pairsCap_ = 0;
    int32_t ends_[kMaxBlockParts];  // a parse's blocks, when the block loop cuts them
    std::vector<LZ77Pair> shaped_;  // Huffman-only and RLE blocks' pairs
    std::unique_ptr<uint8_t[]> coded_;
    size_t codedCap_ = 0;
    unsigned bitPos_ = 0;
    bool ok_ = false;
    std::string error_;
};

}  // namespace qomz::codec
