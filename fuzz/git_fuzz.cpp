// GIT coder fuzz target. The first byte picks the strategy and what the rest
// is: a coded block as it stands, streams built from it (a length byte, then
// that many bytes, for each of the 256), or a block to code. Coded input goes
// through the fast and the literal decoder, which must agree on status and
// bytes; blocks to code must come back unchanged and match the literal coder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "git/reference/literal_codec.hpp"
#include "qomdc.h"

namespace {

constexpr int32_t kMaxOut = 1 << 16;
constexpr int32_t kMaxBlock = 8192;

void check(bool ok) {
    if (!ok) std::abort();
}

void decodeBoth(const uint8_t* p, size_t n, GITStrategy strategy, int32_t maxLen) {
    int32_t size = 0;
    check(qomsDecodeGITGetSize_8u(maxLen, &size) == qomStatusOk);
    GITDecodeState* st = nullptr;
    check(qomsDecodeGITInitAlloc_8u(maxLen, kMaxOut, &st) == qomStatusOk);
    std::vector<uint8_t> out(kMaxOut), ref(kMaxOut);
    int32_t len = -1, refLen = -1;
    const auto srcLen = static_cast<int32_t>(n);
    static const uint8_t kEmpty = 0;
    const uint8_t* src = n ? p : &kEmpty;
    const QomStatus s = qomsDecodeGIT_8u(src, srcLen, out.data(), &len, strategy, st);
    const QomStatus r =
        qomdc::git::reference::decode(src, srcLen, ref.data(), &refLen, strategy, kMaxOut, maxLen);
    check(s == r && len == refLen && out == ref);
    qomsGITFree_8u(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const GITStrategy strategy = (mode & 7) == 7 ? 11 : (mode & 7) % 5;  // 0..4 and an unnamed value
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch ((mode >> 3) % 3) {
        case 0: decodeBoth(p, n, strategy, 4096); break;
        case 1: {
            std::vector<uint8_t> block;
            size_t at = 0;
            for (int i = 0; i < 256; ++i) {
                const size_t len = at < n ? p[at++] % 24 : 1;
                for (int b = 3; b >= 0; --b) block.push_back(static_cast<uint8_t>(len >> (8 * b)));
                for (size_t k = 0; k < len; ++k) block.push_back(at < n ? p[at++] : 0xFF);
            }
            decodeBoth(block.data(), block.size(), strategy, 24);
            break;
        }
        default: {
            const auto len = static_cast<int32_t>(n < kMaxBlock ? n : kMaxBlock);
            const int32_t room = kMaxBlock + kMaxBlock / 8 + 8192;
            GITEncodeState* enc = nullptr;
            check(qomsEncodeGITInitAlloc_8u(kMaxBlock, room, &enc) == qomStatusOk);
            std::vector<uint8_t> coded(room), ref(room), scratch(256 * static_cast<size_t>(kMaxBlock));
            int32_t clen = -1, rlen = -1;
            static const uint8_t kEmpty = 0;
            const uint8_t* src = len ? p : &kEmpty;
            check(qomsEncodeGIT_8u(src, len, coded.data(), &clen, strategy, enc) == qomStatusOk);
            check(qomdc::git::reference::encode(src, len, ref.data(), &rlen, strategy, kMaxBlock, room,
                                                scratch.data()) == qomStatusOk);
            check(clen == rlen && std::memcmp(coded.data(), ref.data(), static_cast<size_t>(clen)) == 0);
            GITDecodeState* dec = nullptr;
            check(qomsDecodeGITInitAlloc_8u(kMaxBlock, kMaxBlock, &dec) == qomStatusOk);
            std::vector<uint8_t> out(kMaxBlock);
            int32_t dlen = -1;
            check(qomsDecodeGIT_8u(coded.data(), clen, out.data(), &dlen, strategy, dec) == qomStatusOk);
            check(dlen == len && std::memcmp(out.data(), src, static_cast<size_t>(len)) == 0);
            qomsGITFree_8u(enc);
            qomsGITFree_8u(dec);
            break;
        }
    }
    return 0;
}
