// A deflate (RFC 1951) decoder for one stretch of a stream that starts at a
// block boundary. Given the 32 KiB before the stretch it writes bytes; without
// them it writes 16-bit symbols, a byte (0..255) or a marker 256 + i for byte
// i of the unknown window (i = 0 the oldest of the 32768 bytes before), and
// goes over to bytes as soon as 32 KiB of output hold no marker (later
// matches reach no further back). It refuses exactly what the single-thread
// route refuses, so a stretch decoded from a known position gives the same
// bytes and the same fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qomz::codec {

constexpr size_t kWindow = 32768;

enum class StretchEnd {
    AtStop,    // a block ended at or after the stop bit
    Final,     // the final block ended
    InputEnd,  // the input ran out inside a block
    Cap,       // the output reached its cap inside a block
    BadType,   // a block header of type 3
    Bad,       // any other fault
};

// Room that grows only when asked to and is never cleared: pages the output
// does not reach are never touched.
template <class T>
struct Room {
    std::unique_ptr<T[]> p;
    size_t size = 0;
    T* reserve(size_t n) {
        if (n > size) {
            p.reset();
            p.reset(new T[n]);
            size = n;
        }
        return p.get();
    }
};

struct Stretch {
    uint64_t start = 0;  // bit offset of the first block (or of a stored block's LEN)
    uint64_t end = 0;    // bit offset after the last whole block
    // The output is the 16-bit part (after its kWindow marker slots), then
    // the byte part (after its kWindow bytes of window), both in one room:
    // the byte part right after the 16-bit part, so that the pages a
    // stretch touches over its reuses stay few (fresh pages cost the
    // threads about as much as decoding into them).
    size_t symLen = 0;  // elements of the 16-bit part
    size_t whole = 0;   // output elements up to the end of the last whole block
    size_t count = 0;   // output elements made (past `whole`: the last block up
                        // to its fault or the end of the input)
    StretchEnd how = StretchEnd::Bad;
    Room<uint16_t> room;
    size_t bytesAt = 0;  // 16-bit elements of the room before the byte part
    // Left to the owner: the stretch's input and its CRC-32.
    Room<uint8_t> input;
    uint32_t bytesCrc = 0;  // CRC-32 of the byte part up to `whole`
    bool haveBytesCrc = false;
    Room<uint32_t> tables;  // the decoder's code tables
    uint32_t* tableRoom();

    const uint16_t* symbols() const { return room.p.get() + kWindow; }
    // The room of symbol i, which its bytes may take once resolved.
    uint8_t* symbolRoom(size_t i) { return reinterpret_cast<uint8_t*>(room.p.get() + kWindow + i); }
    const uint8_t* byteOut() const { return reinterpret_cast<const uint8_t*>(room.p.get() + bytesAt) + kWindow; }
};

// Decodes from bit `start` of data[0..len) until a block ends at or after
// bit `stop`, the final block, a fault, the end of the input or `cap`
// output elements. window: the kWindow bytes before the stretch, of which
// the last `fill` were written by the stream; null when they are unknown.
// storedFirst: `start` is the byte-aligned LEN field of a non-final stored
// block (its header bits lie before).
void inflateStretch(const uint8_t* data, size_t len, uint64_t start, uint64_t stop, size_t cap,
                    const uint8_t* window, size_t fill, Stretch* out, bool storedFirst = false);

// The first bit offset in [from, to) where a block seems to start: a
// dynamic block whose header is sound, or the LEN field of a stored block
// (*stored set; its header lies 3 to 10 bits before, which only the block
// before can tell), whose first block decodes to its end without fault and
// is followed by a header of a known type; `to` when there is none. Fixed
// blocks are not taken: their headers say too little to tell them from
// noise. `scratch` is working room.
uint64_t findBlockStart(const uint8_t* data, size_t len, uint64_t from, uint64_t to, Stretch* scratch,
                        bool* stored);

}  // namespace qomz::codec
