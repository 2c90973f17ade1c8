/* A user's program on the installed libqomz: a gzip round trip in memory. */
#include <qomz.h>
#include <stdio.h>
#include <string.h>

/* Exits 0 only if both calls succeed and the bytes match; each failure returns 1 silently. */
int main(void) {
    static const char text[] = "a line of text, a line of text, a line of text\n";
    uint8_t packed[2048], back[256];
    size_t packedLen = 0, backLen = 0, used = 0;
    if (qomz_compress_bound(QOMZ_GZIP, sizeof text) > sizeof packed) return 1;
    /* sizeof counts the closing NUL, so 48 bytes go in. */
    if (qomz_compress(QOMZ_GZIP, 9, 1, text, sizeof text, packed, sizeof packed, &packedLen) != QOMZ_OK)
        return 1;
    if (qomz_decompress(QOMZ_AUTO, packed, packedLen, back, sizeof back, &backLen, &used) != QOMZ_OK)
        return 1;
    /* The length test comes first: back is larger than text, so memcmp could otherwise read past
       text. */
    if (backLen != sizeof text || used != packedLen || memcmp(back, text, backLen) != 0) return 1;
    printf("qomz round trip ok (%zu -> %zu bytes)\n", sizeof text, packedLen);
    return 0;
}
