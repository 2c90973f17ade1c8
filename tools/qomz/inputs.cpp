// Input files, opened as gzip 1.12's open_input_file does.
#include "inputs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qomz {
namespace {

int openAndStat(const std::string& name, bool followLinks, struct stat* st) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    int fd = ::open(name.c_str(), flags);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // O_NONBLOCK only kept the open of a FIFO from waiting; reads block.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool openInput(const std::string& name, bool followLinks, const std::vector<std::string>& candidates,
               InputFile* in, std::string* failedName) {
    in->name = name;
    in->fd = openAndStat(name, followLinks, &in->st);
    if (in->fd >= 0) return true;
    *failedName = name;
    if (errno != ENOENT || candidates.empty()) return false;
    // As gzip, a failure is reported under the first name tried with a
    // suffix, with the reason that name failed.
    int firstErrno = 0;
    for (const std::string& c : candidates) {
        in->fd = openAndStat(c, followLinks, &in->st);
        if (in->fd >= 0) {
            in->name = c;
            return true;
        }
        if (c == candidates.front()) firstErrno = errno;
    }
    *failedName = candidates.front();
    errno = firstErrno;
    return false;
}

bool listDirectory(int dirFd, std::vector<std::string>* names) {
    int fd = ::dup(dirFd);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    int e = errno;
    ::closedir(d);
    errno = e;
    std::sort(names->begin(), names->end());
    return e == 0;
}

bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace qomz
