// Opening the files qomz reads, under gzip's rules: symbolic links followed
// only when the input is kept (-c, -t, -l) or with -f; a name given for
// decompression without its suffix found with one; directory listings for -r.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace qomz {

struct InputFile {
    int fd = -1;
    std::string name;  // as opened: the given name, or it with a suffix added
    struct stat st {};
};

// Opens `name` for reading, blocking reads on (a FIFO is opened without
// waiting for its writer). When it does not exist and `candidates` is not
// empty, the first of those that opens is taken instead. Fails with errno set
// and *failedName the name to report.
bool openInput(const std::string& name, bool followLinks, const std::vector<std::string>& candidates,
               InputFile* in, std::string* failedName);

// The entries of an open directory, sorted, without "." and "..". False with
// errno set on a read error.
bool listDirectory(int dirFd, std::vector<std::string>* names);

// Whether `path` itself (not what it points to) is a symbolic link.
bool isSymlink(const std::string& path);

}  // namespace qomz
