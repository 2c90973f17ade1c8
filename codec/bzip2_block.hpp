// One bzip2 block: built from the library's block-sorting stages on the way
// in, taken apart by their inverses on the way out.
#pragma once

#include <qomdc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bit_io.hpp"
#include "bzip2_entropy.hpp"

namespace qomz::codec::bzip2 {

inline constexpr uint64_t kBlockMagic = 0x314159265359ull;
inline constexpr uint64_t kEndMagic = 0x177245385090ull;

// A block after the run-length stage, ready for the transform.
struct RleBlock {
    std::vector<uint8_t> data;
    uint8_t inUse[256] = {};
    uint32_t crc = 0;  // of the original bytes
    uint64_t rawLen = 0;
};

// Cuts a byte stream into blocks with the run-length stage, so that each
// block's coded form stays within the size the level allows.
class BlockSplitter {
public:
    explicit BlockSplitter(int level);
    ~BlockSplitter();
    bool ok() const { return state_ != nullptr; }
    // Consumes all of data; full blocks are moved to done.
    void feed(const uint8_t* data, size_t len, std::vector<RleBlock>& done);
    // Closes the last block, if it holds anything.
    void finish(std::vector<RleBlock>& done);

private:
    void close(std::vector<RleBlock>& done);
    size_t limit_;
    RLEState_BZ2* state_ = nullptr;
    RleBlock cur_;
};

// The coded block (magic to the last symbol), as bits.
struct CodedBlock {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
};
bool encodeBlock(const RleBlock& b, CodedBlock* out, std::string* why);

// A block read from the stream up to its EOB, before the inverse stages.
struct ParsedBlock {
    uint32_t crc = 0;
    bool randomised = false;
    uint32_t origPtr = 0;
    uint8_t inUse[256] = {};
    int nInUse = 0;
    SymbolBuffer syms;
};
// r stands after the block magic.
bool parseBlock(MsbBitReader& r, int level, ParsedBlock* out, std::string* why);
// Buffers the inverse stages reuse from block to block: fresh ones for
// every block cost page faults and clearing next to the stages themselves.
struct DecodeScratch {
    ScratchBytes a, b, work;
};
// Runs the inverse stages and checks the block CRC; blockLen, when given,
// receives the length after the zero-run stage.
bool decodeBlock(const ParsedBlock& p, int level, std::vector<uint8_t>* out, std::string* why,
                 int32_t* blockLen = nullptr, DecodeScratch* scratch = nullptr);

}  // namespace qomz::codec::bzip2
