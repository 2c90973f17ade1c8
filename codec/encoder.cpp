// The encoder driver: output already made is delivered first, and input is
// taken only while nothing is pending, which bounds the memory held.
#include "encoder.hpp"

#include <cstring>

namespace qomz::codec {

// Keeps only the first error, which encode() then returns on every later call. The result is
// always false, so a failing step can end with "return fail(...)".
bool Encoder::fail(qomz_status s, std::string why) {
    if (error_ == QOMZ_OK) {
        error_ = s;
        why_ = std::move(why);
    }
    return false;
}

qomz_status Encoder::encode(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen,
                            qomz_flush flush) {
    if (error_ != QOMZ_OK) return error_;
    if (finished_ && *inLen > 0) return QOMZ_ERR_ARGUMENT;
    for (;;) {
        size_t have = pending_.size() - pendingPos_;
        if (have > 0) {
            // With 100 bytes pending and room for 40, k is 40 and the call returns; the next call
            // resumes at pendingPos_ 40.
            size_t k = have < *outLen ? have : *outLen;
            if (k > 0) std::memcpy(*out, pending_.data() + pendingPos_, k);
            *out += k;
            *outLen -= k;
            pendingPos_ += k;
            if (pendingPos_ < pending_.size()) return QOMZ_OK;
            pending_.clear();
            pendingPos_ = 0;
        }
        if (finished_) return QOMZ_STREAM_END;
        if (*inLen > 0) {
            size_t used = 0;
            if (!take(*in, *inLen, &used)) return error_;
            *in += used;
            *inLen -= used;
            if (used > 0) flushed_ = false;
            continue;
        }
        if (flush == QOMZ_NO_FLUSH) return QOMZ_OK;
        if (flush == QOMZ_FINISH) {
            if (!this->flush(QOMZ_FINISH)) return error_;
            // Set before the loop goes round again, so the final bytes drain first and
            // QOMZ_STREAM_END follows only once they are all delivered.
            finished_ = true;
            continue;
        }
        // A caller short of room repeats the same flush to drain it; without this check each
        // repeat would add another empty block.
        if (flushed_) return QOMZ_OK;
        if (!this->flush(flush)) return error_;
        flushed_ = true;
    }
}

}  // namespace qomz::codec
