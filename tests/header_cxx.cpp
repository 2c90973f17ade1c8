// The public header must be valid C++.
#include "qomdc.h"

static_assert(sizeof(LZ77Pair) == 4, "LZ77Pair is part of the interface");
static_assert(sizeof(VLCCodeEntry) == 12, "VLCCodeEntry is part of the interface");
int qomdcHeaderCxxProbe() { return qomStatusOk; }
