// The command line and the GZIP environment variable, read as gzip 1.12
// reads them.
#pragma once

#include <string>
#include <vector>

#include "container.hpp"

namespace qomz {

struct Options {
    bool toStdout = false, decompress = false, force = false, keep = false, list = false;
    bool test = false, quiet = false, recursive = false;
    int verbose = 0;
    int nameMode = -1;  // -1 default, 0 -n, 1 -N
    int level = 6;
    bool levelGiven = false;
    bool libraryEngine = false;  // deflate: libqomdc's own match finder
    int threads = 0;
    int gzipThreads = 1;  // for decoding a gzip member: -T's count only
    Format format = Format::Gzip;
    bool formatGiven = false;
    std::string suffix;
    bool suffixGiven = false;
    std::vector<std::string> files;
};

// Reads the options of `gzipEnv` (the GZIP variable, may be null: only its
// level, name, quiet and verbose options are taken, with gzip's deprecation
// warning), then argv. The program's name chooses the defaults (see
// programMode). Returns -1 to go on, else the exit status (after --help,
// --version, --license, or a fault already reported).
int parseOptions(int argc, char** argv, const char* gzipEnv, Options& o);

}  // namespace qomz
