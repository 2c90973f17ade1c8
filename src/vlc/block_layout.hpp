// Layouts of the three kinds of VLC block. Each block's header sits at
// the first 32-byte boundary at or after the caller's pointer; words that
// would hold an address on a 32-bit target hold a byte offset from the header
// instead, so sizes and offsets are the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qomdc.h"

namespace qomdc::vlc {

inline constexpr uint32_t kEncodeKind = 0x4C4D5382u;
inline constexpr uint32_t kDecodeKind = 0x4C4D5383u;  // plain and tuple decoders
inline constexpr std::uintptr_t kHeaderAlign = 32;

// Encoder: header, then 2^k signed lengths, then d unsigned codes.
struct EncodeHeader {
    uint32_t lengthTableOffset;  // bytes from the header to the length table
    uint32_t valueOffset;        // minus the smallest value, modulo 2^32
    int32_t tableBits;           // k: 2^k > largest minus smallest value + 1
    int32_t allocated;           // 1: made by InitAlloc, released by Free
    uint32_t kind;               // kEncodeKind while valid
    uint32_t reserved[3];
};
static_assert(sizeof(EncodeHeader) == 32);
static_assert(offsetof(EncodeHeader, allocated) == 12);
static_assert(offsetof(EncodeHeader, kind) == 16);

// Plain decoder: header, then the decode table.
struct DecodeHeader {
    uint32_t kind;         // kDecodeKind while valid
    int32_t allocated;     // 1: made by InitAlloc
    int32_t maxLength;     // Lmax, the longest code
    uint32_t tableOffset;  // bytes from the header to the decode table
    int32_t entryBits;     // W: 8, 16 or 32
    int32_t lengthBits;    // A: width of the used-bits field of a leaf
    uint32_t reserved[2];
};
static_assert(sizeof(DecodeHeader) == 32);

// Tuple decoder: the plain header's first six words, the tuple shape, and
// room up to 64 bytes, then the decode table.
struct TupleHeader {
    uint32_t kind;
    int32_t allocated;
    int32_t maxLength;
    uint32_t tableOffset;
    int32_t entryBits;
    int32_t lengthBits;
    int32_t tupleSize;    // T
    int32_t elementBits;  // B
    int32_t packedBits;   // T x B
    uint32_t reserved[7];
};
static_assert(sizeof(TupleHeader) == 64);
// Free serves both decoder kinds, so their first words must agree.
static_assert(offsetof(TupleHeader, kind) == offsetof(DecodeHeader, kind));
static_assert(offsetof(TupleHeader, allocated) == offsetof(DecodeHeader, allocated));
static_assert(offsetof(TupleHeader, maxLength) == offsetof(DecodeHeader, maxLength));
static_assert(offsetof(TupleHeader, tableOffset) == offsetof(DecodeHeader, tableOffset));
static_assert(offsetof(TupleHeader, entryBits) == offsetof(DecodeHeader, entryBits));
static_assert(offsetof(TupleHeader, lengthBits) == offsetof(DecodeHeader, lengthBits));
static_assert(offsetof(TupleHeader, tupleSize) == 24);

// Fixed parts of the reported sizes: header plus alignment slack.
inline constexpr int64_t kEncodeSizeBase = 64;
inline constexpr int64_t kDecodeSizeBase = 88;
inline constexpr int64_t kTupleSizeBase = 100;

template <typename Header, typename Block>
inline Header* alignedHeader(Block* block) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<Header*>((p + kHeaderAlign - 1) & ~(kHeaderAlign - 1));
}

template <typename Header, typename Block>
inline const Header* alignedHeader(const Block* block) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<const Header*>((p + kHeaderAlign - 1) & ~(kHeaderAlign - 1));
}

template <typename T, typename Header>
inline T* tableAt(Header* h, uint32_t offset) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(h) + offset);
}

template <typename T, typename Header>
inline const T* tableAt(const Header* h, uint32_t offset) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(h) + offset);
}

}  // namespace qomdc::vlc
