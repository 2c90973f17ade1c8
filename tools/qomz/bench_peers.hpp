// The libraries `qomz bench` measures the library against, opened when that
// command runs, so that no other command pays for loading them. Each is
// found by its soname; one that is absent (or lacks a function) gives a note
// and its rows are skipped. Only their headers are needed to build.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#ifdef QOMZ_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef QOMZ_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef QOMZ_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef QOMZ_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#ifdef QOMZ_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace qomz {

// A shared library opened by the first name that loads; closed at the end.
class PeerLibrary {
public:
    PeerLibrary(const char* label, std::initializer_list<const char*> sonames);
    ~PeerLibrary();
    PeerLibrary(const PeerLibrary&) = delete;
    PeerLibrary& operator=(const PeerLibrary&) = delete;

    // Points f at the named function; a missing one makes the library unusable.
    template <class F>
    void bind(F*& f, const char* name) {
        f = reinterpret_cast<F*>(lookup(name));
    }
    bool ok() const { return handle_ != nullptr && missing_.empty(); }
    // Why the library cannot be used, for a "note:" line.
    std::string note() const;

private:
    void* lookup(const char* name);
    std::string label_, names_, missing_;
    void* handle_ = nullptr;
};

// Each peer's functions, null unless its library loaded whole (ok()).
struct Peers {
    Peers();
    ~Peers();
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;
    std::vector<std::string> notes;

#ifdef QOMZ_HAVE_ZLIB
    PeerLibrary zlibLib{"zlib", {"libz.so.1", "libz.so"}};
    struct {
        decltype(&::compressBound) compressBound = nullptr;
        decltype(&::compress2) compress2 = nullptr;
        decltype(&::uncompress) uncompress = nullptr;
    } zlib;
#endif
#ifdef QOMZ_HAVE_LIBDEFLATE
    PeerLibrary libdeflateLib{"libdeflate", {"libdeflate.so.0", "libdeflate.so"}};
    struct {
        decltype(&::libdeflate_alloc_compressor) allocCompressor = nullptr;
        decltype(&::libdeflate_deflate_compress_bound) compressBound = nullptr;
        decltype(&::libdeflate_deflate_compress) compress = nullptr;
        decltype(&::libdeflate_free_compressor) freeCompressor = nullptr;
        decltype(&::libdeflate_alloc_decompressor) allocDecompressor = nullptr;
        decltype(&::libdeflate_deflate_decompress) decompress = nullptr;
        decltype(&::libdeflate_free_decompressor) freeDecompressor = nullptr;
        libdeflate_decompressor* decompressor = nullptr;  // one for the whole run
    } libdeflate;
#endif
#ifdef QOMZ_HAVE_BZIP2
    PeerLibrary bzip2Lib{"libbz2", {"libbz2.so.1.0", "libbz2.so.1", "libbz2.so"}};
    struct {
        decltype(&::BZ2_bzBuffToBuffCompress) compress = nullptr;
        decltype(&::BZ2_bzBuffToBuffDecompress) decompress = nullptr;
    } bzip2;
#endif
#ifdef QOMZ_HAVE_ISAL
    PeerLibrary isalLib{"ISA-L", {"libisal.so.2", "libisal.so"}};
    struct {
        decltype(&::isal_deflate_stateless_init) initStatelessDeflate = nullptr;
        decltype(&::isal_deflate_stateless) deflateStateless = nullptr;
        decltype(&::isal_inflate_init) initInflate = nullptr;
        decltype(&::isal_inflate_stateless) inflateStateless = nullptr;
    } isal;
#endif
#ifdef QOMZ_HAVE_DIVSUFSORT
    PeerLibrary divsufsortLib{"divsufsort", {"libdivsufsort.so.3", "libdivsufsort.so"}};
    struct {
        decltype(&::divbwt) bwt = nullptr;
        decltype(&::inverse_bw_transform) inverse = nullptr;
    } divsufsort;
#endif
};

}  // namespace qomz
