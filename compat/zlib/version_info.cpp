// The library's identity as zlib reports it: the version string programs
// compare with ZLIB_VERSION, the build flags, and the status texts.
#include <cstddef>

#include "export.hpp"

namespace {
// Indexed by Z_NEED_DICT - status, the order of zlib's own table.
constexpr const char* kMessages[] = {"need dictionary",
                                     "stream end",
                                     "",
                                     "file error",
                                     "stream error",
                                     "data error",
                                     "insufficient memory",
                                     "buffer error",
                                     "incompatible version",
                                     ""};
}  // namespace

ZEXPORT_QOMDC const char* zlibVersion(void) { return ZLIB_VERSION; }

ZEXPORT_QOMDC uLong zlibCompileFlags(void) {
    auto code = [](size_t size) -> uLong { return size == 2 ? 0 : size == 4 ? 1 : size == 8 ? 2 : 3; };
    return code(sizeof(uInt)) | code(sizeof(uLong)) << 2 | code(sizeof(voidpf)) << 4 |
           code(sizeof(z_off_t)) << 6;
}

ZEXPORT_QOMDC const char* zError(int err) {
    const int i = Z_NEED_DICT - err;
    return i >= 0 && i < int(sizeof kMessages / sizeof kMessages[0]) ? kMessages[i] : "";
}
