/* The public header must be valid strict C99. */
#include "qomdc.h"

int qomdc_header_c99_probe(void);
int qomdc_header_c99_probe(void) {
    LZ77Pair p = {0, 0};
    return (int)sizeof(p) + (int)sizeof(VLCCodeEntry) + qomStatusOk;
}
