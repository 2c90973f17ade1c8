// Allocation through the caller's zalloc/zfree, as zlib does (Python, for
// one, hands its own allocator in), with malloc/free when none is given.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "export.hpp"

namespace qomdc_zlib {

inline void* zmalloc(z_streamp s, size_t n) {
    if (s->zalloc) return s->zalloc(s->opaque, uInt(n), 1);
    return std::malloc(n);
}

inline void zfree(z_streamp s, void* p) {
    if (p == nullptr) return;
    if (s->zfree)
        s->zfree(s->opaque, p);
    else
        std::free(p);
}

// Builds a T in memory from the stream's allocator; nullptr without memory.
template <class T>
T* zcreate(z_streamp s) {
    void* p = zmalloc(s, sizeof(T));
    return p ? new (p) T() : nullptr;
}

template <class T>
void zdestroy(z_streamp s, T* t) {
    if (t == nullptr) return;
    t->~T();
    zfree(s, t);
}

// zlib's check of the header a program was compiled with.
inline bool versionMatches(const char* version, int streamSize) {
    return version != nullptr && version[0] == ZLIB_VERSION[0] && streamSize == int(sizeof(z_stream));
}

}  // namespace qomdc_zlib
