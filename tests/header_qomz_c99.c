/* libqomz's public header must be valid strict C99 on its own. */
#include "qomz.h"

int qomz_header_c99_probe(void);
int qomz_header_c99_probe(void) {
    qomz_encoder_options o;
    qomz_gzip_header h;
    qomz_format f = QOMZ_AUTO;
    qomz_flush fl = QOMZ_FINISH;
    (void)o;
    (void)h;
    return (int)f + (int)fl + QOMZ_ERR_UNSUPPORTED;
}
