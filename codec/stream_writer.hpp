// One raw deflate stream (or one segment of a stream compressed in parallel):
// the interface of the two engines, the library's match finder and libqomz's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_strategy.hpp"

namespace qomz::codec {

class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    virtual bool ok() const = 0;
    virtual const std::string& error() const = 0;
    // Prepares a fresh stream; history comes from dict (at most 32 KiB used).
    virtual bool begin(const uint8_t* dict, size_t dictLen) = 0;
    // Compresses data, appending finished output to out.
    virtual bool write(const uint8_t* data, size_t len, std::vector<uint8_t>& out) = 0;
    // Closes the stream: final = true ends it (BFINAL); otherwise it ends on a
    // byte boundary with an empty stored block so another segment can follow.
    virtual bool finish(bool final, std::vector<uint8_t>& out) = 0;
};

std::unique_ptr<StreamWriter> makeStreamWriter(const Tuning& t);

}  // namespace qomz::codec
