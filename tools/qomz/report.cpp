// qomz's diagnostics and exit status.
#include "report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qomz {
namespace {

std::string gProgram = "qomz";
int gExit = 0;

}  // namespace

void setProgramName(const char* argv0) {
    if (!argv0 || !*argv0) return;
    const char* slash = std::strrchr(argv0, '/');
    gProgram = slash ? slash + 1 : argv0;
    // A path ending in a slash, such as "bin/", leaves an empty base name, so the default returns.
    if (gProgram.empty()) gProgram = "qomz";
}

const std::string& programName() { return gProgram; }

void complain(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), msg.c_str());
    setError();
}

void warn(const std::string& msg, bool quiet) {
    if (!quiet) std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), msg.c_str());
    setWarning();
}

void setError() { gExit = 1; }

void setWarning() {
    if (gExit == 0) gExit = 2;
}

int exitStatus() { return gExit; }

int finishOutput() {
    // ferror also catches a write that failed earlier, whose errno may be long gone; clearing it
    // first keeps an unrelated old code out of the message.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved at once, because building the message string could change errno.
        int e = errno;
        complain(std::string("stdout: ") + (e ? std::strerror(e) : "write error"));
    }
    return gExit;
}

}  // namespace qomz
