// The shared bodies of the state exports: the size query of a fixed-size
// state, and InitAlloc (one block from the library's heap, so that the shared
// Free functions can release it, the family's Init run on it, the block
// handed to the caller).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/check.hpp"
#include "core/memory.hpp"
#include "qomdc.h"

namespace qomdc::heap {

// Null pSize: qomStatusNullPointer; else *pSize := size.
inline QomStatus storeSize(int32_t* pSize, int32_t size) noexcept {
    QOM_CHECK(check::pointers(pSize));
    *pSize = size;
    return qomStatusOk;
}

// What an InitAlloc reports when the heap is exhausted. The families' public
// contracts differ here and callers may rely on each, so every family names
// its own.
struct HeapFailure {
    QomStatus status;
    bool clearOut;  // store null through the out-pointer; else leave it as it was
};
inline constexpr HeapFailure kNoMemoryKeepOut{qomStatusNoMemory, false};
inline constexpr HeapFailure kNoMemoryClearOut{qomStatusNoMemory, true};
// The status Init's own null check gives for the missing block.
inline constexpr HeapFailure kNullPointerClearOut{qomStatusNullPointer, true};

// Allocates size bytes, stores the block in *out and returns init(block)
// (qomStatusOk when init returns nothing). A block whose Init failed stays in
// *out: the families document that the caller releases it.
template <typename State, typename Init>
QomStatus allocInit(int32_t size, HeapFailure onFailure, State** out, Init&& init) noexcept {
    auto* block = static_cast<State*>(qomMalloc(size));
    if (block == nullptr) {
        if (onFailure.clearOut) *out = nullptr;
        return onFailure.status;
    }
    *out = block;
    if constexpr (std::is_void_v<decltype(init(block))>) {
        init(block);
        return qomStatusOk;
    } else {
        return init(block);
    }
}

}  // namespace qomdc::heap
