// Chooses each checksum's kernel once, from the CPU's features. The choice is
// made in a function-local constant, so no mutable global state exists.
#include "checksum/checksum.hpp"
#include "checksum/x86/variants.hpp"
#include "core/cpu_features.hpp"

namespace qomdc::checksum {

namespace {

struct VariantList {
    Variant items[6];
    std::size_t count = 0;
    void add(const char* name, Kernel fn) { items[count++] = {name, fn}; }
    std::span<const Variant> span() const { return {items, count}; }
    Kernel best() const { return items[count - 1].fn; }
};

// Variants are listed from portable to fastest; the last one wins.
VariantList buildAdler() {
    VariantList v;
    v.add("portable", adler32Portable);
    x86::addAdler32Variants(cpu::detect(), [&](const char* n, Kernel k) { v.add(n, k); });
    return v;
}
VariantList buildCrc() {
    VariantList v;
    v.add("portable", crc32Portable);
    x86::addCrc32Variants(cpu::detect(), [&](const char* n, Kernel k) { v.add(n, k); });
    return v;
}
VariantList buildBzip2() {
    VariantList v;
    v.add("portable", crc32Bzip2Portable);
    v.add("slice8", crc32Bzip2Slice8);
    x86::addCrc32Bzip2Variants(cpu::detect(), [&](const char* n, Kernel k) { v.add(n, k); });
    return v;
}

const VariantList& adlerList() {
    static const VariantList list = buildAdler();
    return list;
}
const VariantList& crcList() {
    static const VariantList list = buildCrc();
    return list;
}
const VariantList& bzip2List() {
    static const VariantList list = buildBzip2();
    return list;
}

}  // namespace

uint32_t adler32(uint32_t a, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = adlerList().best();
    return k(a, p, n);
}
uint32_t crc32(uint32_t c, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = crcList().best();
    return k(c, p, n);
}
uint32_t crc32Bzip2(uint32_t c, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = bzip2List().best();
    return k(c, p, n);
}

std::span<const Variant> adler32Variants() noexcept { return adlerList().span(); }
std::span<const Variant> crc32Variants() noexcept { return crcList().span(); }
std::span<const Variant> crc32Bzip2Variants() noexcept { return bzip2List().span(); }

}  // namespace qomdc::checksum
