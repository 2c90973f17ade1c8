// One raw deflate stream (or one segment of a stream compressed in parallel)
// driven through the library's encoder stages: match finder, mode selection
// with a size comparison, then fixed, dynamic or stored blocks.
#pragma once

#include <qomdc.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_strategy.hpp"

namespace qomz::codec {

class DeflateWriter {
public:
    explicit DeflateWriter(const Tuning& t);
    bool ok() const { return enc_.state != nullptr; }
    const std::string& error() const { return error_; }

    // Prepares a fresh stream; history comes from dict (at most 32 KiB used).
    bool begin(const uint8_t* dict, size_t dictLen);
    // Compresses data, appending finished output to out.
    bool write(const uint8_t* data, size_t len, std::vector<uint8_t>& out);
    // Closes the stream: final = true ends it (BFINAL); otherwise it ends on a
    // byte boundary with an empty stored block so another segment can follow.
    bool finish(bool final, std::vector<uint8_t>& out);

private:
    bool runMatchFinder(bool lastInput, LZ77Flush flush);
    bool codeBlock(LZ77Flush flush, std::vector<uint8_t>& out);
    bool codeStored(const uint8_t* p, size_t n, LZ77Flush flush, std::vector<uint8_t>& out);
    bool fail(const char* what, QomStatus s);

    Tuning tuning_;
    qomdc::Made<LZ77EncoderState> enc_;
    LZ77Pair* pairs_ = nullptr;    // the state's own array
    std::vector<LZ77Pair> shaped_; // the block's pairs after the window and strategy
    int32_t pairsUsed_ = 0;
    std::vector<uint8_t> block_;   // raw bytes of the open block
    size_t taken_ = 0;             // bytes of block_ the match finder has taken
    bool blockOpen_ = false;
    std::string error_;
};

}  // namespace qomz::codec
