// libqomz's public headers must be valid C++ on their own.
#include "qomz.hpp"

static_assert(QOMZ_ERR_UNSUPPORTED == -7, "status values are part of the interface");
static_assert(QOMZ_BZIP2 == 4 && QOMZ_FINISH == 3, "enum values are part of the interface");
int qomzHeaderCxxProbe() { return QOMZ_OK; }
