// Variable-length codes: the worked examples, header layouts, argument order,
// and round trips of random prefix codes at every bit offset and alignment
// against a reference bit string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "qomdc.h"

namespace {

using Bits = std::vector<uint8_t>;  // one 0/1 per bit, stream order

// ---------------------------------------------------------------------------
// Reference helpers
// ---------------------------------------------------------------------------

void appendCode(Bits* bits, uint32_t code, int length) {
    // Codes are stored most significant bit first, so code 0b10 of length 2 appends 1 and then 0.
    // Bits above the length are not looked at, a length of 32 starts with a shift by 31, and a
    // length of zero or less appends nothing.
    for (int i = length - 1; i >= 0; --i) bits->push_back(static_cast<uint8_t>((code >> i) & 1));
}

// Bit 0 is the top bit of byte 0, the same order in which appendCode lists bits. Index 9 reads
// byte 1 shifted right by 6. The 64-bit index keeps sums of offset and stream length from being
// narrowed by callers.
int bitAt(const uint8_t* p, int64_t index) { return (p[index >> 3] >> (7 - (index & 7))) & 1; }

void putBit(uint8_t* p, int64_t index, int bit) {
    // The mask selects a single bit counted from the top of the byte: index 10 gives 0x20 in byte
    // 1. Working by read, modify and write keeps the seven neighbouring bits, so streams can be
    // laid down at an odd offset one bit at a time.
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (index & 7));
    p[index >> 3] = static_cast<uint8_t>(bit ? (p[index >> 3] | mask) : (p[index >> 3] & ~mask));
}

Bits parseBits(const char* s) {
    Bits b;
    // Characters other than 0 and 1 are skipped, which lets the tests put spaces between a code
    // and its sign bits: "1 0 1" becomes three bits.
    for (; *s; ++s)
        if (*s == '0' || *s == '1') b.push_back(static_cast<uint8_t>(*s - '0'));
    return b;
}

// A block of exactly `size` bytes, the end of its heap allocation, whose start
// has the given remainder modulo 32: the sanitizers catch any write past the
// reported size even when the header alignment uses all the slack.
class ExactBlock {
public:
    // The remainder is reduced modulo 32 here, so callers may pass a raw random number. The size
    // must not be negative, because it is converted to an unsigned byte count below.
    ExactBlock(int32_t size, unsigned remainder) : remainder_(remainder % 32) {
        void* raw = nullptr;
        // The raw allocation is aligned to 32 and is longer than the block by exactly the
        // remainder. The block therefore starts at the wanted remainder and its last byte is also
        // the last byte of the allocation. Allocation failure aborts, so raw_ is not null once the
        // constructor has finished.
        if (posix_memalign(&raw, 32, remainder_ + static_cast<std::size_t>(size)) != 0) std::abort();
        raw_ = static_cast<uint8_t*>(raw);
        size_ = static_cast<std::size_t>(size);
        // The fill starts at the block and not at the raw allocation, so the bytes before the
        // block stay unset and onlyTablesWritten does not look at them.
        std::memset(raw_ + remainder_, kFill, size_);
    }
    // The pointer to release is the raw one; the pointer returned by as() is shifted by the
    // remainder and would not be valid for free unless the remainder is 0.
    ~ExactBlock() { std::free(raw_); }
    // A copy would share raw_ and release it a second time, so the class cannot be copied.
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;
    template <typename T>
    T* as() {
        // This hands out the possibly misaligned start, not the aligned header. The library rounds
        // up to a 32-byte boundary itself, and the tests depend on seeing it do so for different
        // remainders.
        return reinterpret_cast<T*>(raw_ + remainder_);
    }

    // True when Init wrote nothing but the aligned header and the
    // `tableBytes` after its `tableOffset`: the slack before the header and
    // after the tables keeps its fill.
    bool onlyTablesWritten(std::size_t tableOffset, std::size_t tableBytes) const {
        const uint8_t* block = raw_ + remainder_;
        // Rounds the block address up to the next multiple of 32, where the header must lie. With
        // a block remainder of 5 the lead is 27 bytes; with remainder 0 it is 0; the largest lead
        // is 31.
        const auto a = (reinterpret_cast<std::uintptr_t>(block) + 31) & ~std::uintptr_t{31};
        const std::size_t lead = a - reinterpret_cast<std::uintptr_t>(block);
        const std::size_t end = lead + tableOffset + tableBytes;
        // Tables that would reach past the block count as a failure at once. The check also
        // guarantees that the loops below stay inside the block, since lead is no larger than end.
        if (end > size_) return false;
        for (std::size_t i = 0; i < lead; ++i)
            if (block[i] != kFill) return false;
        // The tail is what the size leaves over for this particular alignment. A block with a
        // small lead has a longer tail, so running the same size at several remainders checks
        // different bytes.
        for (std::size_t i = end; i < size_; ++i)
            if (block[i] != kFill) return false;
        return true;
    }

private:
    // The constructor writes this value and onlyTablesWritten compares with it, so both must use
    // the same constant for the slack check to mean anything.
    static constexpr uint8_t kFill = 0xC7;
    std::size_t remainder_;
    std::size_t size_;
    uint8_t* raw_;
};

// Bytes whose start has a chosen remainder modulo 4, with the whole buffer
// still one heap block sized to what the test needs.
struct Placed {
    // p points into this vector, so the vector must not be resized or reassigned while p is in
    // use. Tests may compare the full vector before and after a call to see writes on either side
    // of p.
    std::vector<uint8_t> storage;
    uint8_t* p;
    Placed(std::size_t bytes, unsigned remainder, uint8_t fill) : storage(bytes + 8, fill) {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        // The distance is taken modulo 4 with unsigned wraparound: for a base that is 2 modulo 4
        // and a wanted remainder of 1 it is 3, and 2 + 3 = 5 has remainder 1. At most 3 of the 8
        // extra bytes go to this shift, so at least 5 remain after the requested bytes.
        p = storage.data() + ((remainder - base) & 3);
    }
};

// A code is kept right-aligned with zeros above its length, so the same number can go to
// appendCode and, with noise added on top, into a library table.
struct Code {
    uint32_t bits;
    int length;
};

// A random prefix code of about `count` codes no longer than maxLength, made
// by splitting random leaves of a binary tree; with `complete` false some
// leaves are dropped, so some bit patterns begin no code.
std::vector<Code> randomPrefixCode(std::mt19937& rng, int count, int maxLength, bool complete) {
    // The tree starts with the codes 0 and 1. Splitting replaces one leaf by its two children, so
    // the list grows by one each time and stays a complete prefix code until leaves are dropped at
    // the end.
    std::vector<Code> leaves{{0, 1}, {1, 1}};
    std::size_t last = 1;
    while (static_cast<int>(leaves.size()) < count) {
        // Half of the picks go back to a child of the previous split. That drives some branches
        // deep, giving long codes next to short ones, which a uniform choice over many leaves
        // would seldom do.
        std::size_t pick = (rng() & 1) ? last : rng() % leaves.size();
        // A leaf at the maximum length cannot be split, so another one is drawn from those that
        // can. If there is none, the tree is full with 2^maxLength leaves and the result has fewer
        // codes than asked for.
        if (leaves[pick].length >= maxLength) {
            std::vector<std::size_t> open;
            for (std::size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i].length < maxLength) open.push_back(i);
            if (open.empty()) break;
            pick = open[rng() % open.size()];
        }
        // The leaf is copied first because its slot is overwritten by the left child and push_back
        // may move the storage. Code 10 becomes 100 in the old slot and 101 at the end of the
        // list.
        const Code c = leaves[pick];
        leaves[pick] = {c.bits << 1, c.length + 1};
        leaves.push_back({(c.bits << 1) | 1, c.length + 1});
        last = (rng() & 1) ? pick : leaves.size() - 1;
    }
    // Shuffling breaks the link between the place in the table and the code length or tree
    // position, so the builders see long and short codes in mixed order.
    std::shuffle(leaves.begin(), leaves.end(), rng);
    // Between 1 and size / 8 + 1 leaves go away: for 40 leaves that is 1 to 6. With three leaves
    // it is exactly one, and two leaves are left alone, so the list does not become empty.
    if (!complete && leaves.size() > 2) leaves.resize(leaves.size() - 1 - rng() % (leaves.size() / 8 + 1));
    // The loop above starts from two leaves, so a request for a single code has to be cut down
    // here. What remains is a one-bit code, either 0 or 1 depending on the shuffle.
    if (count == 1) leaves.resize(1);
    return leaves;
}

// Distinct values for n codes from [lo, hi].
std::vector<int32_t> randomValues(std::mt19937& rng, std::size_t n, int32_t lo, int32_t hi) {
    std::set<int32_t> seen;
    std::vector<int32_t> out;
    std::uniform_int_distribution<int32_t> d(lo, hi);
    // Duplicates are thrown away and drawn again, so the range must hold at least n different
    // numbers or the loop does not end. Distinct values matter for encoding: the first usable
    // entry of a repeated value wins, and a reference stream using a later entry's code would then
    // differ.
    while (out.size() < n) {
        const int32_t v = d(rng);
        if (seen.insert(v).second) out.push_back(v);
    }
    return out;
}

std::vector<VLCCodeEntry> makeTable(const std::vector<Code>& codes, const std::vector<int32_t>& values,
                                    std::mt19937* rng = nullptr) {
    std::vector<VLCCodeEntry> t;
    // Codes and values are paired by index, so there must be at least as many values as codes. The
    // order is kept, which lets callers use the same index for codes[i] and t[i].
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // With a generator given, random bits are put above the code's own bits: a 3-bit code gets
        // noise from bit 3 up. A 32-bit code has no room for noise, and shifting a 32-bit number
        // by 32 would be undefined.
        uint32_t code = codes[i].bits;
        // Bits above the length must be ignored.
        if (rng != nullptr && codes[i].length < 32)
            code |= static_cast<uint32_t>((*rng)()) << codes[i].length;
        t.push_back({values[i], static_cast<int32_t>(code), codes[i].length});
    }
    return t;
}

int maxLengthOf(const std::vector<VLCCodeEntry>& t) {
    // Starting at 0 leaves out entries with a length of zero or less. A table with nothing usable
    // gives 0, which callers have to handle before they ask for levels.
    int m = 0;
    for (const auto& e : t) m = std::max(m, e.length);
    return m;
}

// The used level sizes: in order until they reach the longest code, the last
// one cut to fit.
std::vector<int> usedLevels(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes) {
    // For a longest code of 10 the sizes 4, 4, 4 give 4, 4, 2, and 3, 2000000000 gives 3, 7. Sizes
    // after that point are not examined, so a 0 or -1 there is harmless. A longest code of 0 gives
    // an empty list, while expectedDecodeSize reads the first level without asking.
    const int lmax = maxLengthOf(t);
    std::vector<int> used;
    int sum = 0;
    for (int s : sizes) {
        if (sum >= lmax) break;
        used.push_back(std::min(s, lmax - sum));
        sum += used.back();
    }
    return used;
}

// The decode block size from the definition: distinct code beginnings per
// level boundary, field widths, 88 + E x W / 8 (100 for tuples, with the
// value field of T x B bits).
int64_t expectedDecodeSize(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes,
                           int64_t payloadBits = -1, int64_t base = 88) {
    const std::vector<int> used = usedLevels(t, sizes);
    // Each table takes one header entry plus 2^size slots. For the three-code example with one
    // level of 2 bits this is 5 entries, and nothing is added by the loop below.
    int64_t entries = (int64_t{1} << used[0]) + 1;
    int c = 0;
    for (std::size_t i = 0; i + 1 < used.size(); ++i) {
        c += used[i];
        std::set<uint32_t> begins;
        for (const auto& e : t) {
            // Codes that end at or before this boundary are already leaves of an earlier level and
            // need no deeper table. This also skips lengths of zero or less.
            if (e.length <= c) continue;
            // The bits above the length may be noise from makeTable and would produce false extra
            // beginnings, so they are masked off. Length 32 is separate because a 32-bit one
            // cannot be shifted by 32.
            const uint32_t code = e.length == 32 ? static_cast<uint32_t>(e.code)
                                                 : static_cast<uint32_t>(e.code) & ((1u << e.length) - 1);
            // Shifting away the part after the boundary leaves the first c bits. The set counts a
            // beginning once however many codes share it: with c = 4, the codes 1110000000 and
            // 111001 both give 1110 and need one sub-table.
            begins.insert(code >> (e.length - c));
        }
        entries += static_cast<int64_t>(begins.size()) * ((int64_t{1} << used[i + 1]) + 1);
    }
    // The leaf stores how many bits were used in its level, so this field must be able to hold the
    // largest level size itself. A level of 2 needs 2 bits and a level of 4 needs 3, since 4 does
    // not fit in 2 bits.
    int a = 0;
    while ((1 << a) <= *std::max_element(used.begin(), used.end())) ++a;
    // A negative payload width means that it follows from the values. Tuple callers pass elements
    // times bits per element instead, and the values then have no influence on the size.
    if (payloadBits < 0) {
        // The magnitude is taken in 64 bits, so negating INT32_MIN does not overflow. The loop
        // covers entries of any length, so use this helper with tables whose entries all have a
        // usable length; entries without a code do not widen the library's tables.
        int64_t largest = 0;
        for (const auto& e : t)
            largest = std::max<int64_t>(largest, e.value < 0 ? -int64_t{e.value} : e.value);
        // The sign costs one bit more than the largest magnitude, and both signs are treated
        // alike: 31 and -31 need 5 + 1 = 6 bits, while -32 already needs 6 + 1 = 7.
        int n = 0;
        while ((int64_t{1} << n) <= largest) ++n;
        payloadBits = n + 1;
    }
    // This finds the smallest k for which 2^k - 1 is at least the entry count plus one. Five
    // entries give k = 3 because 7 >= 6 while 3 is too small. The link then takes one bit more for
    // the cleared low bit.
    int k = 1;
    while ((int64_t{1} << k) - 1 < entries + 1) ++k;
    // A leaf holds the used length, the payload and its marker bit. The entry width is the
    // smallest of 8, 16 and 32 that fits both leaf and link: 126 entries still allow 8-bit links,
    // while 127 entries need k = 8, a 9-bit link and so 16-bit entries.
    const int64_t leaf = a + payloadBits + 1;
    const int link = k + 1;
    const int w = (leaf <= 8 && link <= 8) ? 8 : (leaf <= 16 && link <= 16) ? 16 : 32;
    return base + entries * w / 8;
}

// The decode table built entry by entry as the definition describes, for a
// prefix code: empty markers, level headers, links 2f to sub-tables in the
// order they are created, and leaves payload x 2^(A+1) + u x 2 + 1, all cut
// to W bits.
std::vector<uint32_t> referenceTable(const std::vector<VLCCodeEntry>& t, const std::vector<int>& used,
                                     std::size_t entries, int w, int a) {
    // The 32-bit width is handled apart because shifting 1u by 32 is undefined.
    const uint32_t mask = w == 32 ? ~0u : (1u << w) - 1;
    // The marker is 0xFE, 0xFFFE or 0xFFFFFFFE depending on the width. Its low bit is clear like a
    // link's, so a reader must test for it before following links.
    const uint32_t empty = 0xFFFFFFFEu & mask;
    // Slots start out empty, so patterns that begin no code keep the marker without further work.
    // Entry 0 is the header of the first level and next is the first free index behind it, where
    // the first sub-table will go.
    std::vector<uint32_t> tab(entries, empty);
    tab[0] = static_cast<uint32_t>(used[0]);
    std::size_t next = (std::size_t{1} << used[0]) + 1;
    for (const auto& c : t) {
        const int len = c.length;
        const uint64_t bits = static_cast<uint32_t>(c.code) & ((uint64_t{1} << len) - 1);
        // h is the index of the header of the current table and before is the number of code bits
        // consumed by earlier levels. The inner loop goes down one level per pass and ends where
        // the code fits; the level sizes add up to the longest code, so used[level + 1] exists
        // whenever it is read.
        std::size_t h = 0;
        int before = 0;
        for (std::size_t level = 0;; ++level) {
            const int size = used[level];
            const int reach = before + size;
            if (len <= reach) {
                // The rest of the code is moved to the top of the slot index, so a code shorter
                // than the level owns a run of slots. In the three-code example, code 0 of length
                // 1 in a 2-bit level gives first = 0 and fills 2 slots.
                const uint64_t first = (bits & ((uint64_t{1} << (len - before)) - 1)) << (reach - len);
                // The value is converted to unsigned before the shift so that negative values wrap
                // as defined. With a = 2, value 1 with 2 used bits gives 8 + 4 + 1 = 13, and value
                // -1 gives -8 + 4 + 1 = -3, which is 0xFD in 8 bits.
                const uint32_t leaf = ((static_cast<uint32_t>(c.value) << (a + 1)) |
                                       (static_cast<uint32_t>(len - before) << 1) | 1u) &
                                      mask;
                for (uint64_t j = 0; j < (uint64_t{1} << (reach - len)); ++j) tab[h + 1 + first + j] = leaf;
                break;
            }
            // These are the code bits that belong to this level: the bits past the boundary are
            // shifted off and the ones used earlier are masked off. The extra 1 skips the header
            // entry.
            const std::size_t slot = h + 1 + ((bits >> (len - reach)) & ((uint64_t{1} << size) - 1));
            // The first code to pass through a slot creates its sub-table. For sizes 4, 4, 4 and
            // code 1110000000, slot 15 receives the link 34 to header 17, then slot 18 receives 68
            // to header 34, and next ends at 39.
            if (tab[slot] == empty) {
                tab[slot] = static_cast<uint32_t>(2 * next);
                tab[next] = static_cast<uint32_t>(used[level + 1]);
                h = next;
                next += (std::size_t{1} << used[level + 1]) + 1;
            } else {
                // A later code with the same beginning follows the existing link. A leaf found
                // here would be misread as a link, which is why the input has to be a prefix code.
                h = tab[slot] >> 1;
            }
            before = reach;
        }
    }
    return tab;
}

// Aligned header words of a block.
std::vector<uint32_t> headerWords(const void* block, int n) {
    // The same rounding as in the library finds the header from an unaligned block pointer. The
    // words are copied out with memcpy, so the bytes are not accessed through a pointer to an
    // unrelated type.
    const auto a = (reinterpret_cast<std::uintptr_t>(block) + 31) & ~std::uintptr_t{31};
    std::vector<uint32_t> w(static_cast<std::size_t>(n));
    std::memcpy(w.data(), reinterpret_cast<const void*>(a), w.size() * 4);
    return w;
}

// The decode table of an initialised block, widened to 32 bits.
std::vector<uint32_t> tableOf(const void* block, std::size_t entries) {
    const auto w = headerWords(block, 8);
    const auto a = (reinterpret_cast<std::uintptr_t>(block) + 31) & ~std::uintptr_t{31};
    // Word 3 is the distance from the aligned header to the table and word 4 is the entry width in
    // bits. Reading both from the block lets one helper serve plain blocks, whose table is at 32,
    // and tuple blocks, whose table is at 64.
    const auto* p = reinterpret_cast<const uint8_t*>(a + w[3]);
    std::vector<uint32_t> out(entries);
    // Entries are widened without sign extension, matching referenceTable, which masks its values
    // to the entry width. With a width other than 8, 16 or 32 the output would stay zero and the
    // comparison would be likely to fail.
    for (std::size_t i = 0; i < entries; ++i) {
        if (w[4] == 8) out[i] = p[i];
        if (w[4] == 16) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = v;
        }
        if (w[4] == 32) std::memcpy(&out[i], p + 4 * i, 4);
    }
    return out;
}

// A random list of sub-table sizes that reaches maxLength, with the first
// level no larger than maxFirst; sometimes with unused sizes after it.
std::vector<int32_t> randomSizes(std::mt19937& rng, int maxLength, int maxFirst) {
    std::vector<int32_t> sizes;
    int sum = 0;
    // Each size is at least 1, so the sum grows until the longest code is covered. The last size
    // may overshoot, which is wanted: the cut to the remaining length is then exercised too.
    while (sum < maxLength) {
        // The first level is allocated in full whatever the codes are, so its cap is the caller's
        // choice; a cap of 11 means at most 2049 entries there. Later levels may take up to 12
        // bits.
        const int cap = sizes.empty() ? maxFirst : 12;
        const int s = 1 + static_cast<int>(rng() % static_cast<unsigned>(cap));
        sizes.push_back(s);
        sum += s;
    }
    if (rng() & 1) sizes.push_back(static_cast<int32_t>(rng() % 3) - 1);  // never reached: may be 0 or -1
    return sizes;
}

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

struct EncoderBlock {
    // p must stay declared before status. Members are initialised in declaration order, so p is
    // set to null first and the InitAlloc call in the initialiser of status then stores the block
    // through &p; the other way round the block would be lost to the null initialiser.
    VLCEncodeSpec* p = nullptr;
    QomStatus status;
    explicit EncoderBlock(const std::vector<VLCCodeEntry>& t)
        : status(qomsVLCEncodeInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), &p)) {}
    // Free is also called when nothing was allocated and p is still null, which the library
    // accepts. A copy of this owner would release the block twice, so the tests keep it as a local
    // object.
    ~EncoderBlock() { qomsVLCEncodeFree_32s(p); }
};

struct DecoderBlock {
    // As in EncoderBlock, the order of p and status matters. The size list is often a temporary
    // that is gone after construction, so the tests also rely on the block not referring to it
    // later.
    VLCDecodeSpec* p = nullptr;
    QomStatus status;
    DecoderBlock(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes)
        : status(qomsVLCDecodeInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                            static_cast<int32_t>(sizes.size()), &p)) {}
    // This runs for a refused table as well: InitAlloc may return qomStatusVLCBadTable together
    // with a block that still has to be released.
    ~DecoderBlock() { qomsVLCDecodeFree_32s(p); }
};

struct TupleBlock {
    // Here too p must precede status, because the call that produces status writes p.
    VLCDecodeUTupleSpec* p = nullptr;
    QomStatus status;
    TupleBlock(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes, int32_t tuple,
               int32_t bits)
        : status(qomsVLCDecodeUTupleInitAlloc_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                                  static_cast<int32_t>(sizes.size()), tuple, bits, &p)) {}
    ~TupleBlock() { qomsVLCDecodeUTupleFree_32s(p); }
};

int32_t encodeSize(const std::vector<VLCCodeEntry>& t) {
    int32_t size = -1;
    // The function returns a value, so it has to use EXPECT and carry on; a fatal assertion may
    // appear only in functions returning void. If the call fails without writing size, the caller
    // sees -1.
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(t.data(), static_cast<int32_t>(t.size()), &size), qomStatusOk);
    return size;
}

QomStatus decodeSize(const std::vector<VLCCodeEntry>& t, const std::vector<int32_t>& sizes, int32_t* size) {
    // The status is passed back unchecked because several tests expect a refusal here and then
    // look at whether size was left alone.
    return qomsVLCDecodeGetSize_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                    static_cast<int32_t>(sizes.size()), size);
}

// A complete prefix code over the values -1 to 1. The stream 0 10 11 decodes to 0, 1, -1, which
// several tests below use as their smallest input.
const std::vector<VLCCodeEntry> kThreeCodes = {{0, 0b0, 1}, {1, 0b10, 2}, {-1, 0b11, 2}};

// ---------------------------------------------------------------------------
// Encoder
// ---------------------------------------------------------------------------

TEST(VlcEncode, SizesOfTheWorkedExamples) {
    // The size is 64 + 4 x (d + 2^k) for d values from smallest to largest, with k the smallest
    // number for which 2^k exceeds d. Here d = 3 and k = 2 give 64 + 28 = 92; a single value has d
    // = 1, k = 1 and gives 64 + 12 = 76.
    EXPECT_EQ(encodeSize(kThreeCodes), 92);
    EXPECT_EQ(encodeSize({{5, 0b101, 3}}), 76);
    // d = 4 needs k = 3: 64 + 4 x (4 + 8).
    EXPECT_EQ(encodeSize({{-2, 0, 1}, {1, 1, 1}}), 112);
}

TEST(VlcEncode, HeaderLayoutAtEveryMisalignment) {
    const std::vector<VLCCodeEntry> t = {{-3, 0b0, 1}, {4, 0b10, 2}, {0, 0b11, 2}};
    const int32_t size = encodeSize(t);  // d = 8, k = 4
    ASSERT_EQ(size, 64 + 4 * (8 + 16));
    // The tables take 32 + 96 = 128 bytes after the aligned header and the lead is at most 31, so
    // 159 of the 160 bytes can be needed. The largest lead occurs at remainder 1.
    for (unsigned shift = 0; shift < 32; ++shift) {
        ExactBlock mem(size, shift);
        uint8_t* block = mem.as<uint8_t>();
        ASSERT_EQ(qomsVLCEncodeInit_32s(t.data(), 3, reinterpret_cast<VLCEncodeSpec*>(block)), qomStatusOk);
        EXPECT_TRUE(mem.onlyTablesWritten(32, 4 * (16 + 8)));
        const auto w = headerWords(block, 8);
        EXPECT_EQ(w[0], 32u);  // length table right after the header
        // Word 1 is what has to be added to a value to get its table index: with a smallest value
        // of -3, value 4 is at index 7. Word 2 is k, so the length table has 16 slots although the
        // values span 8.
        EXPECT_EQ(static_cast<int32_t>(w[1]), 3);
        EXPECT_EQ(w[2], 4u);
        EXPECT_EQ(w[3], 0u);
        EXPECT_EQ(w[4], 0x4C4D5382u);
        const auto a = (reinterpret_cast<std::uintptr_t>(block) + 31) & ~std::uintptr_t{31};
        ASSERT_LE(a + 32 + 4 * (16 + 8),
                  reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(size));
        // The 16 lengths come first and take 64 bytes; the 8 codes follow. The lengths are padded
        // to the power of two, the codes are not, so the two arrays have different sizes here.
        int32_t lengths[16];
        uint32_t codes[8];
        std::memcpy(lengths, reinterpret_cast<const void*>(a + 32), sizeof lengths);
        std::memcpy(codes, reinterpret_cast<const void*>(a + 32 + 64), sizeof codes);
        EXPECT_EQ(lengths[0], 1);  // value -3
        EXPECT_EQ(lengths[3], 2);  // value 0
        EXPECT_EQ(lengths[7], 2);  // value 4
        EXPECT_EQ(codes[0], 0u);
        EXPECT_EQ(codes[3], 3u);
        EXPECT_EQ(codes[7], 2u);
    }
    VLCEncodeSpec* block = nullptr;
    ASSERT_EQ(qomsVLCEncodeInitAlloc_32s(t.data(), 3, &block), qomStatusOk);
    // This word is 0 in a block built in the caller's memory and 1 in one that InitAlloc
    // allocated.
    EXPECT_EQ(headerWords(block, 8)[3], 1u);
    qomsVLCEncodeFree_32s(block);
}

TEST(VlcEncode, OneValueThreeTimesBackToBack) {
    EncoderBlock s({{5, 0b101, 3}});
    ASSERT_EQ(s.status, qomStatusOk);
    const int16_t src[3] = {5, 5, 5};
    Placed out(8, 0, 0);
    uint8_t* p = out.p;
    int32_t offset = 0;
    ASSERT_EQ(qomsVLCEncodeBlock_16s1u(src, 3, &p, &offset, s.p), qomStatusOk);
    EXPECT_EQ(p, out.p + 1);
    EXPECT_EQ(offset, 1);
    // Three 3-bit codes make 9 bits: one full byte and the top bit of the next, hence the end
    // position of byte 1, offset 1. The expected bits are read from the 9-bit constant starting at
    // its highest bit.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bitAt(out.p, i), (0b101101101 >> (8 - i)) & 1) << i;
}

TEST(VlcEncode, FirstEntryOfARepeatedValueWins) {
    EncoderBlock s({{7, 0b0, 1}, {7, 0b111, 3}, {2, 0b10, 2}});
    ASSERT_EQ(s.status, qomStatusOk);
    // The buffer starts as ones because the winning code is the single bit 0. In a zeroed buffer
    // the test could not tell whether the bit had been written.
    Placed out(8, 0, 0xFF);
    uint8_t* p = out.p;
    int32_t offset = 0;
    ASSERT_EQ(qomsVLCEncodeOne_16s1u(7, &p, &offset, s.p), qomStatusOk);
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(bitAt(out.p, 0), 0);
    int32_t bits = 0;
    const int16_t v[2] = {7, 2};
    ASSERT_EQ(qomsVLCCountBits_16s32s(v, 2, &bits, s.p), qomStatusOk);
    // One bit for the 7 and two for the 2. If the later entry for 7 were used, the count would be
    // 5.
    EXPECT_EQ(bits, 3);
}

TEST(VlcEncode, OffsetSevenOfAnUnalignedByte) {
    EncoderBlock s({{1, 0b011, 3}, {0, 0b1, 1}});
    ASSERT_EQ(s.status, qomStatusOk);
    for (unsigned r = 1; r < 4; ++r) {
        Placed out(8, r, 0x5A);
        const std::vector<uint8_t> before(out.storage);
        uint8_t* p = out.p;
        // Starting at bit 7, the 3-bit code 011 is split: its 0 goes into the last bit of the
        // first byte and the two ones into the next byte. Position 7 + 3 = 10 is byte 1, offset 2.
        int32_t offset = 7;
        ASSERT_EQ(qomsVLCEncodeOne_16s1u(1, &p, &offset, s.p), qomStatusOk);
        EXPECT_EQ(p, out.p + 1);
        EXPECT_EQ(offset, 2);
        EXPECT_EQ(out.p[0] & 0xFE, 0x5A & 0xFE);  // the 7 bits before the start
        EXPECT_EQ(bitAt(out.p, 7), 0);
        EXPECT_EQ(bitAt(out.p, 8), 1);
        EXPECT_EQ(bitAt(out.p, 9), 1);
        // The start is not on a 4-byte boundary, so there can be bytes of the same group before
        // it. They have to survive the write even if the encoder handles whole groups.
        for (uint8_t* q = out.storage.data(); q < out.p; ++q)
            EXPECT_EQ(*q, before[static_cast<std::size_t>(q - out.storage.data())]);
    }
}

TEST(VlcEncode, ThirtyTwoBitCodesOnAndOffGroupBoundaries) {
    const uint32_t code = 0x9ABCDEF1u;
    EncoderBlock s({{0, static_cast<int32_t>(code), 32}, {1, 0b1, 1}});
    // Not a prefix code (the long code begins with 1): only encoding here.
    ASSERT_EQ(s.status, qomStatusOk);
    for (unsigned r = 0; r < 4; ++r) {
        // The combination of 4 address remainders and 8 bit offsets moves the 65 bits (32 + 1 +
        // 32) over the possible positions in a 4-byte group. Only at remainder 0 and offset 0 does
        // the first code fill exactly one group.
        for (int32_t o = 0; o < 8; ++o) {
            Placed out(16, r, 0x00);
            uint8_t* p = out.p;
            int32_t offset = o;
            const int16_t src[3] = {0, 1, 0};
            ASSERT_EQ(qomsVLCEncodeBlock_16s1u(src, 3, &p, &offset, s.p), qomStatusOk);
            Bits ref;
            appendCode(&ref, code, 32);
            appendCode(&ref, 1, 1);
            appendCode(&ref, code, 32);
            for (std::size_t i = 0; i < ref.size(); ++i)
                ASSERT_EQ(bitAt(out.p, o + static_cast<int64_t>(i)), ref[i]);
            EXPECT_EQ((p - out.p) * 8 + offset, o + 65);
        }
    }
}

// A value outside the range or without a code is refused: nothing is written
// for it and the position stays.
TEST(VlcEncode, RefusesValuesWithoutACode) {
    // Range -2..6 with holes at -1, 1..5; slots past the range up to 2^k too.
    EncoderBlock s({{-2, 0b0, 1}, {0, 0b10, 2}, {6, 0b11, 2}, {3, 0b110, 0}, {4, 0b1, 40}});
    // The entries for 3 and 4 exist but have the lengths 0 and 40, so they give no code, yet
    // construction succeeds. The range -2 to 6 has 9 values and 16 length slots, so 7 and 9 fall
    // into the padding while -3 lies just below the range.
    ASSERT_EQ(s.status, qomStatusOk);
    const int16_t bad[] = {-1, 1, 3, 4, 5, 7, 9, -3, 32767, -32768};
    for (int16_t v : bad) {
        Placed out(8, 1, 0x3C);
        const std::vector<uint8_t> before(out.storage);
        uint8_t* p = out.p;
        int32_t offset = 3;
        EXPECT_EQ(qomsVLCEncodeOne_16s1u(v, &p, &offset, s.p), qomStatusVLCError) << v;
        EXPECT_EQ(p, out.p);
        EXPECT_EQ(offset, 3);
        EXPECT_EQ(out.storage, before);
        // The bad value is second, after a value that can be encoded. The position must still be
        // the original one on return, but the output from the start on is not checked; only the 3
        // bits before offset 3 have to be intact.
        const int16_t block[3] = {0, v, 6};
        EXPECT_EQ(qomsVLCEncodeBlock_16s1u(block, 3, &p, &offset, s.p), qomStatusVLCError) << v;
        EXPECT_EQ(p, out.p);
        EXPECT_EQ(offset, 3);
        EXPECT_EQ(out.p[0] >> 5, 0x3C >> 5);  // bits before the start kept
        // The odd starting value shows that a failed count leaves the result variable alone,
        // including the length already added for the first value.
        int32_t bits = 77;
        EXPECT_EQ(qomsVLCCountBits_16s32s(block, 3, &bits, s.p), qomStatusVLCError);
        EXPECT_EQ(bits, 77);
    }
    // A repeated value whose first entry has no usable length takes the next.
    EncoderBlock r({{3, 0b1, 0}, {3, 0b01, 2}, {2, 0b1, 1}});
    int32_t bits = 0;
    const int16_t three = 3;
    ASSERT_EQ(qomsVLCCountBits_16s32s(&three, 1, &bits, r.p), qomStatusOk);
    EXPECT_EQ(bits, 2);
}

TEST(VlcEncode, SizeOfAHugeValueRangeIsRefused) {
    const std::vector<VLCCodeEntry> t = {{INT32_MIN, 0, 1}, {INT32_MAX, 1, 1}};
    int32_t size = 5;
    // The span here is 2^32 values, far more than a 32-bit byte size can describe. A refusal must
    // not touch the size, and InitAlloc must not hand out a block.
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(t.data(), 2, &size), qomStatusBadSize);
    EXPECT_EQ(size, 5);
    VLCEncodeSpec* block = nullptr;
    EXPECT_EQ(qomsVLCEncodeInitAlloc_32s(t.data(), 2, &block), qomStatusBadSize);
    EXPECT_EQ(block, nullptr);
    // Extreme but representable values still work.
    EncoderBlock e({{INT32_MIN, 0b0, 1}, {INT32_MIN + 5, 0b1, 1}});
    // Extreme values are fine as long as the span is small: this table covers 6 values. The next
    // one spans more than 2^31 values and is refused.
    EXPECT_EQ(e.status, qomStatusOk);
    EncoderBlock f({{INT32_MAX, 0b0, 1}, {-32768, 0b1, 1}});
    EXPECT_EQ(f.status, qomStatusBadSize);
}

// More than 2^31 - 1 bits in one count: refused rather than wrapped. Needs
// 128 MiB of values, so it stays out of the default run.
TEST(VlcEncode, CountBitsOverflowLongTest) {
    EncoderBlock s({{0, 0, 32}, {1, 1, 32}});
    ASSERT_EQ(s.status, qomStatusOk);
    // With 32 bits per value, 2^26 - 1 values need 2^31 - 32 bits, which is INT32_MAX - 31 and
    // still fits. One more value makes 2^31, one above the limit, and the earlier result must stay
    // in place.
    const int32_t n = (1 << 26);
    std::vector<int16_t> zeros(static_cast<std::size_t>(n), 0);
    int32_t bits = -1;
    EXPECT_EQ(qomsVLCCountBits_16s32s(zeros.data(), n - 1, &bits, s.p), qomStatusOk);
    EXPECT_EQ(bits, INT32_MAX - 31);
    EXPECT_EQ(qomsVLCCountBits_16s32s(zeros.data(), n, &bits, s.p), qomStatusVLCError);
    EXPECT_EQ(bits, INT32_MAX - 31);
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------

TEST(VlcDecode, ThreeCodeWorkedExample) {
    const std::vector<int32_t> sizes = {2};
    int32_t size = 0;
    ASSERT_EQ(decodeSize(kThreeCodes, sizes, &size), qomStatusOk);
    // One level of 2 bits needs 1 + 4 entries of 8 bits, so the size is 88 + 5. A leaf needs 2
    // bits for the used length, 2 for the signed value and 1 for the marker, which fits in 8.
    EXPECT_EQ(size, 93);
    for (unsigned shift = 0; shift < 32; ++shift) {
        ExactBlock mem(size, shift);
        auto* block = mem.as<VLCDecodeSpec>();
        ASSERT_EQ(qomsVLCDecodeInit_32s(kThreeCodes.data(), 3, sizes.data(), 1, block), qomStatusOk);
        const auto w = headerWords(block, 8);
        EXPECT_EQ(w[0], 0x4C4D5383u);
        EXPECT_EQ(w[1], 0u);
        EXPECT_EQ(w[2], 2u);   // Lmax
        EXPECT_EQ(w[3], 32u);  // table right after the header
        EXPECT_EQ(w[4], 8u);   // W
        EXPECT_EQ(w[5], 2u);   // A
        const auto a = (reinterpret_cast<std::uintptr_t>(block) + 31) & ~std::uintptr_t{31};
        uint8_t table[5];
        std::memcpy(table, reinterpret_cast<const void*>(a + 32), 5);
        // Header 2; leaves value x 8 + u x 2 + 1.
        const uint8_t expected[5] = {2, 3, 3, 13, 0xFD};
        // Entry 0 is the level size 2. The one-bit code 0 owns two slots with 0 x 8 + 1 x 2 + 1 =
        // 3, the value 1 gives 8 + 4 + 1 = 13, and -1 gives -8 + 4 + 1 = -3, stored as 0xFD.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(table[i], expected[i]) << i;
        // The first five bits are 0 10 11. The array is 9 bytes long because the decoder may read
        // up to 8 bytes past the byte holding the last bit.
        const uint8_t stream[9] = {0b01011000};
        const uint8_t* p = stream;
        int32_t offset = 0;
        int16_t out[3] = {9, 9, 9};
        ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, out, 3, block), qomStatusOk);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 1);
        EXPECT_EQ(out[2], -1);
        EXPECT_EQ(p, stream);
        EXPECT_EQ(offset, 5);
    }
}

TEST(VlcDecode, SubTableSizeLists) {
    // A prefix code with a longest code of 10 bits.
    const std::vector<VLCCodeEntry> t = {{1, 0b0, 1},           {2, 0b10, 2},          {3, 0b110, 3},
                                         {4, 0b1110000000, 10}, {5, 0b1110000001, 10}, {6, 0b111001, 6},
                                         {7, 0b1111, 4}};
    struct Case {
        std::vector<int32_t> sizes;
        QomStatus status;
    };
    // The list must reach the longest code, 10 bits, with positive sizes. Whether a zero or
    // negative size is an error depends on its place: after the sum has reached 10 it is not
    // looked at.
    const Case cases[] = {
        {{4, 4, 4}, qomStatusOk},           // levels 4, 4, 2
        {{4}, qomStatusVLCBadTable},        // sizes run out
        {{4, 0, 8}, qomStatusVLCBadTable},  // zero before reaching 10
        {{4, -3, 8}, qomStatusVLCBadTable},
        {{12, 0}, qomStatusOk},  // the 0 is never reached
        {{10}, qomStatusOk},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, qomStatusOk},
        {{3, 2000000000}, qomStatusOk},  // cut to 7
        {{}, qomStatusVLCBadTable},
    };
    for (const Case& c : cases) {
        int32_t size = -1;
        // An empty vector may return a null data pointer, and null pointers are reported before
        // anything else. A valid but unused address makes sure that the empty list is refused for
        // its length.
        const QomStatus got = qomsVLCDecodeGetSize_32s(t.data(), static_cast<int32_t>(t.size()),
                                                       c.sizes.empty() ? &size : c.sizes.data(),
                                                       static_cast<int32_t>(c.sizes.size()), &size);
        ASSERT_EQ(got, c.status) << c.sizes.size();
        if (got != qomStatusOk) continue;
        EXPECT_EQ(size, expectedDecodeSize(t, c.sizes));
        DecoderBlock d(t, c.sizes);
        ASSERT_EQ(d.status, qomStatusOk);
        // Every code at once: 1 2 3 4 5 6 7.
        Bits b;
        for (const auto& e : t) appendCode(&b, static_cast<uint32_t>(e.code), e.length);
        // The seven codes have 36 bits, so the last bit is in byte 4, and 36 / 8 + 9 = 13 bytes
        // leave the 8 bytes of read-ahead after it.
        std::vector<uint8_t> stream(b.size() / 8 + 9, 0);
        for (std::size_t i = 0; i < b.size(); ++i) putBit(stream.data(), static_cast<int64_t>(i), b[i]);
        const uint8_t* p = stream.data();
        int32_t offset = 0;
        int16_t out[7];
        ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, out, 7, d.p), qomStatusOk);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], i + 1);
        EXPECT_EQ((p - stream.data()) * 8 + offset, static_cast<int64_t>(b.size()));
    }
    // Levels 4, 4, 2: E = 17 + 1 x 17 (beginning 1110) + 1 x 5 (11100000).
    int32_t size = 0;
    // The 39 entries take one byte each. The largest level is 4, so a leaf needs 3 bits for the
    // used length, 4 for a value up to 7 and 1 for the marker, exactly 8.
    ASSERT_EQ(decodeSize(t, {4, 4, 4}, &size), qomStatusOk);
    EXPECT_EQ(size, 88 + 39);
}

TEST(VlcDecode, ValueEightFitsAsASignedNumber) {
    // Codes 0000..0111 for 0..7 and 1001 for 8.
    std::vector<VLCCodeEntry> t;
    for (int v = 0; v < 8; ++v) t.push_back({v, v, 4});
    t.push_back({8, 0b1001, 4});
    DecoderBlock d(t, {4});
    ASSERT_EQ(d.status, qomStatusOk);
    // As an unsigned number 8 would need 4 bits and the leaf would fit in 8. The sign bit makes
    // the value field 5 bits wide, which pushes the entries to 16 bits.
    EXPECT_EQ(headerWords(d.p, 8)[4], 16u);  // A 3 + V 5 + 1 = 9 bits
    // The byte holds two 4-bit codes: 1001 for 8 and 0111 for 7. Reading 8 back with the correct
    // sign shows that the top value bit was not taken for a sign.
    const uint8_t stream[9] = {0b10010111};
    const uint8_t* p = stream;
    int32_t offset = 0;
    int16_t v[2];
    ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, v, 2, d.p), qomStatusOk);
    EXPECT_EQ(v[0], 8);
    EXPECT_EQ(v[1], 7);
}

TEST(VlcDecode, ConflictingCodesAreRefused) {
    // 11 runs through the slot of the one-bit code 1 at level 1.
    const std::vector<VLCCodeEntry> t = {{0, 0b1, 1}, {1, 0b1101, 4}, {2, 0b00, 2}};
    const std::vector<int32_t> sizes = {2, 2};
    int32_t size = 0;
    // Sizing counts beginnings and does not place codes, so it accepts this table. The conflict
    // appears only when the build finds a leaf in the slot for 11 where the long code needs a
    // link.
    ASSERT_EQ(decodeSize(t, sizes, &size), qomStatusOk);
    VLCDecodeSpec* block = nullptr;
    EXPECT_EQ(qomsVLCDecodeInitAlloc_32s(t.data(), 3, sizes.data(), 2, &block), qomStatusVLCBadTable);
    ASSERT_NE(block, nullptr);  // still handed out
    const uint8_t stream[9] = {};
    const uint8_t* p = stream;
    int32_t offset = 0;
    int16_t v;
    // The block that came with the error is not decodable, and the refusal leaves p and offset
    // alone, so the tuple call further down can use them again.
    EXPECT_EQ(qomsVLCDecodeOne_1u16s(&p, &offset, &v, block), qomStatusVLCError);
    qomsVLCDecodeFree_32s(block);  // the leak check sees it released
    std::vector<uint8_t> mem(static_cast<std::size_t>(size));
    // The same table fails in the caller's own memory too, so the refusal belongs to the build and
    // not to the allocation.
    EXPECT_EQ(
        qomsVLCDecodeInit_32s(t.data(), 3, sizes.data(), 2, reinterpret_cast<VLCDecodeSpec*>(mem.data())),
        qomStatusVLCBadTable);
    // The tuple decoder builds the same way and hands out its block as well.
    VLCDecodeUTupleSpec* tuple = nullptr;
    EXPECT_EQ(qomsVLCDecodeUTupleInitAlloc_32s(t.data(), 3, sizes.data(), 2, 2, 4, &tuple),
              qomStatusVLCBadTable);
    ASSERT_NE(tuple, nullptr);
    int16_t pair[2];
    EXPECT_EQ(qomsVLCDecodeUTupleOne_1u16s(&p, &offset, pair, tuple), qomStatusVLCError);
    qomsVLCDecodeUTupleFree_32s(tuple);
    // Placed the other way round the long code goes first and the short code
    // simply overwrites its slot.
    const std::vector<VLCCodeEntry> later = {{1, 0b1101, 4}, {0, 0b1, 1}, {2, 0b00, 2}};
    DecoderBlock ok(later, sizes);
    // Acceptance therefore depends on the order of the entries: the same three codes fail with the
    // short one first and succeed with the long one first.
    EXPECT_EQ(ok.status, qomStatusOk);
}

TEST(VlcDecode, ThirtyTwoBitCodes) {
    // 0, 10, 110, ... and two 32-bit codes 1...10 and 1...11.
    std::vector<VLCCodeEntry> t;
    // Each length from 1 to 31 gets ones followed by a final 0: 0, 10, 110 and so on. The values
    // run from -1500 for length 1 to 1500 for length 31, and the two remaining 32-bit patterns
    // complete the code.
    for (int len = 1; len < 32; ++len)
        t.push_back({len * 100 - 1600, static_cast<int32_t>(((1u << len) - 1) & ~1u), len});
    t.push_back({-32768, static_cast<int32_t>(0xFFFFFFFEu), 32});
    t.push_back({32767, static_cast<int32_t>(0xFFFFFFFFu), 32});
    for (const auto& sizes :
         {std::vector<int32_t>{16, 16}, std::vector<int32_t>{8, 8, 8, 8}, std::vector<int32_t>{3, 13, 16}}) {
        int32_t size = 0;
        ASSERT_EQ(decodeSize(t, sizes, &size), qomStatusOk);
        EXPECT_EQ(size, expectedDecodeSize(t, sizes));
        DecoderBlock d(t, sizes);
        ASSERT_EQ(d.status, qomStatusOk);
        EncoderBlock e(t);
        ASSERT_EQ(e.status, qomStatusOk);
        // The list mixes the one-bit code (-1500), the 31-bit code (1500) and both 32-bit codes,
        // 160 bits in total. The final pair has codes that differ only in their last bit from
        // 32767's code, so a lost low bit would show.
        std::vector<int16_t> src = {32767, -32768, -1500, 32767, 1500, -32768};
        for (int o = 0; o < 8; ++o) {
            Placed buf(64, static_cast<unsigned>(o % 4), 0);
            uint8_t* w = buf.p;
            int32_t wo = o;
            ASSERT_EQ(qomsVLCEncodeBlock_16s1u(src.data(), 6, &w, &wo, e.p), qomStatusOk);
            const uint8_t* r = buf.p;
            int32_t ro = o;
            std::vector<int16_t> out(6);
            ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&r, &ro, out.data(), 6, d.p), qomStatusOk);
            EXPECT_EQ(out, src);
            // The reader must stop exactly where the writer did, in byte and in bit offset;
            // correct values alone would not show that the last code's length was counted
            // properly.
            EXPECT_EQ(r, w);
            EXPECT_EQ(ro, wo);
        }
    }
}

TEST(VlcDecode, DecodeOneAtOffsetSevenAcrossAGroup) {
    EncoderBlock e(kThreeCodes);
    // Two levels of one bit mean that -1, code 11, can be reached only through a link and a
    // sub-table.
    DecoderBlock d(kThreeCodes, {1, 1});
    ASSERT_EQ(d.status, qomStatusOk);
    for (unsigned r = 0; r < 4; ++r) {
        Placed buf(16, r, 0);
        // Start at byte 3 - r mod 4 so that the code crosses a group boundary.
        uint8_t* start = buf.p + ((3 - r) & 3);
        uint8_t* w = start;
        int32_t wo = 7;
        ASSERT_EQ(qomsVLCEncodeOne_16s1u(-1, &w, &wo, e.p), qomStatusOk);
        const uint8_t* p = start;
        int32_t offset = 7;
        int16_t v = 0;
        ASSERT_EQ(qomsVLCDecodeOne_1u16s(&p, &offset, &v, d.p), qomStatusOk);
        EXPECT_EQ(v, -1);
        // Bit 7 plus two code bits is position 9, so the result is the next byte at offset 1.
        EXPECT_EQ(p, start + 1);
        EXPECT_EQ(offset, 1);
        // Valid offsets are 0 to 7. An offset of 8 is refused and not turned into the next byte,
        // and it is left as the caller passed it.
        offset = 8;
        EXPECT_EQ(qomsVLCDecodeOne_1u16s(&p, &offset, &v, d.p), qomStatusVLCError);
        EXPECT_EQ(offset, 8);
    }
}

TEST(VlcDecode, CountOfZeroOrLessDecodesNothing) {
    DecoderBlock d(kThreeCodes, {2});
    TupleBlock u(kThreeCodes, {2}, 2, 1);
    // One byte only: with nothing to decode, nothing may be read either.
    const std::vector<uint8_t> stream(2, 0xFF);
    // The decoders treat a count of zero or less as success, unlike the encoder, which refuses it.
    // INT32_MIN is included because it cannot be negated or reduced by one without overflow.
    for (int32_t n : {0, -1, INT32_MIN}) {
        const uint8_t* p = stream.data() + 1;
        int32_t offset = 3;
        int16_t v = 42;
        EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, &v, n, d.p), qomStatusOk);
        EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&p, &offset, &v, n, u.p), qomStatusOk);
        EXPECT_EQ(p, stream.data() + 1);
        EXPECT_EQ(offset, 3);
        EXPECT_EQ(v, 42);
    }
}

// Bit patterns that begin no code: in the first level, in a deeper level, and
// where the empty marker read as a link would point far beyond the table.
TEST(VlcDecode, PatternsThatBeginNoCodeGiveZero) {
    // These codes leave the patterns beginning with 11 and the pattern 1011 unused. An unused
    // pattern decodes to 0 and is not an error, so the tests check how many bits it takes.
    const std::vector<VLCCodeEntry> t = {{5, 0b0, 1}, {6, 0b100, 3}, {7, 0b1010, 4}};
    struct Case {
        std::vector<int32_t> sizes;
        const char* bits;  // a pattern without a code, then the code of 6
        int consumed;      // bits the pattern consumes
    };
    // An unused pattern consumes all the bits of the levels visited, up to and including the one
    // with the empty slot. With sizes 2, 2 the pattern 11 stops in the first level after 2 bits,
    // but 1011 follows the link for 10 and stops after 4.
    const Case cases[] = {
        {{4}, "1100 100", 4},        {{4}, "1011 100", 4},
        {{2, 2}, "11 100", 2},    // empty in level 0
        {{2, 2}, "1011 100", 4},  // empty in level 1
        {{1, 1, 1, 1}, "11 100", 2}, {{1, 1, 1, 1}, "1011 100", 4},
    };
    for (const Case& c : cases) {
        DecoderBlock d(t, c.sizes);
        ASSERT_EQ(d.status, qomStatusOk);
        const Bits b = parseBits(c.bits);
        for (int o = 0; o < 8; ++o) {
            // Exactly the bytes the decoder may read: 8 past the last bit's byte.
            const std::size_t last = static_cast<std::size_t>(o + static_cast<int>(b.size()) - 1) / 8;
            // last is the byte of the final bit, and 9 more bytes than its index leave 8 behind
            // it. A longer buffer would hide a read beyond the permitted distance.
            std::vector<uint8_t> stream(last + 9, 0);
            for (std::size_t i = 0; i < b.size(); ++i)
                putBit(stream.data(), o + static_cast<int64_t>(i), b[i]);
            const uint8_t* p = stream.data();
            int32_t offset = o;
            int16_t v[2] = {99, 99};
            ASSERT_EQ(qomsVLCDecodeOne_1u16s(&p, &offset, v, d.p), qomStatusOk);
            EXPECT_EQ(v[0], 0);
            EXPECT_EQ((p - stream.data()) * 8 + offset, o + c.consumed);
            // The second call starts where the first one stopped. Getting 6 back shows that the
            // unused pattern consumed the right number of bits.
            ASSERT_EQ(qomsVLCDecodeOne_1u16s(&p, &offset, v + 1, d.p), qomStatusOk);
            EXPECT_EQ(v[1], 6);
        }
    }
    // An empty table slot stays the empty marker, even in a block of 8-bit
    // entries, where the marker read as a link would point at entry 127.
    DecoderBlock d(t, {4});
    const auto a = (reinterpret_cast<std::uintptr_t>(d.p) + 31) & ~std::uintptr_t{31};
    EXPECT_EQ(headerWords(d.p, 8)[4], 8u);
    // Index 1 + 12 = 13 is the slot for the unused pattern 1100. The table has only 17 entries, so
    // following the marker as a link would leave it.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(a + 32)[1 + 0b1100], 0xFE);
    // All ones for many values in a row.
    std::vector<uint8_t> ones(64 + 8, 0xFF);
    const uint8_t* p = ones.data();
    int32_t offset = 0;
    // Each value consumes the full 4-bit level, so 128 values take 512 bits or 64 bytes, and the 8
    // bytes after them are the read-ahead. The output starts at 1 to make the written zeros
    // visible.
    std::vector<int16_t> out(128, 1);
    ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, out.data(), 128, d.p), qomStatusOk);
    EXPECT_EQ(out, std::vector<int16_t>(128, 0));
    EXPECT_EQ(p, ones.data() + 64);
}

// Lengths below 1 stand for no code: ignored in every count and in the build.
TEST(VlcDecode, EntriesWithoutALengthAreIgnored) {
    const std::vector<VLCCodeEntry> t = {{1000, 0, 0},     {1, 0b0, 1},  {2, 0b10, 2},
                                         {-5000, 0b1, -7}, {3, 0b11, 2}, {4, 0b111, INT32_MIN}};
    const std::vector<VLCCodeEntry> clean = {{1, 0b0, 1}, {2, 0b10, 2}, {3, 0b11, 2}};
    // The ignored values 1000 and -5000 would need 16-bit entries if they counted, while the
    // usable values 1 to 3 fit in 8 bits. Equal sizes thus show that entries without a code do not
    // affect the width.
    int32_t size = 0;
    int32_t cleanSize = 0;
    ASSERT_EQ(decodeSize(t, {1, 1}, &size), qomStatusOk);
    ASSERT_EQ(decodeSize(clean, {1, 1}, &cleanSize), qomStatusOk);
    EXPECT_EQ(size, cleanSize);
    ExactBlock block(size, 1);
    ASSERT_EQ(qomsVLCDecodeInit_32s(t.data(), static_cast<int32_t>(t.size()),
                                    std::vector<int32_t>{1, 1}.data(), 2, block.as<VLCDecodeSpec>()),
              qomStatusOk);
    const uint8_t stream[9] = {0b01011000};
    const uint8_t* p = stream;
    int32_t offset = 0;
    int16_t v[3];
    ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &offset, v, 3, block.as<VLCDecodeSpec>()), qomStatusOk);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    // Nothing usable at all, or a length above 32: the table is refused.
    const std::vector<VLCCodeEntry> none = {{1, 0, 0}, {2, 0, -1}};
    const std::vector<VLCCodeEntry> tooLong = {{1, 0, 1}, {2, 0, 33}};
    EXPECT_EQ(decodeSize(none, {4}, &size), qomStatusVLCBadTable);
    EXPECT_EQ(decodeSize(tooLong, {16, 17}, &size), qomStatusVLCBadTable);
    EXPECT_EQ(qomsVLCDecodeGetSize_32s(clean.data(), 0, std::vector<int32_t>{4}.data(), 1, &size),
              qomStatusVLCBadTable);
}

TEST(VlcDecode, WidthsAndSizeLimits) {
    struct Case {
        std::vector<VLCCodeEntry> t;
        std::vector<int32_t> sizes;
        QomStatus status;
        uint32_t w;
    };
    // The boundaries follow from used-length bits + value bits + 1. For {3, 1} the first size is
    // cut to 1 because the longest code has one bit; uncut it would need 2 bits for the length and
    // the total would be 33 instead of 32.
    const Case cases[] = {
        {{{-32768, 0, 1}, {32767, 1, 1}}, {1}, qomStatusOk, 32},
        {{{-127, 0, 1}, {127, 1, 1}}, {1}, qomStatusOk, 16},
        {{{-31, 0, 1}, {31, 1, 1}}, {1}, qomStatusOk, 8},
        {{{-32, 0, 1}, {31, 1, 1}}, {1}, qomStatusOk, 16},
        {{{INT32_MAX, 0, 1}, {0, 1, 1}}, {1}, qomStatusBadArgument, 0},
        {{{INT32_MIN, 0, 1}, {0, 1, 1}}, {1}, qomStatusBadArgument, 0},
        {{{(1 << 28) - 1, 0, 1}, {0, 1, 1}}, {1}, qomStatusOk, 32},           // 1 + 29 + 1 = 31
        {{{0, 0b00, 2}, {1, 0b01, 2}, {3, 0b1, 1}}, {1, 1}, qomStatusOk, 8},  // A 1 + V 3 + 1 = 5
        {{{(1 << 29) - 1, 0, 1}, {0, 1, 1}}, {3, 1}, qomStatusOk, 32},        // A 1 + V 30 + 1 = 32
        {{{1 << 29, 0, 1}, {0, 1, 1}}, {1}, qomStatusBadArgument, 0},         // 1 + 31 + 1 = 33
        // 2^32 + 1 level-0 entries cannot be addressed by a 32-bit size.
        {{{0, 0, 32}, {1, 1, 1}}, {32}, qomStatusBadSize, 0},
        {{{0, 0, 31}, {1, 1, 1}}, {31}, qomStatusBadSize, 0},
    };
    for (const Case& c : cases) {
        int32_t size = -7;
        EXPECT_EQ(decodeSize(c.t, c.sizes, &size), c.status) << c.t[0].value;
        // These refusals come before a block exists, so the size keeps its old value and the
        // pointer stays null. That differs from a conflict found during the build, where a block
        // is handed out along with the error.
        if (c.status != qomStatusOk) {
            EXPECT_EQ(size, -7);
            VLCDecodeSpec* block = nullptr;
            EXPECT_EQ(qomsVLCDecodeInitAlloc_32s(c.t.data(), static_cast<int32_t>(c.t.size()), c.sizes.data(),
                                                 static_cast<int32_t>(c.sizes.size()), &block),
                      c.status);
            EXPECT_EQ(block, nullptr);
            continue;
        }
        EXPECT_EQ(size, expectedDecodeSize(c.t, c.sizes));
        DecoderBlock d(c.t, c.sizes);
        ASSERT_EQ(d.status, qomStatusOk);
        EXPECT_EQ(headerWords(d.p, 8)[4], c.w);
    }
}

// E from both counting methods equals the definition: tables below and above
// 1024 entries, prefix codes complete and not.
TEST(VlcDecode, EntryCountMatchesTheDefinition) {
    std::mt19937 rng(1234);
    // The counts 1023, 1024 and 1025 sit on both sides of the switch between the two counting
    // methods. Round 0 of each drops leaves, and the other two rounds keep the code complete.
    for (int count : {3, 50, 700, 1023, 1024, 1025, 3000}) {
        for (int round = 0; round < 3; ++round) {
            const auto codes = randomPrefixCode(rng, count, 24, round != 0);
            const auto t = makeTable(codes, randomValues(rng, codes.size(), -32768, 32767), &rng);
            const auto sizes = randomSizes(rng, maxLengthOf(t), 10);
            // The block's tableBytes of table equal the reference for the
            // entry width and level count in its header.
            const auto expectReferenceTable = [&](const void* block, int32_t tableBytes) {
                // The number of entries is worked out from the table bytes and the width in the
                // header, so the comparison covers the complete table, including empty slots and
                // sub-table headers.
                const auto w = headerWords(block, 8);
                const std::size_t entries = static_cast<std::size_t>(tableBytes) * 8 / w[4];
                EXPECT_EQ(tableOf(block, entries),
                          referenceTable(t, usedLevels(t, sizes), entries, static_cast<int>(w[4]),
                                         static_cast<int>(w[5])));
            };
            int32_t size = 0;
            ASSERT_EQ(decodeSize(t, sizes, &size), qomStatusOk);
            EXPECT_EQ(size, expectedDecodeSize(t, sizes)) << count;
            ExactBlock plain(size, static_cast<unsigned>(rng()));
            EXPECT_EQ(qomsVLCDecodeInit_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                            static_cast<int32_t>(sizes.size()), plain.as<VLCDecodeSpec>()),
                      qomStatusOk);
            // The reported size is 88 bytes plus the table, and the table starts 32 bytes after
            // the aligned header. The remaining 56 bytes are for alignment and slack, and must
            // keep their fill outside the header.
            EXPECT_TRUE(plain.onlyTablesWritten(32, static_cast<std::size_t>(size - 88)));
            expectReferenceTable(plain.as<VLCDecodeSpec>(), size - 88);
            EXPECT_EQ(qomsVLCDecodeUTupleGetSize_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                                     static_cast<int32_t>(sizes.size()), 2, 4, &size),
                      qomStatusOk);
            // Two elements of 4 bits fix the value field at 8 bits, although the values here can
            // be much larger. Both the size and the leaves must follow the fixed width, with
            // excess value bits cut at the entry width.
            EXPECT_EQ(size, expectedDecodeSize(t, sizes, 8, 100)) << count;
            ExactBlock tuple(size, static_cast<unsigned>(rng()));
            EXPECT_EQ(qomsVLCDecodeUTupleInit_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                                  static_cast<int32_t>(sizes.size()), 2, 4,
                                                  tuple.as<VLCDecodeUTupleSpec>()),
                      qomStatusOk);
            // A tuple header is larger, so the table starts at 64, and the fixed part of the size
            // is 100 instead of 88.
            EXPECT_TRUE(tuple.onlyTablesWritten(64, static_cast<std::size_t>(size - 100)));
            expectReferenceTable(tuple.as<VLCDecodeUTupleSpec>(), size - 100);
        }
    }
}

// Tables that are not prefix codes (repeats, prefixes, garbage) may be
// refused, but building stays inside a block of exactly the reported size and
// decoding with a built block stays inside its table.
TEST(VlcDecode, ArbitraryTablesBuildInsideTheBlock) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        // Every third round has at least 1024 entries and the others have at most 60, so both
        // counting methods meet tables that are not prefix codes.
        const int n =
            round % 3 == 0 ? 1024 + static_cast<int>(rng() % 200) : 1 + static_cast<int>(rng() % 60);
        std::vector<VLCCodeEntry> t(static_cast<std::size_t>(n));
        const int maxLen = 1 + static_cast<int>(rng() % 14);
        for (auto& e : t) {
            e.value = static_cast<int32_t>(rng() % 2001) - 1000;
            e.length = static_cast<int32_t>(rng() % static_cast<unsigned>(maxLen + 2)) - 1;  // -1..maxLen
            e.code = static_cast<int32_t>(rng());
            // About a quarter of the entries become copies of an earlier one. The first entry is
            // excluded because it has no predecessor, and the remainder would be taken modulo
            // zero.
            if (rng() % 4 == 0 && &e != t.data()) e = t[rng() % static_cast<std::size_t>(&e - t.data())];
        }
        // A table without a usable length has a longest code of 0, for which randomSizes could
        // return an empty list. Asking for 1 instead guarantees a size, so the refusal comes from
        // the codes.
        const auto sizes = randomSizes(rng, maxLengthOf(t) > 0 ? maxLengthOf(t) : 1, 8);
        int32_t size = 0;
        const QomStatus st = decodeSize(t, sizes, &size);
        if (st != qomStatusOk) {
            // With at most 14 bits per code and small values, limits on size and width do not
            // apply, so a bad table is the only reason for a refusal that may occur.
            EXPECT_EQ(st, qomStatusVLCBadTable);
            continue;
        }
        ExactBlock memory(size, static_cast<unsigned>(rng()));
        auto* block = memory.as<VLCDecodeSpec>();
        const QomStatus built =
            qomsVLCDecodeInit_32s(t.data(), n, sizes.data(), static_cast<int32_t>(sizes.size()), block);
        ASSERT_TRUE(built == qomStatusOk || built == qomStatusVLCBadTable) << built;
        // The bounds hold even when the build stops with an error halfway: what it has written by
        // then must still lie within the header and the table.
        EXPECT_TRUE(memory.onlyTablesWritten(32, static_cast<std::size_t>(size - 88)));
        // Codes and levels reach at most 14 bits, so 64 values take no more than 896 bits or 112
        // bytes. The 256 bytes are ample, and 8 more cover the read-ahead.
        std::vector<uint8_t> stream(256 + 8);
        for (auto& b : stream) b = static_cast<uint8_t>(rng());
        const uint8_t* p = stream.data();
        int32_t offset = 0;
        int16_t out[64];
        const QomStatus dec = qomsVLCDecodeBlock_1u16s(&p, &offset, out, 64, block);
        // Random data must decode without an error when the build succeeded, since unused patterns
        // count as 0. After a failed build the block has to be refused.
        EXPECT_EQ(dec, built == qomStatusOk ? qomStatusOk : qomStatusVLCError);
        EXPECT_LE(p, stream.data() + 256);
    }
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

struct RoundTripCase {
    // The count is a target that the tree may miss if maxLength is small. The range from lo to hi
    // must hold at least as many different values as there are codes, because randomValues draws
    // until it has enough.
    int count;       // codes
    int maxLength;   // longest code allowed
    int32_t lo, hi;  // value range
    bool complete;
};

void checkRoundTrip(std::mt19937& rng, const RoundTripCase& c) {
    const auto codes = randomPrefixCode(rng, c.count, c.maxLength, c.complete);
    const auto values = randomValues(rng, codes.size(), c.lo, c.hi);
    const auto t = makeTable(codes, values, &rng);
    EncoderBlock e(t);
    ASSERT_EQ(e.status, qomStatusOk);
    // Three lists give a wide first level, many small levels, and a fixed rising list. The fixed
    // one adds up to 36, so it reaches the longest possible code of 32 bits in every case.
    const std::vector<std::vector<int32_t>> sizeLists = {
        randomSizes(rng, maxLengthOf(t), 11), randomSizes(rng, maxLengthOf(t), 4), {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<int16_t> src(400 + rng() % 400);
    Bits ref;
    for (auto& v : src) {
        const std::size_t i = rng() % t.size();
        v = static_cast<int16_t>(t[i].value);
        // The reference stream is made from the code without the noise that makeTable added above
        // its length, so an encoder that let the noise through would not match it.
        appendCode(&ref, codes[i].bits, codes[i].length);
    }
    const int n = static_cast<int>(src.size());
    const int64_t total = static_cast<int64_t>(ref.size());
    int32_t counted = 0;
    ASSERT_EQ(qomsVLCCountBits_16s32s(src.data(), n, &counted, e.p), qomStatusOk);
    // The count is compared with the reference length before any buffer is sized, so the later
    // positions rest on a number that is known to agree.
    ASSERT_EQ(counted, total);
    for (const auto& sizes : sizeLists) {
        DecoderBlock d(t, sizes);
        ASSERT_EQ(d.status, qomStatusOk);
        int32_t blockSize = 0;
        ASSERT_EQ(decodeSize(t, sizes, &blockSize), qomStatusOk);
        // The same table is built a second time in a block of exactly the reported size at a
        // random remainder. The block decodes below use this copy, while the single decodes at the
        // end use the allocated one.
        ExactBlock exactBlock(blockSize, static_cast<unsigned>(rng()));
        const auto* block = exactBlock.as<VLCDecodeSpec>();
        ASSERT_EQ(qomsVLCDecodeInit_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                        static_cast<int32_t>(sizes.size()), exactBlock.as<VLCDecodeSpec>()),
                  qomStatusOk);
        EXPECT_TRUE(exactBlock.onlyTablesWritten(32, static_cast<std::size_t>(blockSize - 88)));
        for (unsigned r = 0; r < 4; ++r) {
            for (int32_t o = 0; o < 8; ++o) {
                SCOPED_TRACE(testing::Message() << "remainder " << r << " offset " << o);
                const std::size_t bytes = static_cast<std::size_t>((o + total + 7) / 8);
                // The random fill makes both lost and extra writes visible: bytes outside the
                // stream must equal the saved copy, whatever value they had.
                Placed buf(bytes + 16, r, static_cast<uint8_t>(rng()));
                const std::vector<uint8_t> before(buf.storage);
                uint8_t* w = buf.p;
                int32_t wo = o;
                ASSERT_EQ(qomsVLCEncodeBlock_16s1u(src.data(), n, &w, &wo, e.p), qomStatusOk);
                const int64_t end = o + total;
                ASSERT_EQ((w - buf.p) * 8 + wo, end);
                // Before the start: untouched; the stream: the reference bits;
                // after the last code to the end of its 4-byte group: 1 bits;
                // after that group: untouched.
                const std::size_t startIndex = static_cast<std::size_t>(buf.p - buf.storage.data());
                for (std::size_t i = 0; i < startIndex; ++i) ASSERT_EQ(buf.storage[i], before[i]);
                for (int i = 0; i < o; ++i) ASSERT_EQ(bitAt(buf.p, i), bitAt(before.data() + startIndex, i));
                for (int64_t i = 0; i < total; ++i)
                    ASSERT_EQ(bitAt(buf.p, o + i), ref[static_cast<std::size_t>(i)]);
                // Setting the low two address bits of the last stream byte and adding 1 gives the
                // end of its 4-byte group. If p has remainder 1 and the last byte has index 4, the
                // group ends before index 7. Using end - 1 avoids adding a group when the stream
                // ends exactly on a boundary.
                const auto groupEnd = static_cast<int64_t>(
                    ((reinterpret_cast<std::uintptr_t>(buf.p) + static_cast<std::uintptr_t>((end - 1) / 8)) |
                     3) +
                    1 - reinterpret_cast<std::uintptr_t>(buf.p));
                for (int64_t i = end; i < groupEnd * 8; ++i) ASSERT_EQ(bitAt(buf.p, i), 1);
                for (std::size_t i = startIndex + static_cast<std::size_t>(groupEnd); i < buf.storage.size();
                     ++i)
                    ASSERT_EQ(buf.storage[i], before[i]);
                // Decode from a copy that ends exactly where the reach does.
                const std::size_t lastByte = static_cast<std::size_t>((end - 1) / 8);
                // The r bytes in front keep the same address remainder as in the encoder's buffer,
                // given that the heap block is at least 4-byte aligned. Behind the last stream
                // byte there are exactly 8 more, the farthest the decoder may read.
                std::vector<uint8_t> exact(r + lastByte + 9);
                std::memcpy(exact.data() + r, buf.p, std::min(lastByte + 9, buf.storage.size() - startIndex));
                const uint8_t* p = exact.data() + r;
                int32_t ro = o;
                // The prefill is compared away only if the decoder writes each element, so a value
                // that was skipped shows up in the comparison.
                std::vector<int16_t> out(src.size(), 0x7777);
                ASSERT_EQ(qomsVLCDecodeBlock_1u16s(&p, &ro, out.data(), n, block), qomStatusOk);
                ASSERT_EQ(out, src);
                ASSERT_EQ((p - (exact.data() + r)) * 8 + ro, end);
            }
        }
        // One value at a time, both ways, from the same position.
        Placed buf(static_cast<std::size_t>(total / 8 + 24), 1, 0);
        uint8_t* w = buf.p;
        int32_t wo = 5;
        // Each call continues in a byte that the previous one left partly filled, with 1 bits
        // after its code. The next code has to replace those bits, which a block call does not
        // test. Shorter lists than 60 would end the loop early.
        for (int i = 0; i < 60 && i < n; ++i)
            ASSERT_EQ(qomsVLCEncodeOne_16s1u(src[static_cast<std::size_t>(i)], &w, &wo, e.p), qomStatusOk);
        const uint8_t* p = buf.p;
        int32_t ro = 5;
        for (int i = 0; i < 60 && i < n; ++i) {
            int16_t v;
            ASSERT_EQ(qomsVLCDecodeOne_1u16s(&p, &ro, &v, d.p), qomStatusOk);
            ASSERT_EQ(v, src[static_cast<std::size_t>(i)]);
        }
        // Both loops handle the same number of values from the same start, so pointer and offset
        // must agree at the end.
        EXPECT_EQ(p, w);
        EXPECT_EQ(ro, wo);
    }
}

TEST(VlcRoundTrip, RandomPrefixCodes) {
    // The fixed seed makes the cases repeatable for one standard library. Adding or removing a
    // draw changes the cases that follow it, because they share one generator.
    std::mt19937 rng(20261222);
    // The list covers a single code, exactly as many values as the range holds (two in -1 to 0),
    // incomplete codes, lengths up to 32, tables on both sides of 1024 entries, and a range that
    // lies entirely at the negative end.
    const RoundTripCase cases[] = {
        {1, 1, -5, 5, true},
        {2, 1, -1, 0, true},
        {5, 6, -3, 3, true},
        {40, 12, -60, 60, true},
        {40, 12, -60, 60, false},
        {200, 20, -300, 300, true},
        {300, 32, -32768, 32767, true},
        {600, 32, -32768, 32767, false},
        {1500, 24, -32768, 32767, true},
        {3000, 32, -32768, 32767, false},
        {17, 32, 0, 20, true},
        {90, 9, -32768, -32600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "codes " << c.count << " max " << c.maxLength);
        checkRoundTrip(rng, c);
        // A fatal assertion in checkRoundTrip leaves only that function, so the loop has to check
        // for it and stop by itself.
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Tuples
// ---------------------------------------------------------------------------

TEST(VlcTuple, WorkedExamples) {
    struct Case {
        int32_t packed;
        const char* bits;
        int16_t a, b;
        int used;
    };
    // The first element is in the higher bits: 0x31 is 3 followed by 1. After the code there is
    // one sign bit for each nonzero element in order, with 1 for negative, so the bits 1 0 1 mean
    // 3 and -1. A zero element has no sign bit, which is why 0x30 takes 2 bits and 0x00 takes 1.
    const Case cases[] = {
        {0x31, "1 0 1", 3, -1, 3}, {0x31, "1 1 0", -3, 1, 3}, {0x30, "1 1", -3, 0, 2},
        {0x03, "1 0", 0, 3, 2},    {0x00, "1", 0, 0, 1},  // all zero: only the code's bits
    };
    for (const Case& c : cases) {
        // The second entry has a 2-bit code, so the longest code and the level have 2 bits. The
        // code 1 under test then owns two slots, and the bit after it, which is a sign, must not
        // be consumed with the code.
        const std::vector<VLCCodeEntry> t = {{c.packed, 0b1, 1}, {0x11, 0b01, 2}};
        TupleBlock s(t, {2}, 2, 4);
        ASSERT_EQ(s.status, qomStatusOk);
        const auto w = headerWords(s.p, 16);
        EXPECT_EQ(w[0], 0x4C4D5383u);
        EXPECT_EQ(w[1], 1u);
        EXPECT_EQ(w[2], 2u);
        EXPECT_EQ(w[3], 64u);
        EXPECT_EQ(w[4], 16u);  // A 2 + 8 + 1 = 11
        EXPECT_EQ(w[5], 2u);
        // Words 6 to 8 match the two shape arguments, 2 and 4, and their product, the 8 bits of
        // the value field.
        EXPECT_EQ(w[6], 2u);
        EXPECT_EQ(w[7], 4u);
        EXPECT_EQ(w[8], 8u);
        const Bits b = parseBits(c.bits);
        for (int o = 0; o < 8; ++o) {
            std::vector<uint8_t> stream(10, 0);
            for (std::size_t i = 0; i < b.size(); ++i)
                putBit(stream.data(), o + static_cast<int64_t>(i), b[i]);
            const uint8_t* p = stream.data();
            int32_t offset = o;
            int16_t out[2] = {99, 99};
            ASSERT_EQ(qomsVLCDecodeUTupleOne_1u16s(&p, &offset, out, s.p), qomStatusOk);
            EXPECT_EQ(out[0], c.a);
            EXPECT_EQ(out[1], c.b);
            EXPECT_EQ((p - stream.data()) * 8 + offset, o + c.used);
        }
    }
}

TEST(VlcTuple, WholeTuplesOnly) {
    const std::vector<VLCCodeEntry> t = {{0x31, 0b1, 1}, {0x00, 0b0, 1}};
    TupleBlock s(t, {1}, 2, 4);
    ASSERT_EQ(s.status, qomStatusOk);
    const Bits b = parseBits("101 0 100");
    std::vector<uint8_t> stream(10, 0);
    for (std::size_t i = 0; i < b.size(); ++i) putBit(stream.data(), static_cast<int64_t>(i), b[i]);
    const uint8_t* p = stream.data();
    int32_t offset = 0;
    // There is room for five values but a tuple has two, so two tuples are decoded and the fifth
    // value stays 9. The stream position stops after 3 + 1 = 4 bits, in front of the third tuple.
    int16_t out[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&p, &offset, out, 5, s.p), qomStatusOk);
    const int16_t expected[5] = {3, -1, 0, 0, 9};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(offset, 4);
    // A count of 1 is less than a tuple and behaves like 0 or a negative count: success, with
    // nothing consumed.
    for (int32_t n : {0, 1, -4}) {
        p = stream.data();
        offset = 0;
        EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&p, &offset, out, n, s.p), qomStatusOk);
        EXPECT_EQ(p, stream.data());
        EXPECT_EQ(offset, 0);
    }
}

TEST(VlcTuple, ShapeArguments) {
    const std::vector<VLCCodeEntry> good = {{1, 0, 1}, {2, 1, 1}};
    const std::vector<VLCCodeEntry> bad = {{1, 0, 40}};
    const std::vector<VLCCodeEntry> long28 = {{1, 0, 28}, {2, 1, 1}};
    struct Case {
        const std::vector<VLCCodeEntry>* t;
        std::vector<int32_t> sizes;
        int32_t tuple, bits;
        QomStatus status;
    };
    // The cases with a 40-bit code and a bad shape at once show the order of checks: the shape is
    // judged before the table. Two limits apply to the shape, 32 bits for the entry and 32 bits
    // for the longest code plus one sign bit per element.
    const Case cases[] = {
        {&good, {1}, 0, 4, qomStatusBadArgument},
        {&good, {1}, 2, 0, qomStatusBadArgument},
        {&bad, {1}, 0, 4, qomStatusBadArgument},
        {&bad, {}, 2, 0, qomStatusBadArgument},
        {&good, {1}, -1, 4, qomStatusBadArgument},
        {&bad, {1}, 2, 4, qomStatusVLCBadTable},
        {&good, {1}, 2, 14, qomStatusOk},                 // A 1 + 28 + 1 = 30
        {&good, {1}, 3, 10, qomStatusOk},                 // 1 + 30 + 1 = 32
        {&good, {1}, 2, 16, qomStatusBadArgument},        // 1 + 32 + 1 = 34
        {&good, {1}, 31, 1, qomStatusBadArgument},        // 1 + 31 + 1 = 33
        {&long28, {14, 14}, 4, 4, qomStatusOk},           // window 28 + 4 = 32
        {&long28, {14, 14}, 5, 4, qomStatusBadArgument},  // window of 33 bits
    };
    for (const Case& c : cases) {
        int32_t size = -3;
        // This stands in for the data pointer of an empty list, which may be null and would then
        // be reported as a null pointer before the shape is considered.
        const int32_t dummy = 1;
        const QomStatus got = qomsVLCDecodeUTupleGetSize_32s(
            c.t->data(), static_cast<int32_t>(c.t->size()), c.sizes.empty() ? &dummy : c.sizes.data(),
            static_cast<int32_t>(c.sizes.size()), c.tuple, c.bits, &size);
        EXPECT_EQ(got, c.status) << c.tuple << " x " << c.bits;
        if (got == qomStatusOk) {
            EXPECT_EQ(size, expectedDecodeSize(*c.t, c.sizes, int64_t{c.tuple} * c.bits, 100));
            TupleBlock s(*c.t, c.sizes, c.tuple, c.bits);
            EXPECT_EQ(s.status, qomStatusOk);
        } else {
            // A refused shape leaves the size variable at its starting value.
            EXPECT_EQ(size, -3);
        }
    }
}

// Random tuple tables against a reference writer of codes and sign bits.
TEST(VlcTuple, RandomRoundTrips) {
    std::mt19937 rng(99);
    for (int round = 0; round < 24; ++round) {
        const int32_t tuple = 1 + static_cast<int32_t>(rng() % 6);
        // The product of tuple and width stays at or below 24 bits, leaving room in a 32-bit entry
        // for the used length and the marker. For 5 elements the width is 1 to 4. The limit of 15
        // keeps each element and its negative within int16_t.
        const int32_t width =
            1 + static_cast<int32_t>(rng() % static_cast<unsigned>(std::min(15, 24 / tuple)));
        // The longest code plus one sign bit per element must not exceed 32 bits, so the code
        // length is limited by the tuple size.
        const int maxLength = std::min(32 - tuple, 4 + static_cast<int>(rng() % 20));
        const auto codes =
            randomPrefixCode(rng, 2 + static_cast<int>(rng() % 300), maxLength, round % 2 == 0);
        std::vector<int32_t> packed(codes.size());
        const uint64_t limit = uint64_t{1} << (tuple * width);
        // Packed values may repeat here, unlike in the encoder round trips: the reference writer
        // picks an entry by index, and several codes may decode to the same tuple.
        for (auto& v : packed) v = static_cast<int32_t>(rng() % limit);
        const auto t = makeTable(codes, packed, &rng);
        const auto sizes = randomSizes(rng, maxLengthOf(t), 10);
        int32_t blockSize = 0;
        ASSERT_EQ(
            qomsVLCDecodeUTupleGetSize_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                           static_cast<int32_t>(sizes.size()), tuple, width, &blockSize),
            qomStatusOk);
        ExactBlock memory(blockSize, static_cast<unsigned>(rng()));
        auto* block = memory.as<VLCDecodeUTupleSpec>();
        ASSERT_EQ(qomsVLCDecodeUTupleInit_32s(t.data(), static_cast<int32_t>(t.size()), sizes.data(),
                                              static_cast<int32_t>(sizes.size()), tuple, width, block),
                  qomStatusOk);
        Bits ref;
        std::vector<int16_t> expected;
        const int tuples = 150;
        for (int k = 0; k < tuples; ++k) {
            const std::size_t i = rng() % t.size();
            appendCode(&ref, codes[i].bits, codes[i].length);
            for (int e = 0; e < tuple; ++e) {
                // Elements are taken from the highest bits down. With 2 elements of 4 bits, 0x31
                // gives a shift of 4 and the element 3 first, then a shift of 0 and the element 1.
                const int32_t el = (packed[i] >> ((tuple - 1 - e) * width)) & ((1 << width) - 1);
                // A zero is recorded in the expected output without a bit in the stream. Writing a
                // sign here would shift everything that follows.
                if (el == 0) {
                    expected.push_back(0);
                    continue;
                }
                const int sign = static_cast<int>(rng() & 1);
                ref.push_back(static_cast<uint8_t>(sign));
                expected.push_back(static_cast<int16_t>(sign ? -el : el));
            }
        }
        for (int o = 0; o < 8; o += 3) {
            const int64_t end = o + static_cast<int64_t>(ref.size());
            // The stream ends 8 bytes after the byte with the last bit, the same read-ahead as for
            // the plain decoder.
            std::vector<uint8_t> stream(static_cast<std::size_t>((end - 1) / 8 + 9), 0);
            for (std::size_t i = 0; i < ref.size(); ++i)
                putBit(stream.data(), o + static_cast<int64_t>(i), ref[i]);
            const uint8_t* p = stream.data();
            int32_t offset = o;
            // Room for one value short of another tuple: the remainder stays.
            std::vector<int16_t> out(expected.size() + static_cast<std::size_t>(tuple) - 1, 0x5555);
            // The count passed is larger than the expected output by tuple - 1 values, which is
            // not enough for another tuple. For a tuple of one element nothing is left over.
            ASSERT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&p, &offset, out.data(),
                                                     static_cast<int32_t>(out.size()), block),
                      qomStatusOk);
            for (std::size_t i = expected.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0x5555);
            out.resize(expected.size());
            ASSERT_EQ(out, expected);
            EXPECT_EQ((p - stream.data()) * 8 + offset, end);
            p = stream.data();
            offset = o;
            // The single call reads the same stream from the same start, and its position carries
            // over from one tuple to the next, so a wrong length in one spoils the following ones.
            for (int k = 0; k < 10; ++k) {
                std::vector<int16_t> one(static_cast<std::size_t>(tuple));
                ASSERT_EQ(qomsVLCDecodeUTupleOne_1u16s(&p, &offset, one.data(), block), qomStatusOk);
                for (int e = 0; e < tuple; ++e)
                    ASSERT_EQ(one[static_cast<std::size_t>(e)],
                              expected[static_cast<std::size_t>(k * tuple + e)]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Arguments, kinds and release
// ---------------------------------------------------------------------------

TEST(VlcArguments, NullPointersComeFirst) {
    const std::vector<int32_t> sizes = {2};
    const VLCCodeEntry* t = kThreeCodes.data();
    int32_t size = 0;
    // Many of these calls contain a second error, such as a count of 0 or a shape of 0 x 0. They
    // must still report the null pointer, which fixes the order of the checks.
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(nullptr, 0, &size), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(t, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeInit_32s(nullptr, 3, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeInit_32s(t, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeInitAlloc_32s(t, -1, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeGetSize_32s(nullptr, 3, sizes.data(), 1, &size), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeGetSize_32s(t, 3, nullptr, 1, &size), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeGetSize_32s(t, 0, sizes.data(), 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeInit_32s(t, 3, sizes.data(), 1, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeInitAlloc_32s(t, 3, nullptr, 1, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleGetSize_32s(t, 3, sizes.data(), 1, 0, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleInit_32s(nullptr, 3, sizes.data(), 1, 2, 4, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleInitAlloc_32s(t, 3, nullptr, 1, 2, 4, nullptr), qomStatusNullPointer);
    EXPECT_EQ(size, 0);

    EncoderBlock e(kThreeCodes);
    DecoderBlock d(kThreeCodes, sizes);
    // A tuple of one element means that the out array has enough room for the tuple calls below,
    // even if one of them went on to decode.
    TupleBlock u(kThreeCodes, sizes, 1, 2);
    ASSERT_EQ(u.status, qomStatusOk);
    uint8_t buf[16] = {};
    uint8_t* dst = buf;
    // Two levels of null are tested: a null address of the stream pointer, and a valid address
    // that holds a null stream pointer. Both give the same status.
    uint8_t* nullDst = nullptr;
    const uint8_t* src = buf;
    const uint8_t* nullSrc = nullptr;
    int32_t offset = 9;  // also out of range: the null pointer wins
    const int16_t v[1] = {0};
    int16_t out[2];
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(nullptr, 0, &dst, &offset, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 0, nullptr, &offset, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 0, &dst, nullptr, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 0, &dst, &offset, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 0, &nullDst, &offset, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, nullptr, &offset, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &dst, nullptr, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &dst, &offset, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &nullDst, &offset, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCCountBits_16s32s(nullptr, 0, &size, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCCountBits_16s32s(v, 0, nullptr, e.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCCountBits_16s32s(v, 0, &size, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(nullptr, &offset, out, 1, d.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, nullptr, out, 1, d.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, &offset, nullptr, 1, d.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, &offset, out, 1, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&nullSrc, &offset, out, 1, d.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeOne_1u16s(nullptr, &offset, out, d.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeOne_1u16s(&src, &offset, out, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&src, &offset, nullptr, 2, u.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleOne_1u16s(&src, nullptr, out, u.p), qomStatusNullPointer);
    EXPECT_EQ(qomsVLCDecodeUTupleOne_1u16s(&nullSrc, &offset, out, u.p), qomStatusNullPointer);
    // None of the refused calls may have moved a position or written to the buffer.
    EXPECT_EQ(dst, buf);
    EXPECT_EQ(src, buf);
    EXPECT_EQ(offset, 9);
    EXPECT_EQ(buf[0], 0);
}

TEST(VlcArguments, CountsOffsetsAndKinds) {
    const std::vector<int32_t> sizes = {2};
    int32_t size = 0;
    // The encoder reports a count below 1 as qomStatusVLCError, whereas the decoder's size call
    // answers a count of 0 with qomStatusVLCBadTable. InitAlloc passes the same status on and
    // leaves the pointer null.
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(kThreeCodes.data(), 0, &size), qomStatusVLCError);
    EXPECT_EQ(qomsVLCEncodeGetSize_32s(kThreeCodes.data(), -3, &size), qomStatusVLCError);
    VLCEncodeSpec* none = nullptr;
    EXPECT_EQ(qomsVLCEncodeInitAlloc_32s(kThreeCodes.data(), 0, &none), qomStatusVLCError);
    EXPECT_EQ(none, nullptr);

    EncoderBlock e(kThreeCodes);
    DecoderBlock d(kThreeCodes, sizes);
    TupleBlock u(kThreeCodes, sizes, 1, 2);
    uint8_t buf[16] = {};
    const int16_t v[2] = {0, 1};
    int16_t out[2];
    struct OffsetCase {
        int32_t count, offset;
    };
    // The first two cases have a bad count and the other two a bad offset on either side of 0 to
    // 7. The decoders are called only for the offset cases, because a count of zero or less is a
    // success for them.
    for (const OffsetCase c : {OffsetCase{0, 0}, OffsetCase{-1, 0}, OffsetCase{1, 8}, OffsetCase{1, -1}}) {
        uint8_t* dst = buf;
        int32_t offset = c.offset;
        EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, c.count, &dst, &offset, e.p), qomStatusVLCError);
        EXPECT_EQ(dst, buf);
        EXPECT_EQ(offset, c.offset);
        if (c.count > 0) {
            EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &dst, &offset, e.p), qomStatusVLCError);
            const uint8_t* src = buf;
            EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, &offset, out, 1, d.p), qomStatusVLCError);
            EXPECT_EQ(qomsVLCDecodeOne_1u16s(&src, &offset, out, d.p), qomStatusVLCError);
            EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&src, &offset, out, 1, u.p), qomStatusVLCError);
            EXPECT_EQ(qomsVLCDecodeUTupleOne_1u16s(&src, &offset, out, u.p), qomStatusVLCError);
            EXPECT_EQ(src, buf);
        } else {
            // Counting bits takes no offset, so it can only be checked against the bad counts, and
            // it must leave size alone.
            EXPECT_EQ(qomsVLCCountBits_16s32s(v, c.count, &size, e.p), qomStatusVLCError);
        }
    }
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buf[0], 0);
    // Each direction refuses the other's block; the tuple calls refuse a
    // plain decoder block, which carries the same tag but no tuple shape.
    uint8_t* dst = buf;
    const uint8_t* src = buf;
    int32_t offset = 0;
    // The kind is told by a tag in the header: the encoder block carries 0x4C4D5382 in word 4 and
    // the decoder block 0x4C4D5383 in word 0. The cast compiles, so it is the check at run time
    // that has to refuse.
    const auto* asEncode = reinterpret_cast<const VLCEncodeSpec*>(d.p);
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 1, &dst, &offset, asEncode), qomStatusVLCError);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &dst, &offset, asEncode), qomStatusVLCError);
    EXPECT_EQ(qomsVLCCountBits_16s32s(v, 1, &size, asEncode), qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, &offset, out, 1, reinterpret_cast<const VLCDecodeSpec*>(e.p)),
              qomStatusVLCError);
    EXPECT_EQ(
        qomsVLCDecodeUTupleOne_1u16s(&src, &offset, out, reinterpret_cast<const VLCDecodeUTupleSpec*>(e.p)),
        qomStatusVLCError);
    EXPECT_EQ(
        qomsVLCDecodeUTupleOne_1u16s(&src, &offset, out, reinterpret_cast<const VLCDecodeUTupleSpec*>(d.p)),
        qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&src, &offset, out, 2,
                                             reinterpret_cast<const VLCDecodeUTupleSpec*>(d.p)),
              qomStatusVLCError);
    // A tuple block decodes as a plain one: its values are the packed tuples.
    EXPECT_EQ(qomsVLCDecodeOne_1u16s(&src, &offset, out, reinterpret_cast<const VLCDecodeSpec*>(u.p)),
              qomStatusOk);
}

// A block prepared with Init and then freed stays the caller's memory and is
// refused by every call.
TEST(VlcArguments, FreeInvalidatesInitBlocks) {
    const std::vector<int32_t> sizes = {2};
    int32_t es = 0, ds = 0, ts = 0;
    ASSERT_EQ(qomsVLCEncodeGetSize_32s(kThreeCodes.data(), 3, &es), qomStatusOk);
    ASSERT_EQ(decodeSize(kThreeCodes, sizes, &ds), qomStatusOk);
    ASSERT_EQ(qomsVLCDecodeUTupleGetSize_32s(kThreeCodes.data(), 3, sizes.data(), 1, 1, 2, &ts), qomStatusOk);
    // The memory belongs to these vectors, so Free must not release it; doing so would free it
    // twice when the vectors are destroyed.
    std::vector<uint8_t> em(static_cast<std::size_t>(es)), dm(static_cast<std::size_t>(ds)),
        tm(static_cast<std::size_t>(ts));
    auto* e = reinterpret_cast<VLCEncodeSpec*>(em.data());
    auto* d = reinterpret_cast<VLCDecodeSpec*>(dm.data());
    auto* u = reinterpret_cast<VLCDecodeUTupleSpec*>(tm.data());
    ASSERT_EQ(qomsVLCEncodeInit_32s(kThreeCodes.data(), 3, e), qomStatusOk);
    ASSERT_EQ(qomsVLCDecodeInit_32s(kThreeCodes.data(), 3, sizes.data(), 1, d), qomStatusOk);
    ASSERT_EQ(qomsVLCDecodeUTupleInit_32s(kThreeCodes.data(), 3, sizes.data(), 1, 1, 2, u), qomStatusOk);
    // For a block built by Init, the effect that can be seen is that the block is no longer
    // accepted. The calls below test this for each operation on each kind.
    qomsVLCEncodeFree_32s(e);
    qomsVLCDecodeFree_32s(d);
    qomsVLCDecodeUTupleFree_32s(u);
    // Free accepts null without effect, which the owner structs depend on when an InitAlloc call
    // gave them no block.
    qomsVLCEncodeFree_32s(nullptr);
    qomsVLCDecodeFree_32s(nullptr);
    qomsVLCDecodeUTupleFree_32s(nullptr);
    uint8_t buf[16] = {};
    uint8_t* dst = buf;
    const uint8_t* src = buf;
    int32_t offset = 0;
    int32_t bits = 0;
    const int16_t v[1] = {0};
    int16_t out[1];
    EXPECT_EQ(qomsVLCEncodeBlock_16s1u(v, 1, &dst, &offset, e), qomStatusVLCError);
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(0, &dst, &offset, e), qomStatusVLCError);
    EXPECT_EQ(qomsVLCCountBits_16s32s(v, 1, &bits, e), qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeBlock_1u16s(&src, &offset, out, 1, d), qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeOne_1u16s(&src, &offset, out, d), qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeUTupleBlock_1u16s(&src, &offset, out, 1, u), qomStatusVLCError);
    EXPECT_EQ(qomsVLCDecodeUTupleOne_1u16s(&src, &offset, out, u), qomStatusVLCError);
    // Initialised again, the same memory works again.
    ASSERT_EQ(qomsVLCEncodeInit_32s(kThreeCodes.data(), 3, e), qomStatusOk);
    // The earlier calls were refused and left dst and offset at the start, so this one encodes at
    // position 0.
    EXPECT_EQ(qomsVLCEncodeOne_16s1u(1, &dst, &offset, e), qomStatusOk);
}

}  // namespace
