// qomz: a gzip-compatible compressor built on the qomdc library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qomdc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "compressor.hpp"
#include "decompressor.hpp"
#include "io.hpp"
#include "progress.hpp"

namespace {

using namespace qomz;

constexpr const char* kUsage =
    "Usage: qomz [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs (by default, compress in place into FILE.gz).\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -c, --stdout      write on standard output, keep original files\n"
    "  -d, --decompress  decompress\n"
    "  -f, --force       overwrite output files; compress links and to terminals\n"
    "  -k, --keep        keep (don't delete) input files\n"
    "  -l, --list        list compressed file contents\n"
    "  -n, --no-name     do not save or restore the original name and timestamp\n"
    "  -N, --name        save or restore the original name and timestamp\n"
    "  -q, --quiet       suppress all warnings and the progress display\n"
    "  -S, --suffix=SUF  use suffix SUF on compressed files\n"
    "  -t, --test        test compressed file integrity\n"
    "  -v, --verbose     verbose mode\n"
    "  -T, --threads=N   compress on N threads (default: all cores; 1 streams\n"
    "                    through a single encoder); with -d, also decode one\n"
    "                    gzip member on N threads (default 1)\n"
    "      --format=FMT  gzip (default), zlib, raw (deflate) or bzip2\n"
    "      --bzip2       same as --format=bzip2 (-1..-9 pick 100k..900k blocks,\n"
    "                    default -9); .bz2 files are recognised when decompressing\n"
    "  -1, --fast        compress faster\n"
    "  -9, --best        compress better (default -6)\n"
    "      --help        display this help and exit\n"
    "      --version     display version information and exit\n"
    "\n"
    "Other commands:\n"
    "  qomz checksum [FILE]...  print Adler-32, CRC-32 and bzip2 CRC-32 of each FILE\n"
    "  qomz bench [--help]      compare every codec of the library with its peers\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning.\n";

struct Options {
    bool toStdout = false, decompress = false, force = false, keep = false, list = false;
    bool test = false, quiet = false;
    int verbose = 0;
    int nameMode = -1;  // -1 default, 0 -n, 1 -N
    int level = 6;
    bool levelGiven = false;
    int threads = 0;
    int gzipThreads = 1;  // for decoding a gzip member: -T's count only
    Format format = Format::Gzip;
    bool formatGiven = false;
    std::string suffix;
    std::vector<std::string> files;
};

int gExit = 0;
void setError() { gExit = 1; }
void setWarning() {
    if (gExit == 0) gExit = 2;
}

void complain(const Options& o, const std::string& msg) {
    (void)o;
    std::fprintf(stderr, "qomz: %s\n", msg.c_str());
}

void warn(const Options& o, const std::string& msg) {
    if (!o.quiet) std::fprintf(stderr, "qomz: %s\n", msg.c_str());
    setWarning();
}

bool parseInt(const char* s, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < 0 || v > 4096) return false;
    *out = int(v);
    return true;
}

bool setFormat(Options& o, const std::string& f) {
    if (f == "gzip" || f == "gz") o.format = Format::Gzip;
    else if (f == "zlib") o.format = Format::Zlib;
    else if (f == "raw" || f == "deflate") o.format = Format::Raw;
    else if (f == "bzip2" || f == "bz2") o.format = Format::Bzip2;
    else return false;
    o.formatGiven = true;
    return true;
}

// Returns -1 to continue, else an exit code.
int parseArgs(int argc, char** argv, Options& o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        if (a[1] == '-') {
            std::string name = a.substr(2), value;
            size_t eq = name.find('=');
            bool hasValue = eq != std::string::npos;
            if (hasValue) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            auto needValue = [&]() -> bool {
                if (hasValue) return true;
                if (i + 1 >= argc) return false;
                value = argv[++i];
                return true;
            };
            if (name == "help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (name == "version") {
                const LibraryVersion* v = qomdcGetLibVersion();
                std::printf("qomz 1.0 (library %s %s, built %s)\n", v->libraryName, v->versionText,
                            v->buildDate);
                return 0;
            } else if (name == "stdout" || name == "to-stdout") o.toStdout = true;
            else if (name == "decompress" || name == "uncompress") o.decompress = true;
            else if (name == "force") o.force = true;
            else if (name == "keep") o.keep = true;
            else if (name == "list") o.list = true;
            else if (name == "no-name") o.nameMode = 0;
            else if (name == "name") o.nameMode = 1;
            else if (name == "quiet" || name == "silent") o.quiet = true;
            else if (name == "test") o.test = true;
            else if (name == "verbose") ++o.verbose;
            else if (name == "fast") o.level = 1, o.levelGiven = true;
            else if (name == "best") o.level = 9, o.levelGiven = true;
            else if (name == "bzip2") setFormat(o, "bzip2");
            else if (name == "suffix") {
                if (!needValue()) return complain(o, "option --suffix needs a value"), 1;
                o.suffix = value;
            } else if (name == "threads" || name == "processes") {
                if (!needValue() || !parseInt(value.c_str(), &o.threads))
                    return complain(o, "option --threads needs a number"), 1;
            } else if (name == "format") {
                if (!needValue() || !setFormat(o, value))
                    return complain(o, "unknown format '" + value + "' (gzip, zlib or raw)"), 1;
            } else {
                complain(o, "unrecognized option '" + a + "'");
                std::fputs("Try 'qomz --help' for more information.\n", stderr);
                return 1;
            }
            continue;
        }
        for (size_t j = 1; j < a.size(); ++j) {
            char c = a[j];
            auto value = [&](std::string* out) -> bool {
                if (j + 1 < a.size()) {
                    *out = a.substr(j + 1);
                } else if (i + 1 < argc) {
                    *out = argv[++i];
                } else {
                    return false;
                }
                j = a.size();
                return true;
            };
            std::string v;
            switch (c) {
            case 'c': o.toStdout = true; break;
            case 'd': o.decompress = true; break;
            case 'f': o.force = true; break;
            case 'k': o.keep = true; break;
            case 'l': o.list = true; break;
            case 'n': o.nameMode = 0; break;
            case 'N': o.nameMode = 1; break;
            case 'q': o.quiet = true; break;
            case 't': o.test = true; break;
            case 'v': ++o.verbose; break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            case 'S':
                if (!value(&o.suffix)) return complain(o, "option -S needs a suffix"), 1;
                break;
            case 'T':
            case 'p':
                if (!value(&v) || !parseInt(v.c_str(), &o.threads))
                    return complain(o, "option -T needs a number"), 1;
                break;
            default:
                if (c >= '1' && c <= '9') {
                    o.level = c - '0';
                    o.levelGiven = true;
                    break;
                }
                complain(o, std::string("invalid option -- '") + c + "'");
                std::fputs("Try 'qomz --help' for more information.\n", stderr);
                return 1;
            }
        }
    }
    // One gzip member is decoded on threads only when -T asks for it: on a
    // loaded machine one thread of libqomdc's decoder is still faster.
    o.gzipThreads = o.threads == 0 ? 1 : o.threads;
    if (o.threads == 0) {
        unsigned hc = std::thread::hardware_concurrency();
        o.threads = hc ? int(hc) : 1;
    }
    if (o.suffix.empty())
        o.suffix = o.format == Format::Gzip    ? ".gz"
                   : o.format == Format::Zlib  ? ".zz"
                   : o.format == Format::Bzip2 ? ".bz2"
                                               : ".deflate";
    if (o.test || o.list) o.decompress = true;
    return -1;
}

bool endsWith(const std::string& s, const std::string& suf) {
    return s.size() > suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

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

// Name of the decompressed file for a compressed name, or "" if unknown.
std::string stripSuffix(const Options& o, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> known = {{o.suffix, ""}};
    if (o.format == Format::Gzip)
        known.insert(known.end(), {{".gz", ""}, {".z", ""}, {"-gz", ""}, {".tgz", ".tar"}, {".taz", ".tar"}});
    if (o.format == Format::Zlib) known.push_back({".zz", ""});
    // bzip2 files are recognised by content, so their names are too.
    known.insert(known.end(), {{".bz2", ""}, {".bz", ""}, {".tbz2", ".tar"}, {".tbz", ".tar"}});
    for (auto& [suf, repl] : known) {
        if (!suf.empty() && endsWith(name, suf)) return name.substr(0, name.size() - suf.size()) + repl;
    }
    return "";
}

struct Meter {
    uint64_t in = 0, out = 0;
};

double ratioPercent(uint64_t big, uint64_t small) {
    if (big == 0) return 0.0;
    return 100.0 * (double(big) - double(small)) / double(big);
}

void setupProgress(const Options& o, Progress& p, const std::string& name, uint64_t total) {
    p.name = name;
    p.total = total;
    p.enabled = !o.quiet && isatty(2);
}

// ---- compression ---------------------------------------------------------

void compressOne(const Options& o, const std::string& file) {
    bool fromStdin = file == "-";
    int inFd = 0;
    struct stat st{};
    if (!fromStdin) {
        if (::lstat(file.c_str(), &st) != 0) {
            complain(o, file + ": " + std::strerror(errno));
            return setError();
        }
        if (S_ISDIR(st.st_mode)) return warn(o, file + " is a directory -- ignored");
        if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && o.force))
            return warn(o, file + " is not a directory or a regular file - ignored");
        if (!o.toStdout && endsWith(file, o.suffix))
            return warn(o, file + " already has " + o.suffix + " suffix -- unchanged");
        inFd = ::open(file.c_str(), O_RDONLY);
        if (inFd < 0 || ::fstat(inFd, &st) != 0) {
            complain(o, file + ": " + std::strerror(errno));
            if (inFd >= 0) ::close(inFd);
            return setError();
        }
    }
    bool toStdout = o.toStdout || fromStdin;
    if (toStdout && isatty(1) && !o.force) {
        complain(o, "compressed data not written to a terminal. Use -f to force compression.");
        std::fputs("For help, type: qomz -h\n", stderr);
        if (!fromStdin) ::close(inFd);
        return setError();
    }
    std::string outName = file + o.suffix;
    OutputFile out;
    std::string why;
    if (!toStdout && !out.open(outName, o.force, &why)) {
        ::close(inFd);
        return warn(o, why);
    }
    CompressJob job;
    job.format = o.format;
    job.level = o.level;
    job.threads = o.threads;
    job.levelGiven = o.levelGiven;
    if (!fromStdin && o.nameMode != 0) {
        job.header.name = baseName(file);
        job.header.mtime = uint32_t(st.st_mtime);
    }
    Progress prog;
    setupProgress(o, prog, fromStdin ? "stdin" : file, fromStdin ? 0 : uint64_t(st.st_size));
    Input in(inFd);
    uint64_t inBytes = 0, outBytes = 0;
    bool ok = compressStream(in, toStdout ? 1 : out.fd(), job, &prog, &inBytes, &outBytes, &why);
    prog.finish();
    if (!fromStdin) ::close(inFd);
    if (!ok) {
        complain(o, (fromStdin ? std::string("stdin") : file) + ": " + why);
        return setError();
    }
    if (!toStdout) {
        copyMetadata(st, out.fd());
        if (!out.commit(&why)) {
            complain(o, why);
            return setError();
        }
        if (!o.keep && ::unlink(file.c_str()) != 0) warn(o, file + ": " + std::strerror(errno));
    }
    if (o.verbose)
        std::fprintf(stderr, "%s:\t%5.1f%%%s\n", fromStdin ? "stdin" : file.c_str(),
                     ratioPercent(inBytes, outBytes),
                     toStdout ? "" : (" -- replaced with " + outName).c_str());
}

// ---- decompression, test, list -------------------------------------------

// Compressed input is read in small pieces: the copy out of the page cache
// lands in the L1 cache, where the decoder reads it, and few fresh pages are
// touched (on the corpus files, 32 KiB reads ran 3-7% faster than 256 KiB).
constexpr size_t kCompressedReadSize = 32 << 10;

void listOne(const Options& o, const std::string& file, bool& headerShown, Meter& sum) {
    int fd = file == "-" ? 0 : ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        complain(o, file + ": " + std::strerror(errno));
        return setError();
    }
    Input in(fd, kCompressedReadSize);
    DecompressResult r;
    std::string why;
    // Listing decodes the data: sizes are exact even for multi-member files
    // and files over 4 GiB, where the trailer's ISIZE is only the size mod 2^32.
    bool ok = decompressStream(in, -1, o.format, o.formatGiven, o.threads, o.gzipThreads, nullptr, &r, &why);
    if (fd != 0) ::close(fd);
    if (!ok) {
        complain(o, file + ": " + why);
        return setError();
    }
    if (!headerShown) {
        std::printf("         compressed        uncompressed  ratio uncompressed_name\n");
        headerShown = true;
    }
    std::string name = file == "-" ? "stdout" : stripSuffix(o, file);
    if (name.empty()) name = file;
    std::printf("%19llu %19llu %5.1f%% %s\n", (unsigned long long)r.inBytes,
                (unsigned long long)r.outBytes, ratioPercent(r.outBytes, r.inBytes), name.c_str());
    sum.in += r.inBytes;
    sum.out += r.outBytes;
}

void decompressOne(const Options& o, const std::string& file) {
    bool fromStdin = file == "-";
    int inFd = 0;
    struct stat st{};
    std::string outName;
    if (!fromStdin) {
        if (::lstat(file.c_str(), &st) != 0) {
            complain(o, file + ": " + std::strerror(errno));
            return setError();
        }
        if (S_ISDIR(st.st_mode)) return warn(o, file + " is a directory -- ignored");
        if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && o.force))
            return warn(o, file + " is not a directory or a regular file - ignored");
        if (!o.toStdout && !o.test) {
            outName = stripSuffix(o, file);
            if (outName.empty()) return warn(o, file + ": unknown suffix -- ignored");
        }
        inFd = ::open(file.c_str(), O_RDONLY);
        if (inFd < 0 || ::fstat(inFd, &st) != 0) {
            complain(o, file + ": " + std::strerror(errno));
            if (inFd >= 0) ::close(inFd);
            return setError();
        }
    }
    std::string label = fromStdin ? "stdin" : file;
    bool toStdout = o.toStdout || fromStdin;
    Input in(inFd, kCompressedReadSize);
    // With -N, the name stored in the header replaces the derived one, as a
    // plain name in the same directory.
    if (!o.test && !toStdout && o.nameMode == 1 && !o.formatGiven) {
        if (in.fill(64 * 1024) && in.avail() >= 10 && in.data()[0] == 0x1f && in.data()[1] == 0x8b) {
            GzipHeaderInfo info;
            size_t used = 0;
            std::string bad;
            if (parseGzipHeader(in.data(), in.avail(), &used, &info, &bad) == ParseResult::Ok &&
                !info.name.empty()) {
                if (safeStoredName(info.name)) outName = dirName(file) + info.name;
                else warn(o, file + ": stored name '" + info.name + "' is not a plain file name -- ignored");
            }
        }
    }
    OutputFile out;
    std::string why;
    if (!o.test && !toStdout && !out.open(outName, o.force, &why)) {
        if (inFd) ::close(inFd);
        return warn(o, why);
    }
    int outFd = o.test ? -1 : toStdout ? 1 : out.fd();
    Progress prog;
    setupProgress(o, prog, label, fromStdin ? 0 : uint64_t(st.st_size));
    DecompressResult r;
    bool ok = decompressStream(in, outFd, o.format, o.formatGiven, o.threads, o.gzipThreads, &prog, &r, &why);
    prog.finish();
    if (inFd) ::close(inFd);
    if (!ok) {
        complain(o, label + ": " + why);
        return setError();  // OutputFile removes the partial output
    }
    if (r.warning) warn(o, label + ": " + r.warningText);
    if (!o.test && !toStdout) {
        copyMetadata(st, out.fd());
        if (o.nameMode == 1 && r.format == Format::Gzip && r.firstHeader.mtime != 0) {
            struct timespec times[2];
            times[0] = st.st_atim;
            times[1].tv_sec = time_t(r.firstHeader.mtime);
            times[1].tv_nsec = 0;
            ::futimens(out.fd(), times);
        }
        if (!out.commit(&why)) {
            complain(o, why);
            return setError();
        }
        if (!o.keep && ::unlink(file.c_str()) != 0) warn(o, file + ": " + std::strerror(errno));
    }
    if (o.test && o.verbose) std::fprintf(stderr, "%s:\t OK\n", label.c_str());
    else if (o.verbose)
        std::fprintf(stderr, "%s:\t%5.1f%%%s\n", label.c_str(), ratioPercent(r.outBytes, r.inBytes),
                     toStdout ? "" : (" -- replaced with " + outName).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "checksum") == 0) return checksumCommand(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "bench") == 0) return benchCommand(argc - 2, argv + 2);
    Options o;
    int rc = parseArgs(argc, argv, o);
    if (rc >= 0) return rc;
    if (o.files.empty()) o.files.push_back("-");
    if (o.list) {
        bool headerShown = false;
        Meter sum;
        for (auto& f : o.files) listOne(o, f, headerShown, sum);
        if (o.files.size() > 1 && headerShown)
            std::printf("%19llu %19llu %5.1f%% (totals)\n", (unsigned long long)sum.in,
                        (unsigned long long)sum.out, ratioPercent(sum.out, sum.in));
        return gExit;
    }
    for (auto& f : o.files) {
        if (o.decompress) decompressOne(o, f);
        else compressOne(o, f);
    }
    return gExit;
}
