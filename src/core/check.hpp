// Argument checks shared by every export: pointers first in parameter order,
// then lengths, so that each extern "C" wrapper states its order in one line.
#pragma once

#include "qomdc.h"

namespace qomdc::check {

// qomStatusNullPointer for the first null among the pointers, else qomStatusOk.
template <typename... P>
constexpr QomStatus pointers(const P*... p) noexcept {
    return ((p == nullptr) || ...) ? qomStatusNullPointer : qomStatusOk;
}

// qomStatusBadSize unless every length is positive.
template <typename... N>
constexpr QomStatus positive(N... n) noexcept {
    return ((n <= 0) || ...) ? qomStatusBadSize : qomStatusOk;
}

}  // namespace qomdc::check

// Returns the status of a check from the enclosing export when it is not Ok.
#define QOM_CHECK(expr)                                       \
    do {                                                      \
        const QomStatus qom_check_s_ = (expr);                \
        if (qom_check_s_ != qomStatusOk) return qom_check_s_; \
    } while (0)
