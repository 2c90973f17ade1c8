// What every file of the drop-in libz.so.1 shares: zlib's own header (the
// system's zlib.h, whose declarations are the contract) and the mark that
// makes a definition one of the library's exported names.
#pragma once

#include <zlib.h>

#define ZEXPORT_QOMDC extern "C" __attribute__((visibility("default")))
