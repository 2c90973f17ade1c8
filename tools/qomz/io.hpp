// Buffered reading from a file descriptor, and output sinks: a file written
// through a temporary name and renamed on success, or standard output.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qomz {

class Input {
public:
    // The buffer is not cleared: a fresh page costs a fault whether it is
    // zeroed or read into, and only pages the file reaches are touched.
    explicit Input(int fd, size_t bufSize = 1 << 20) : fd_(fd), buf_(new uint8_t[bufSize]), size_(bufSize) {}
    // Reads at least n bytes ahead if the file has them; false on a read error.
    bool fill(size_t n);
    // Makes the buffer hold at least n bytes without reading: a caller that
    // will ask for much reads into it bit by bit, not into a fresh buffer at
    // once (only pages that reads reach are touched).
    void reserve(size_t n);
    // Unread bytes held in the buffer.
    const uint8_t* data() const { return buf_.get() + pos_; }
    size_t avail() const { return end_ - pos_; }
    void consume(size_t n) {
        pos_ += n;
        total_ += n;
    }
    bool eof() const { return eof_; }
    uint64_t consumed() const { return total_; }
    const std::string& error() const { return error_; }

private:
    int fd_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t size_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t total_ = 0;
    std::string error_;
};

// Writes all of data to fd; false with errno set on failure.
bool writeAll(int fd, const uint8_t* data, size_t len);

// An output file created next to its final name and renamed over it only by
// commit(); destroyed without commit, it removes the temporary file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    enum class Opened {
        Yes,
        Exists,
        Failed
    };
    // Exists: the target exists and force is off (gzip's warning). Failed:
    // the output cannot be created (an error); *why says why, in either case.
    Opened open(const std::string& path, bool force, std::string* why);
    int fd() const { return fd_; }
    bool commit(std::string* why);
    void discard();

private:
    std::string path_, temp_;
    int fd_ = -1;
};

// Copies the permission bits (not set-user-ID, set-group-ID or sticky, as
// gzip), timestamps and, where permitted, ownership of the source file.
void copyMetadata(const struct stat& src, int fd);

}  // namespace qomz
