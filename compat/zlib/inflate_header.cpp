// The zlib (RFC 1950) and gzip (RFC 1952) headers and trailers around an
// inflated deflate stream, read a byte at a time so that any split of the
// input works, with zlib's checks and messages; a gzip header is also
// delivered into the caller's gz_header.
#include "inflate_steps.hpp"

namespace qomdc_zlib {
namespace {

// Takes the wrapper bytes before and after the deflate data through takeByte and keeps all
// progress in InflateState, so a call that returns kStepNeedIn can be repeated and resumes at the
// same byte. readHeader settles the format from the first two bytes, then either hands over to
// zlibHeader or steps through the gzip fields by hstep. hbuf and hlen are shared by the header
// fields, the dictionary id and the trailer, so hlen has to be back at 0 before the next of them
// starts. readTrailer compares the stored check values with those in the state.
constexpr uint32_t kFhcrc = 2, kFextra = 4, kFname = 8, kFcomment = 16;

// kStepStop is also returned when a dictionary is wanted and at the end of the stream; the mode
// tells these apart from an error.
int fail(InflateState& st, z_streamp strm, const char* msg) {
    strm->msg = const_cast<char*>(msg);
    st.mode = Mode::Bad;
    return kStepStop;
}

void headerCrc(InflateState& st, uint8_t b) { qomsCRC32_8u(&b, 1, &st.hcrc); }

// One zero-terminated field into the caller's buffer, cut at its room.
void keep(Bytef* dst, uInt max, uint32_t at, uint8_t b) {
    // The caller goes on counting past max, so a long field is still consumed whole. With room for
    // 4, the name "abcdef" leaves "abcd" and no closing zero.
    if (dst != Z_NULL && at < max) dst[at] = b;
}

int zlibHeader(InflateState& st, z_streamp strm) {
    const uint32_t cmf = st.hbuf[0], flg = st.hbuf[1];
    // The two bytes, read as a big-endian number, must be a multiple of 31: 0x78 0x9c is 30876 =
    // 31 * 996.
    if (((cmf << 8) + flg) % 31) return fail(st, strm, "incorrect header check");
    if ((cmf & 15) != Z_DEFLATED) return fail(st, strm, "unknown compression method");
    const int len = int(cmf >> 4) + 8;
    // A window size of 0 means that the stream's own size is adopted; otherwise wbits is the upper
    // limit for it.
    if (st.wbits == 0) st.wbits = len;
    if (len > 15 || len > st.wbits) return fail(st, strm, "invalid window size");
    st.streamBits = st.wbits;
    // -1 tells the caller that no gzip header will come.
    if (st.head != Z_NULL) st.head->done = -1;
    // Adler-32 starts at 1, whereas the CRC-32 of a gzip stream starts at 0.
    strm->adler = st.check = 1;
    st.hlen = 0;
    // The preset dictionary flag: four more bytes with the dictionary's id precede the blocks.
    if (flg & 0x20) {
        st.mode = Mode::DictId;
        return kStepGo;
    }
    st.mode = Mode::Blocks;
    return kStepHeaderDone;
}

}  // namespace

int readHeader(InflateState& st, z_streamp strm) {
    uint8_t b;
    if (st.mode == Mode::DictId) {
        while (st.hlen < 4) {
            if (!takeByte(st, strm, &b)) return kStepNeedIn;
            st.hbuf[st.hlen++] = b;
        }
        st.dictId =
            uint32_t(st.hbuf[0]) << 24 | uint32_t(st.hbuf[1]) << 16 | uint32_t(st.hbuf[2]) << 8 | st.hbuf[3];
        // The id goes out in adler so that the caller can tell which dictionary to supply.
        strm->adler = st.dictId;
        st.mode = Mode::Dict;
        return kStepStop;
    }
    // Once the format is gzip, the magic bytes are already taken, and a repeated call goes
    // straight to the current step.
    if (st.format != kWrapGzip) {
        // zlib, or not known yet: the first two bytes decide.
        while (st.hlen < 2) {
            if (!takeByte(st, strm, &b)) return kStepNeedIn;
            st.hbuf[st.hlen++] = b;
        }
        // The magic cannot be mistaken for a zlib header, since 0x1f8b = 8075 leaves 15 when
        // divided by 31.
        if ((st.wrap & kWrapGzip) && st.hbuf[0] == 0x1f && st.hbuf[1] == 0x8b) {
            st.format = kWrapGzip;
            st.hcrc = 0;
            // The magic was read before the format was known, so it enters the header CRC only
            // now. hlen stays 2, and step 0 goes on filling hbuf from index 2.
            headerCrc(st, 0x1f);
            headerCrc(st, 0x8b);
            st.hstep = 0;
        } else if (!(st.wrap & kWrapZlib)) {
            return fail(st, strm, "incorrect header check");
        } else {
            st.format = kWrapZlib;
            return zlibHeader(st, strm);
        }
    }
    gz_headerp h = st.head;
    for (;;) {
        switch (st.hstep) {
            case 0:  // CM FLG MTIME XFL OS: 8 bytes after the magic
                while (st.hlen < 10) {
                    if (!takeByte(st, strm, &b)) return kStepNeedIn;
                    headerCrc(st, b);
                    st.hbuf[st.hlen++] = b;
                }
                if (st.hbuf[2] != Z_DEFLATED) return fail(st, strm, "unknown compression method");
                st.hflags = st.hbuf[3];
                // The top three flag bits are reserved; a field they might announce could not be
                // skipped.
                if (st.hflags & 0xe0) return fail(st, strm, "unknown header flags set");
                if (h != Z_NULL) {
                    h->text = int(st.hflags & 1);
                    h->time = uLong(st.hbuf[4]) | uLong(st.hbuf[5]) << 8 | uLong(st.hbuf[6]) << 16 |
                              uLong(st.hbuf[7]) << 24;
                    h->xflags = st.hbuf[8];
                    h->os = st.hbuf[9];
                }
                st.hlen = 0;
                st.hstep = 1;
                break;
            case 1:  // FEXTRA: XLEN and the field
                if (!(st.hflags & kFextra)) {
                    if (h != Z_NULL) h->extra = Z_NULL;
                    // Without the field there is no length to read, so step 2 is passed over too.
                    st.hstep = 3;
                    break;
                }
                while (st.hlen < 2) {
                    if (!takeByte(st, strm, &b)) return kStepNeedIn;
                    headerCrc(st, b);
                    st.hbuf[st.hlen++] = b;
                }
                st.xlen = uint32_t(st.hbuf[0]) | uint32_t(st.hbuf[1]) << 8;
                st.xgot = 0;
                // The full length is reported, even when extra_max cuts what is stored.
                if (h != Z_NULL) h->extra_len = st.xlen;
                st.hlen = 0;
                st.hstep = 2;
                break;
            case 2:
                while (st.xgot < st.xlen) {
                    if (!takeByte(st, strm, &b)) return kStepNeedIn;
                    headerCrc(st, b);
                    if (h != Z_NULL) keep(h->extra, h->extra_max, st.xgot, b);
                    ++st.xgot;
                }
                st.xgot = 0;
                st.hstep = 3;
                break;
            case 3:  // FNAME
            case 4:  // FCOMMENT
            {
                const bool name = st.hstep == 3;
                if (!(st.hflags & (name ? kFname : kFcomment))) {
                    // A null pointer tells the caller that the field is absent.
                    if (h != Z_NULL) (name ? h->name : h->comment) = Z_NULL;
                    ++st.hstep;
                    st.xgot = 0;
                    break;
                }
                do {
                    // When input ends inside the field, hstep and xgot keep the place for the next
                    // call.
                    if (!takeByte(st, strm, &b)) return kStepNeedIn;
                    headerCrc(st, b);
                    if (h != Z_NULL) {
                        if (name)
                            keep(h->name, h->name_max, st.xgot, b);
                        else
                            keep(h->comm_max ? h->comment : Z_NULL, h->comm_max, st.xgot, b);
                    }
                    ++st.xgot;
                } while (b != 0);
                st.xgot = 0;
                ++st.hstep;
                break;
            }
            case 5:  // FHCRC
                if (st.hflags & kFhcrc) {
                    while (st.hlen < 2) {
                        if (!takeByte(st, strm, &b)) return kStepNeedIn;
                        // The stored CRC is not added to the sum it is compared with.
                        st.hbuf[st.hlen++] = b;
                    }
                    const uint32_t want = uint32_t(st.hbuf[0]) | uint32_t(st.hbuf[1]) << 8;
                    // Only the low 16 bits of the CRC-32 are stored in the header.
                    if (st.validate && want != (st.hcrc & 0xffff))
                        return fail(st, strm, "header crc mismatch");
                    st.hlen = 0;
                }
                if (h != Z_NULL) {
                    h->hcrc = int((st.hflags >> 1) & 1);
                    h->done = 1;
                }
                strm->adler = st.check = 0;
                // A gzip header names no window size, so with none given the largest, 15 bits, is
                // assumed.
                st.streamBits = st.wbits ? st.wbits : 15;
                st.mode = Mode::Blocks;
                return kStepHeaderDone;
        }
    }
}

int readTrailer(InflateState& st, z_streamp strm) {
    // gzip ends with a CRC-32 and a length, zlib with an Adler-32; any other format has no trailer
    // and goes straight to Done.
    const uint32_t want = st.format == kWrapGzip ? 8 : st.format == kWrapZlib ? 4 : 0;
    uint8_t b;
    while (st.hlen < want) {
        if (!takeByte(st, strm, &b)) return kStepNeedIn;
        st.hbuf[st.hlen++] = b;
    }
    // The trailer is consumed even when validate is off; only the comparisons are left out. zlib
    // stores its value high byte first, gzip low byte first.
    if (st.validate && st.format == kWrapZlib) {
        const uint32_t v =
            uint32_t(st.hbuf[0]) << 24 | uint32_t(st.hbuf[1]) << 16 | uint32_t(st.hbuf[2]) << 8 | st.hbuf[3];
        if (v != st.check) return fail(st, strm, "incorrect data check");
    }
    if (st.format == kWrapGzip) {
        const uint32_t crc = uint32_t(st.hbuf[0]) | uint32_t(st.hbuf[1]) << 8 | uint32_t(st.hbuf[2]) << 16 |
                             uint32_t(st.hbuf[3]) << 24;
        const uint32_t len = uint32_t(st.hbuf[4]) | uint32_t(st.hbuf[5]) << 8 | uint32_t(st.hbuf[6]) << 16 |
                             uint32_t(st.hbuf[7]) << 24;
        if (st.validate && crc != st.check) return fail(st, strm, "incorrect data check");
        // The stored length is the output size modulo 2^32, so 5 GiB of output is recorded as
        // 1073741824.
        if (st.validate && len != uint32_t(st.outTotal)) return fail(st, strm, "incorrect length check");
    }
    st.mode = Mode::Done;
    return kStepStop;
}

}  // namespace qomdc_zlib
