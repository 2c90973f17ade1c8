// One raw deflate stream (or one segment of a stream compressed in parallel)
// driven through the library's encoder stages: match finder, then fixed,
// dynamic or stored blocks, whichever is smallest by exact size.
#pragma once

#include <qomdc.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream_writer.hpp"

namespace qomz::codec {

class DeflateWriter final : public StreamWriter {
public:
    explicit DeflateWriter(const Tuning& t);
    bool ok() const override { return enc_.state != nullptr; }
    const std::string& error() const override { return error_; }

    // Prepares a fresh stream; history comes from dict (at most 32 KiB used).
    bool begin(const uint8_t* dict, size_t dictLen) override;
    // Compresses data, appending finished output to out.
    bool write(const uint8_t* data, size_t len, std::vector<uint8_t>& out) override;
    // Closes the stream: final = true ends it (BFINAL); otherwise it ends on a
    // byte boundary with an empty stored block so another segment can follow.
    bool finish(bool final, std::vector<uint8_t>& out) override;

private:
    bool runMatchFinder(bool lastInput, LZ77Flush flush);
    bool codeBlock(LZ77Flush flush, std::vector<uint8_t>& out);
    bool codeStored(const uint8_t* p, size_t n, LZ77Flush flush, std::vector<uint8_t>& out);
    bool fail(const char* what, QomStatus s);

    Tuning tuning_;
    qomdc::Made<LZ77EncoderState> enc_;
    LZ77Pair* pairs_ = nullptr;     // the state's own array
    std::vector<LZ77Pair> shaped_;  // the block's pairs after the window and strategy
    int32_t pairsUsed_ = 0;
    std::vector<uint8_t> block_;        // raw bytes of the open block
    std::unique_ptr<uint8_t[]> coded_;  // block coder output, never cleared
    size_t codedCap_ = 0;
    unsigned bitPos_ = 0;  // bits of the stream's last, unfinished byte
    size_t taken_ = 0;     // bytes of block_ the match finder has taken
    bool blockOpen_ = false;
    std::string error_;
};

}  // namespace qomz::codec
