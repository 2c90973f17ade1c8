// The constant version record; the numbers come from the build system so the
// record, the SONAME and the package version cannot drift apart.
#include "core/version_config.hpp"
#include "qomdc.h"

namespace {
constexpr LibraryVersion kVersion = {
    QOMDC_VERSION_MAJOR, QOMDC_VERSION_MINOR, 133,           174, {'a', '6', '\0', '\0'},
    "qomdca6-5.1.dll",   QOMDC_VERSION_TEXT,  "May 30 2006",
};
}  // namespace

extern "C" QOMDC_API const LibraryVersion* qomdcGetLibVersion(void) { return &kVersion; }
