// A gzip header read by libqomz's decoder without output room: it stops
// where the first byte of data would need somewhere to go.
#include "container.hpp"

namespace qomz {

ParseResult parseGzipHeader(const uint8_t* data, size_t len, size_t* used, GzipHeaderInfo* info,
                            std::string* why) {
    qomz_decoder* d = nullptr;
    if (qomz_decoder_new(QOMZ_GZIP, 1, &d) != QOMZ_OK) {
        *why = "out of memory";
        return ParseResult::Bad;
    }
    const uint8_t* p = data;
    size_t n = len, room = 0;
    uint8_t* out = nullptr;
    qomz_status s = qomz_decode(d, &p, &n, &out, &room);
    qomz_gzip_header h;
    ParseResult r = ParseResult::NeedMore;
    if (qomz_decoder_gzip_header(d, &h) == QOMZ_OK) {
        info->mtime = h.mtime;
        info->name = h.name ? h.name : "";
        info->comment = h.comment ? h.comment : "";
        info->xfl = h.xfl;
        info->os = h.os;
        *used = size_t(p - data);
        r = ParseResult::Ok;
    } else if (s < 0 && s != QOMZ_ERR_TRUNCATED) {
        *why = qomz_decoder_message(d);
        r = ParseResult::Bad;
    }
    qomz_decoder_free(d);
    return r;
}

}  // namespace qomz
