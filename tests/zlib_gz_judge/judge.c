/* A plain C program on zlib's gz functions, built against the system zlib
 * and run twice: as built, and with the drop-in libz.so.1 found first on the
 * library path. Its transcript (what every call returned, never compressed
 * bytes) must be the same. Usage: judge DIR [plain]: "plain" writes with T,
 * for a library that cannot compress yet. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static void show(const char* what, long v) { printf("%s %ld\n", what, v); }

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int plain = argc > 2 && strcmp(argv[2], "plain") == 0;
    char path[4096];
    snprintf(path, sizeof path, "%s/judge.gz", argv[1]);

    gzFile w = gzopen(path, plain ? "wbT" : "wb9");
    if (w == NULL) return 1;
    show("buffer", gzbuffer(w, 4096));
    for (int i = 0; i < 2000; ++i) {
        show("printf", gzprintf(w, "line %d of the judge %s\n", i, i % 3 ? "text" : "zzzzzzzzzzzz"));
        if (i % 100 == 0) show("puts", gzputs(w, "a line by puts\n"));
        if (i % 250 == 0) show("putc", gzputc(w, 'A' + i % 26));
        if (i == 1000) show("flush", gzflush(w, Z_SYNC_FLUSH));
        if (i == 1500 && !plain) show("params", gzsetparams(w, 1, Z_DEFAULT_STRATEGY));
    }
    show("seek", (long)gzseek(w, 300, SEEK_CUR));
    show("write", gzwrite(w, "\nend\n", 5));
    show("tell", (long)gztell(w));
    show("close", gzclose(w));

    gzFile r = gzopen(path, "rb");
    if (r == NULL) return 1;
    show("direct", gzdirect(r));
    char line[100];
    unsigned long crc = crc32(0, Z_NULL, 0);
    long lines = 0;
    while (gzgets(r, line, sizeof line) != NULL) {
        crc = crc32(crc, (const Bytef*)line, (uInt)strlen(line));
        if (++lines % 500 == 0) {
            show("tell", (long)gztell(r));
            show("getc", gzgetc(r)); /* zlib's macro */
            show("ungetc", gzungetc('#', r));
            show("getc", gzgetc(r));
        }
    }
    show("lines", lines);
    show("crc", (long)crc);
    show("eof", gzeof(r));
    show("rewind", gzrewind(r));
    show("seek", (long)gzseek(r, 12345, SEEK_SET));
    show("getc", gzgetc(r));
    show("seek back", (long)gzseek(r, -345, SEEK_CUR));
    char buf[64];
    show("read", gzread(r, buf, sizeof buf));
    printf("'%.64s'\n", buf);
    int err;
    const char* msg = gzerror(r, &err);
    printf("error %d '%s'\n", err, msg);
    show("close", gzclose(r));
    return 0;
}
