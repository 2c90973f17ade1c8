// Argument checks of the decoder exports beyond the shared pointer test.
#pragma once

#include <cstdint>

#include "core/check.hpp"

namespace qomdc::lz77::decode {

// qomStatusBadSize when any count is negative (a zero count is valid here).
template <typename... N>
constexpr QomStatus notNegative(N... n) noexcept {
    return ((n < 0) || ...) ? qomStatusBadSize : qomStatusOk;
}

// A buffer pointer that the caller left null while announcing bytes behind it.
template <typename P>
constexpr QomStatus usable(const P* p, int32_t len) noexcept {
    return (p == nullptr && len > 0) ? qomStatusNullPointer : qomStatusOk;
}

}  // namespace qomdc::lz77::decode
