// File plumbing for qomz: large sequential reads and writes, and outputs that
// appear under their final name only when complete.
#include "io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace qomz {
namespace {

// The temporary output in progress, so that an interrupt removes it as an
// error would. Written only outside the handler; the handler only reads it.
char gTempPath[4096];
volatile std::sig_atomic_t gTempSet = 0;

extern "C" void removeTempAndDie(int sig) {
    if (gTempSet) ::unlink(gTempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void trackTemp(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        // A signal the caller ignores (nohup, background jobs) stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            if (std::signal(sig, removeTempAndDie) == SIG_IGN) std::signal(sig, SIG_IGN);
        installed = true;
    }
    gTempSet = 0;
    if (path.empty() || path.size() >= sizeof gTempPath) return;
    std::memcpy(gTempPath, path.c_str(), path.size() + 1);
    gTempSet = 1;
}

}  // namespace

void Input::reserve(size_t n) {
    if (n <= size_) return;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[n]);
    std::memcpy(bigger.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    buf_ = std::move(bigger);
    size_ = n;
}

bool Input::fill(size_t n) {
    if (avail() >= n || eof_) return true;
    if (n > size_) {
        // Half again the largest request, so that what is left unread is
        // moved to the front at most once per half a request taken (callers
        // that take part of what they asked for, as the threaded gzip
        // decoder does, would otherwise move most of it on every call).
        reserve(std::max(n + n / 2, 2 * size_));
    } else if (pos_ + n > size_ || (end_ - pos_) * 8 <= pos_) {
        // When the room after the unread bytes is too small, or moving them
        // is cheap against what was taken since (so reads stay large).
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < n && !eof_) {
        ssize_t r = ::read(fd_, buf_.get() + end_, size_ - end_);
        if (r < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        if (r == 0) eof_ = true;
        end_ += size_t(r);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t len) {
    while (len > 0) {
        ssize_t w = ::write(fd, data, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        len -= size_t(w);
    }
    return true;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::Opened OutputFile::open(const std::string& path, bool force, std::string* why) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!force) {
            *why = path + " already exists;\tnot overwritten";
            return Opened::Exists;
        }
        // Found now rather than when the finished output is renamed.
        if (S_ISDIR(st.st_mode)) {
            *why = path + ": " + std::strerror(EISDIR);
            return Opened::Failed;
        }
    }
    path_ = path;
    std::string dir = ".";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string tmpl = dir + "/.qomz-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        // Named as gzip names it: the output that could not be created.
        *why = path + ": " + std::strerror(errno);
        return Opened::Failed;
    }
    temp_ = name.data();
    trackTemp(temp_);
    return Opened::Yes;
}

bool OutputFile::commit(std::string* why) {
    if (fd_ < 0) return false;
    if (::close(fd_) != 0) {
        fd_ = -1;
        *why = path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        *why = path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    temp_.clear();
    trackTemp("");
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        trackTemp("");
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void copyMetadata(const struct stat& src, int fd) {
    ::fchmod(fd, src.st_mode & 0777);
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    ::futimens(fd, times);
    // Ownership is kept where permitted; failure is not an error, as in gzip.
    if (::fchown(fd, src.st_uid, src.st_gid) != 0) {
    }
}

}  // namespace qomz
