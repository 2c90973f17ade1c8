/* gzip or gunzip a file through libqomz's streaming calls:
 *   qomz_file -c IN OUT.gz     compress at level 6
 *   qomz_file -d IN OUT        decompress gzip (every member), zlib or bzip2 */
#include <qomz.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "-c") != 0 && strcmp(argv[1], "-d") != 0)) {
        fprintf(stderr, "usage: %s -c|-d IN OUT\n", argv[0]);
        return 2;
    }
    const int compress = argv[1][1] == 'c';
    FILE *in = fopen(argv[2], "rb"), *out = fopen(argv[3], "wb");
    if (!in || !out) return perror("open"), 1;
    qomz_encoder* enc = NULL;
    qomz_decoder* dec = NULL;
    qomz_status s = compress ? qomz_encoder_new(QOMZ_GZIP, 6, 1, &enc) : qomz_decoder_new(QOMZ_AUTO, 1, &dec);
    static uint8_t ibuf[1 << 16], obuf[1 << 16];
    int last = 0;
    while (s >= 0 && !last) {
        size_t got = fread(ibuf, 1, sizeof ibuf, in);
        last = got == 0; /* the decoder takes a call without input as the end */
        const uint8_t* p = ibuf;
        for (;;) { /* until the piece is taken and no output is waiting */
            uint8_t* o = obuf;
            size_t room = sizeof obuf, before = got;
            s = compress ? qomz_encode(enc, &p, &got, &o, &room, last ? QOMZ_FINISH : QOMZ_NO_FLUSH)
                         : qomz_decode(dec, &p, &got, &o, &room);
            fwrite(obuf, 1, (size_t)(o - obuf), out);
            if (s < 0 || (room > 0 && (got == 0 || got == before))) break;
        }
        if (s == QOMZ_STREAM_END && got > 0) break; /* bytes after the last member */
    }
    if (s < 0) fprintf(stderr, "%s\n", compress ? qomz_status_string(s) : qomz_decoder_message(dec));
    qomz_encoder_free(enc);
    qomz_decoder_free(dec);
    return (fclose(out) != 0) | (fclose(in) != 0) | (s < 0);
}
