// Opening the benchmark peers by soname at run time.
#include "bench_peers.hpp"

#include <dlfcn.h>

namespace qomz {

// Tries the sonames in order and stops at the first that loads. names_ gathers each name as it is
// tried, so when none loads it holds the full list for note(), as in "libz.so.1, libz.so", and
// handle_ stays null.
PeerLibrary::PeerLibrary(const char* label, std::initializer_list<const char*> sonames) : label_(label) {
    for (const char* name : sonames) {
        if (!names_.empty()) names_ += ", ";
        names_ += name;
        // Local binding: a peer's symbols must not stand in for anyone else's.
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) break;
    }
}

// Function pointers filled by bind() point into the library, so they must not be called after
// this.
PeerLibrary::~PeerLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* PeerLibrary::lookup(const char* name) {
    if (!handle_) return nullptr;
    void* f = ::dlsym(handle_, name);
    // Only the first missing name is kept, and that is enough to make ok() false for good. Later
    // lookups still run, so one pointer being set does not show that the library is complete.
    if (!f && missing_.empty()) missing_ = name;
    return f;
}

// Meaningful only when ok() is false: with nothing missing, the second text would name no
// function.
std::string PeerLibrary::note() const {
    if (!handle_) return label_ + " not found (tried " + names_ + "): its rows are skipped";
    return label_ + " lacks " + missing_ + ": its rows are skipped";
}

Peers::Peers() {
    // Call this after the last bind() of a library, since ok() only knows of the lookups made so
    // far.
    [[maybe_unused]] auto check = [this](const PeerLibrary& lib) {
        if (!lib.ok()) notes.push_back(lib.note());
    };
    // The rows argument carries its own verb, "rows are" or "row is", to fit the sentence.
    [[maybe_unused]] auto noHeader = [this](const char* peer, const char* package, const char* rows) {
        notes.push_back(std::string(peer) + "'s header was missing at build time (apt-get install " +
                        package + "): its " + rows + " skipped");
    };
#ifdef QOMZ_HAVE_ZLIB
    zlibLib.bind(zlib.compressBound, "compressBound");
    zlibLib.bind(zlib.compress2, "compress2");
    zlibLib.bind(zlib.uncompress, "uncompress");
    check(zlibLib);
#else
    noHeader("zlib", "zlib1g-dev", "rows are");
#endif
#ifdef QOMZ_HAVE_LIBDEFLATE
    libdeflateLib.bind(libdeflate.allocCompressor, "libdeflate_alloc_compressor");
    libdeflateLib.bind(libdeflate.compressBound, "libdeflate_deflate_compress_bound");
    libdeflateLib.bind(libdeflate.compress, "libdeflate_deflate_compress");
    libdeflateLib.bind(libdeflate.freeCompressor, "libdeflate_free_compressor");
    libdeflateLib.bind(libdeflate.allocDecompressor, "libdeflate_alloc_decompressor");
    libdeflateLib.bind(libdeflate.decompress, "libdeflate_deflate_decompress");
    libdeflateLib.bind(libdeflate.freeDecompressor, "libdeflate_free_decompressor");
    check(libdeflateLib);
    // Allocated only when every function was found, so the matching free function is there for the
    // destructor.
    if (libdeflateLib.ok()) libdeflate.decompressor = libdeflate.allocDecompressor();
#else
    noHeader("libdeflate", "libdeflate-dev", "rows are");
#endif
#ifdef QOMZ_HAVE_ISAL
    isalLib.bind(isal.initStatelessDeflate, "isal_deflate_stateless_init");
    isalLib.bind(isal.deflateStateless, "isal_deflate_stateless");
    isalLib.bind(isal.initInflate, "isal_inflate_init");
    isalLib.bind(isal.inflateStateless, "isal_inflate_stateless");
    check(isalLib);
#else
    noHeader("ISA-L", "libisal-dev", "rows are");
#endif
#ifdef QOMZ_HAVE_BZIP2
    bzip2Lib.bind(bzip2.compress, "BZ2_bzBuffToBuffCompress");
    bzip2Lib.bind(bzip2.decompress, "BZ2_bzBuffToBuffDecompress");
    check(bzip2Lib);
#else
    noHeader("libbz2", "libbz2-dev", "rows are");
#endif
#ifdef QOMZ_HAVE_DIVSUFSORT
    divsufsortLib.bind(divsufsort.bwt, "divbwt");
    divsufsortLib.bind(divsufsort.inverse, "inverse_bw_transform");
    check(divsufsortLib);
#else
    noHeader("divsufsort", "libdivsufsort-dev", "row is");
#endif
}

Peers::~Peers() {
#ifdef QOMZ_HAVE_LIBDEFLATE
    // This body runs before the members are destroyed, so libdeflateLib is still open for the
    // call. The pointer is null if the library was unusable or the allocation failed.
    if (libdeflate.decompressor) libdeflate.freeDecompressor(libdeflate.decompressor);
#endif
}

}  // namespace qomz
