// qomz: a gzip-compatible compressor built on the qomdc library. This file
// walks the inputs and drives the engine; options, names, input files and
// messages have files of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "compressor.hpp"
#include "decompressor.hpp"
#include "inputs.hpp"
#include "io.hpp"
#include "names.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "report.hpp"

namespace {

using namespace qomz;

// Closes a descriptor qomz opened (never standard input) when it goes.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd > 0) ::close(fd);
    }
};

struct ListState {
    bool headerShown = false;
    int listed = 0;
    uint64_t in = 0, out = 0;
};

void warn(const Options& o, const std::string& msg) { qomz::warn(msg, o.quiet); }

// -c, -t and -l leave the input where it is: gzip follows links for them and
// does not ask for a regular file with one link.
bool keepsInput(const Options& o) { return o.toStdout || o.test || o.list; }

std::string baseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// A name from a gzip header is used only as a plain file name: no directory
// parts, nothing that leads out of the output directory.
bool safeStoredName(const std::string& n) {
    if (n.empty() || n == "." || n == ".." || n.size() > 255) return false;
    for (char c : n)
        if (c == '/' || c == '\\' || c == 0 || (unsigned char)c < 0x20) return false;
    return true;
}

double ratioPercent(uint64_t big, uint64_t small) {
    if (big == 0) return 0.0;
    return 100.0 * (double(big) - double(small)) / double(big);
}

void setupProgress(const Options& o, Progress& p, const std::string& name, uint64_t total) {
    p.name = name;
    p.total = total;
    p.enabled = !o.quiet && isatty(2);
}

// The verbose line's tail: what became of the input.
std::string outcome(const Options& o, bool toStdout, const std::string& outName) {
    if (toStdout) return "";
    return (o.keep ? " -- created " : " -- replaced with ") + outName;
}

// MTIME holds 1..2^32-1 seconds since 1970 (0 means none): a time outside is
// stored as 0 with gzip's warning, never wrapped into a wrong date.
uint32_t headerMtime(const Options& o, const std::string& label, const struct stat& st) {
    if (st.st_mtim.tv_sec > 0 && uint64_t(st.st_mtim.tv_sec) <= 0xffffffffu)
        return uint32_t(st.st_mtim.tv_sec);
    warn(o, label + ": warning: file timestamp out of range for gzip format");
    return 0;
}

// ---- compression ---------------------------------------------------------

void compressOne(const Options& o, const InputFile& input, bool fromStdin, bool inWalk) {
    const std::string& file = input.name;
    std::string label = fromStdin ? "stdin" : file;
    bool toStdout = o.toStdout || fromStdin;
    if (!toStdout && !o.force) {
        std::string suf = compressedSuffix(file, o.suffix, o.format, false);
        if (!suf.empty()) {
            // Not a warning in gzip: the exit status stays as it is.
            if (o.verbose || (!inWalk && !o.quiet))
                std::fprintf(stderr, "%s: %s already has %s suffix -- unchanged\n", programName().c_str(),
                             file.c_str(), suf.c_str());
            return;
        }
    }
    if (toStdout && isatty(1) && !o.force) {
        complain("compressed data not written to a terminal. Use -f to force compression.");
        std::fprintf(stderr, "For help, type: %s -h\n", programName().c_str());
        return;
    }
    std::string outName = file + o.suffix;
    OutputFile out;
    std::string why;
    if (!toStdout) {
        OutputFile::Opened opened = out.open(outName, o.force, &why);
        if (opened == OutputFile::Opened::Exists) return warn(o, why);
        if (opened == OutputFile::Opened::Failed) return complain(why);
    }
    CompressJob job;
    job.format = o.format;
    job.level = o.level;
    job.threads = o.threads;
    job.levelGiven = o.levelGiven;
    job.libraryEngine = o.libraryEngine;
    if (o.nameMode != 0 && o.format == Format::Gzip) {
        if (!fromStdin) job.header.name = baseName(file);
        // Standard input has a time only when it is a file.
        if (!fromStdin || S_ISREG(input.st.st_mode)) job.header.mtime = headerMtime(o, label, input.st);
    }
    Progress prog;
    setupProgress(o, prog, label, S_ISREG(input.st.st_mode) ? uint64_t(input.st.st_size) : 0);
    Input in(input.fd, kCompressBufferSize);
    uint64_t inBytes = 0, outBytes = 0;
    bool ok = compressStream(in, toStdout ? 1 : out.fd(), job, &prog, &inBytes, &outBytes, &why);
    prog.finish();
    if (!ok) return complain(label + ": " + why);
    if (!toStdout) {
        copyMetadata(input.st, out.fd());
        if (!out.commit(&why)) return complain(why);
        if (!o.keep && ::unlink(file.c_str()) != 0) warn(o, file + ": " + std::strerror(errno));
    }
    if (o.verbose)
        std::fprintf(stderr, "%s:\t%5.1f%%%s\n", label.c_str(), ratioPercent(inBytes, outBytes),
                     outcome(o, toStdout, outName).c_str());
}

// ---- decompression, test, list -------------------------------------------

// Compressed input is read in small pieces: the copy out of the page cache
// lands in the L1 cache, where the decoder reads it, and few fresh pages are
// touched (on the corpus files, 32 KiB reads ran 3-7% faster than 256 KiB).
constexpr size_t kCompressedReadSize = 32 << 10;

// gzip -cdf: what is not compressed goes to standard output as it is.
bool copyThrough(Input& in, const std::string& label, std::string* why) {
    for (;;) {
        if (in.avail() > 0 && !writeAll(1, in.data(), in.avail())) {
            *why = std::string("stdout: ") + std::strerror(errno);
            return false;
        }
        in.consume(in.avail());
        if (!in.fill(1)) {
            *why = label + ": " + in.error();
            return false;
        }
        if (in.avail() == 0) return true;
    }
}

void listOne(const Options& o, const InputFile& input, bool fromStdin, ListState& sum) {
    const std::string& file = input.name;
    std::string label = fromStdin ? "stdin" : file;
    Input in(input.fd, kCompressedReadSize);
    DecompressResult r;
    std::string why;
    // Listing decodes the data: sizes are exact even for multi-member files
    // and files over 4 GiB, where the trailer's ISIZE is only the size mod 2^32.
    if (!decompressStream(in, -1, o.format, o.formatGiven, o.threads, o.gzipThreads, nullptr, &r, &why))
        return complain(label + ": " + why);
    if (!sum.headerShown) {
        std::printf("         compressed        uncompressed  ratio uncompressed_name\n");
        sum.headerShown = true;
    }
    std::string name = fromStdin ? "stdout" : decompressedName(file, o.suffix, o.format);
    if (name.empty()) name = file;
    std::printf("%19llu %19llu %5.1f%% %s\n", (unsigned long long)r.inBytes, (unsigned long long)r.outBytes,
                ratioPercent(r.outBytes, r.inBytes), name.c_str());
    ++sum.listed;
    sum.in += r.inBytes;
    sum.out += r.outBytes;
}

void decompressOne(const Options& o, const InputFile& input, bool fromStdin) {
    const std::string& file = input.name;
    std::string label = fromStdin ? "stdin" : file;
    bool toStdout = o.toStdout || fromStdin;
    bool inPlace = !toStdout && !o.test;
    std::string outName;
    if (inPlace) outName = decompressedName(file, o.suffix, o.format);
    Input in(input.fd, kCompressedReadSize);
    // With -N, the name stored in the header replaces the derived one, as a
    // plain name in the same directory.
    if (inPlace && o.nameMode == 1 && !o.formatGiven) {
        if (in.fill(64 * 1024) && in.avail() >= 10 && in.data()[0] == 0x1f && in.data()[1] == 0x8b) {
            GzipHeaderInfo info;
            size_t used = 0;
            std::string bad;
            if (parseGzipHeader(in.data(), in.avail(), &used, &info, &bad) == ParseResult::Ok &&
                !info.name.empty()) {
                if (safeStoredName(info.name))
                    outName = dirName(file) + info.name;
                else
                    warn(o, file + ": stored name '" + info.name + "' is not a plain file name -- ignored");
            }
        }
    }
    OutputFile out;
    std::string why;
    if (inPlace) {
        OutputFile::Opened opened = out.open(outName, o.force, &why);
        if (opened == OutputFile::Opened::Exists) return warn(o, why);
        if (opened == OutputFile::Opened::Failed) return complain(why);
    }
    int outFd = o.test ? -1 : toStdout ? 1 : out.fd();
    bool passThrough = toStdout && o.force && !o.test;
    Progress prog;
    setupProgress(o, prog, label, S_ISREG(input.st.st_mode) ? uint64_t(input.st.st_size) : 0);
    DecompressResult r;
    bool ok = decompressStream(in, outFd, o.format, o.formatGiven, o.threads, o.gzipThreads, &prog, &r, &why,
                               passThrough);
    if (ok && r.foreignData && !copyThrough(in, label, &why)) {
        prog.finish();
        return complain(why);
    }
    prog.finish();
    if (!ok) return complain(label + ": " + why);  // OutputFile removes the partial output
    if (r.warning) warn(o, label + ": " + r.warningText);
    if (inPlace) {
        copyMetadata(input.st, out.fd());
        if (o.nameMode == 1 && r.format == Format::Gzip && r.firstHeader.mtime != 0) {
            struct timespec times[2];
            times[0] = input.st.st_atim;
            times[1].tv_sec = time_t(r.firstHeader.mtime);
            times[1].tv_nsec = 0;
            ::futimens(out.fd(), times);
        }
        if (!out.commit(&why)) return complain(why);
        if (!o.keep && ::unlink(file.c_str()) != 0) warn(o, file + ": " + std::strerror(errno));
    }
    if (o.test && o.verbose)
        std::fprintf(stderr, "%s:\t OK\n", label.c_str());
    else if (o.verbose)
        std::fprintf(stderr, "%s:\t%5.1f%%%s\n", label.c_str(), ratioPercent(r.outBytes, r.inBytes),
                     outcome(o, toStdout, outName).c_str());
}

// ---- inputs --------------------------------------------------------------

void treat(const Options& o, const InputFile& in, bool fromStdin, bool inWalk, ListState& list) {
    if (o.list) return listOne(o, in, fromStdin, list);
    if (o.decompress) return decompressOne(o, in, fromStdin);
    compressOne(o, in, fromStdin, inWalk);
}

void treatStdin(const Options& o, ListState& list) {
    if (o.decompress && !o.list && !o.force && isatty(0)) {
        complain("compressed data not read from a terminal. Use -f to force decompression.");
        std::fprintf(stderr, "For help, type: %s -h\n", programName().c_str());
        return;
    }
    InputFile in;
    in.fd = 0;
    if (::fstat(0, &in.st) != 0) return complain(std::string("stdin: ") + std::strerror(errno));
    treat(o, in, true, false, list);
}

void treatFile(const Options& o, const std::string& name, bool inWalk, ListState& list);

void treatDirectory(const Options& o, const InputFile& dir, ListState& list) {
    std::vector<std::string> entries;
    if (!listDirectory(dir.fd, &entries)) return complain(dir.name + ": " + std::strerror(errno));
    std::string prefix = dir.name.back() == '/' ? dir.name : dir.name + "/";
    for (const std::string& e : entries) treatFile(o, prefix + e, true, list);
}

void treatFile(const Options& o, const std::string& name, bool inWalk, ListState& list) {
    bool follow = keepsInput(o) || o.force;
    std::vector<std::string> candidates;
    // As gzip: "qomz -d NAME" finds NAME.gz; a name with a suffix is taken as it is.
    if (o.decompress && compressedSuffix(name, o.suffix, o.format, true).empty())
        candidates = namesWithSuffix(name, o.suffix);
    InputFile in;
    std::string failed;
    if (!openInput(name, follow, candidates, &in, &failed))
        return complain(failed + ": " + std::strerror(errno));
    FdCloser closer{in.fd};
    const std::string& file = in.name;
    if (S_ISDIR(in.st.st_mode)) {
        if (!o.recursive) return warn(o, file + " is a directory -- ignored");
        // A link met on the way down is not followed into a directory, so
        // that no link can lead the walk round in a circle.
        if (inWalk && isSymlink(file)) return warn(o, file + " is a symbolic link to a directory -- ignored");
        return treatDirectory(o, in, list);
    }
    if (!keepsInput(o)) {
        const struct stat& st = in.st;
        if (!S_ISREG(st.st_mode)) return warn(o, file + " is not a directory or a regular file - ignored");
        if (st.st_mode & S_ISUID) return warn(o, file + " is set-user-ID on execution - ignored");
        if (st.st_mode & S_ISGID) return warn(o, file + " is set-group-ID on execution - ignored");
        if (!o.force) {
            if (st.st_mode & S_ISVTX) return warn(o, file + " has the sticky bit set - file ignored");
            // Replacing one name of several would leave the others with the
            // old data and cost the space twice.
            if (st.st_nlink >= 2) {
                unsigned long others = (unsigned long)st.st_nlink - 1;
                return warn(o, file + " has " + std::to_string(others) + " other link" +
                                   (others == 1 ? "" : "s") + " -- file ignored");
            }
        }
    }
    // Without a suffix there is no output name. -t and -l take any file
    // named on the command line, but in a walk only those with a suffix, as
    // gzip; -c takes any.
    bool inPlace = !keepsInput(o);
    if (o.decompress && (inPlace || ((o.test || o.list) && inWalk)) &&
        compressedSuffix(file, o.suffix, o.format, true).empty()) {
        if (o.verbose || (!inWalk && !o.quiet)) warn(o, file + ": unknown suffix -- ignored");
        return;
    }
    treat(o, in, false, inWalk, list);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "checksum") == 0) return checksumCommand(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "bench") == 0) return benchCommand(argc - 2, argv + 2);
    setProgramName(argv[0]);
    Options o;
    int rc = parseOptions(argc, argv, std::getenv("GZIP"), o);
    if (rc >= 0) {
        int out = finishOutput();
        return rc != 0 ? rc : out;
    }
    if (o.files.empty()) o.files.push_back("-");
    ListState list;
    for (const std::string& f : o.files) {
        if (f == "-")
            treatStdin(o, list);
        else
            treatFile(o, f, false, list);
    }
    if (o.list && list.listed > 1)
        std::printf("%19llu %19llu %5.1f%% (totals)\n", (unsigned long long)list.in,
                    (unsigned long long)list.out, ratioPercent(list.out, list.in));
    return finishOutput();
}
