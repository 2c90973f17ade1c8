/* A user's program: the version record and a CRC-32 through the installed library. */
#include <qomdc.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const LibraryVersion* v = qomdcGetLibVersion();
    uint32_t crc = 0;
    const char* text = "123456789";
    if (qomsCRC32_8u((const uint8_t*)text, (int32_t)strlen(text), &crc) != qomStatusOk) return 1;
    if (crc != 0xCBF43926u || strcmp(v->versionText, "5.1.1") != 0) return 1;
    printf("qomdc %s crc ok\n", v->versionText);
    return 0;
}
