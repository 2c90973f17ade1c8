// The drop-in libz.so.1 loaded beside the system zlib in one test process:
// the system's is linked (the oracle), ours is opened by path and its
// functions are reached through this table, typed by the system zlib.h.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

// clang-format off
#define QOMDC_ZLIB_FUNCTIONS(X) \
    X(zlibVersion) X(zlibCompileFlags) X(zError) X(adler32) X(adler32_z) X(crc32) X(crc32_z) \
    X(adler32_combine) X(adler32_combine64) X(crc32_combine) X(crc32_combine64) X(crc32_combine_gen) \
    X(crc32_combine_gen64) X(crc32_combine_op) X(get_crc_table) X(deflateInit_) X(deflateInit2_) \
    X(deflate) X(deflateEnd) X(deflateReset) X(deflateParams) X(deflateSetDictionary) \
    X(deflateGetDictionary) X(deflateBound) X(deflateCopy) X(deflatePending) X(deflatePrime) \
    X(deflateSetHeader) X(deflateTune) X(compress) X(compress2) X(compressBound) X(inflateInit_) \
    X(inflateInit2_) X(inflate) X(inflateEnd) X(inflateReset) X(inflateReset2) \
    X(inflateSetDictionary) X(inflateGetDictionary) X(inflateSync) X(inflateCopy) X(inflatePrime) \
    X(inflateMark) X(inflateGetHeader) X(inflateBackInit_) X(inflateBack) X(inflateBackEnd) \
    X(inflateUndermine) X(inflateValidate) X(inflateCodesUsed) X(uncompress) X(uncompress2)
// clang-format on

struct OursZlib {
#define QOMDC_ZLIB_MEMBER(name) decltype(&::name) name = nullptr;
    QOMDC_ZLIB_FUNCTIONS(QOMDC_ZLIB_MEMBER)
#undef QOMDC_ZLIB_MEMBER
    void* handle = nullptr;

    int inflateInitW(z_stream* s, int windowBits) const {
        return inflateInit2_(s, windowBits, ZLIB_VERSION, int(sizeof(z_stream)));
    }
    int deflateInitW(z_stream* s, int level, int windowBits, int memLevel, int strategy) const {
        return deflateInit2_(s, level, Z_DEFLATED, windowBits, memLevel, strategy, ZLIB_VERSION,
                             int(sizeof(z_stream)));
    }
};

// Loaded once per test process and never closed.
inline const OursZlib& ours() {
    static const OursZlib z = [] {
        OursZlib o;
        o.handle = dlopen(QOMDC_ZLIB_PATH, RTLD_NOW | RTLD_LOCAL);
        if (o.handle == nullptr) return o;
#define QOMDC_ZLIB_LOAD(name) o.name = reinterpret_cast<decltype(&::name)>(dlsym(o.handle, #name));
        QOMDC_ZLIB_FUNCTIONS(QOMDC_ZLIB_LOAD)
#undef QOMDC_ZLIB_LOAD
        return o;
    }();
    return z;
}
