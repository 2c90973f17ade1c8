// Option parsing: short options grouped or with their values attached (-9c,
// -S.z), long options by any unambiguous prefix (--dec), "--" ending them.
#include "options.hpp"

#include <qomdc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "names.hpp"
#include "report.hpp"

namespace qomz {
namespace {

// gzip refuses longer suffixes (MAX_SUFFIX), and an empty one, which would
// make a file's compressed name its own name.
constexpr size_t kMaxSuffix = 30;

// Passed to printf as the format, with the program name for its single %s, so a literal percent
// sign added to the text must be doubled.
constexpr const char* kUsage =
    "Usage: %s [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs (by default, compress in place into FILE.gz).\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -c, --stdout      write on standard output, keep original files\n"
    "  -d, --decompress  decompress\n"
    "  -f, --force       overwrite output files; compress links, files with\n"
    "                    several links and to terminals; with -c -d, copy\n"
    "                    data that is not compressed through unchanged\n"
    "  -h, --help        display this help and exit\n"
    "  -k, --keep        keep (don't delete) input files\n"
    "  -l, --list        list compressed file contents\n"
    "  -L, --license     display the license and exit\n"
    "  -n, --no-name     do not save or restore the original name and timestamp\n"
    "  -N, --name        save or restore the original name and timestamp\n"
    "  -q, --quiet       suppress all warnings and the progress display\n"
    "  -r, --recursive   operate recursively on directories\n"
    "  -S, --suffix=SUF  use suffix SUF on compressed files\n"
    "  -t, --test        test compressed file integrity\n"
    "  -v, --verbose     verbose mode\n"
    "  -V, --version     display version information and exit\n"
    "  -T, --threads=N   compress on N threads (default: all cores; 1 streams\n"
    "                    through a single encoder); with -d, also decode one\n"
    "                    gzip member on N threads (default 1)\n"
    "      --format=FMT  gzip (default), zlib, raw (deflate) or bzip2\n"
    "      --bzip2       same as --format=bzip2 (-1..-9 pick 100k..900k blocks,\n"
    "                    default -9); .bz2 files are recognised when decompressing\n"
    "  -1, --fast        compress faster\n"
    "  -9, --best        compress better (default -6); -10..-12 smaller still,\n"
    "                    slowly (gzip, zlib and raw formats)\n"
    "      --engine=library  the library's own match finder (levels 1..9), as\n"
    "                    qomz coded before levels 10..12; --engine=levels, the default\n"
    "\n"
    "Run as unqomz (or any name starting with un or gun) it decompresses; as\n"
    "qomzcat (any name ending in cat) it decompresses to standard output.\n"
    "The GZIP environment variable may hold -1..-9, --fast, --best, -n, -N, -q,\n"
    "-v and --rsyncable (accepted, no effect); it is deprecated, as in gzip.\n"
    "\n"
    "Other commands:\n"
    "  qomz checksum [FILE]...  print Adler-32, CRC-32 and bzip2 CRC-32 of each FILE\n"
    "  qomz bench [--help]      compare every codec of the library with its peers\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning.\n";

// Short and long spellings are both reduced to these ids, so apply handles an option once however
// it was written. --fast, --best and the digits share Level and differ in the level passed beside
// it.
enum class Opt {
    Stdout,
    Decompress,
    Force,
    Help,
    Keep,
    List,
    License,
    NoName,
    Name,
    Quiet,
    Recursive,
    Suffix,
    Test,
    Verbose,
    Version,
    Level,
    Threads,
    Format,
    Bzip2,
    Rsyncable,
    Engine
};

struct LongOpt {
    const char* name;
    Opt id;
    bool takesValue;
    int level;  // for --fast and --best
};

// Order does not decide between abbreviations: parseWord scans on after a prefix match and refuses
// a prefix that fits different options. "--no" can only be no-name, while "--n" also fits name and
// is ambiguous.
constexpr LongOpt kLongOpts[] = {
    {"stdout", Opt::Stdout, false, 0},
    {"to-stdout", Opt::Stdout, false, 0},
    {"decompress", Opt::Decompress, false, 0},
    {"uncompress", Opt::Decompress, false, 0},
    {"force", Opt::Force, false, 0},
    {"help", Opt::Help, false, 0},
    {"keep", Opt::Keep, false, 0},
    {"list", Opt::List, false, 0},
    {"license", Opt::License, false, 0},
    {"no-name", Opt::NoName, false, 0},
    {"name", Opt::Name, false, 0},
    {"quiet", Opt::Quiet, false, 0},
    {"silent", Opt::Quiet, false, 0},
    {"recursive", Opt::Recursive, false, 0},
    {"suffix", Opt::Suffix, true, 0},
    {"test", Opt::Test, false, 0},
    {"verbose", Opt::Verbose, false, 0},
    {"version", Opt::Version, false, 0},
    {"fast", Opt::Level, false, 1},
    {"best", Opt::Level, false, 9},
    {"threads", Opt::Threads, true, 0},
    {"processes", Opt::Threads, true, 0},
    {"format", Opt::Format, true, 0},
    {"bzip2", Opt::Bzip2, false, 0},
    {"engine", Opt::Engine, true, 0},
    // Only in GZIP, where gzip users may have set it for every run.
    {"rsyncable", Opt::Rsyncable, false, 0},
};

// The options gzip 1.12 takes from its GZIP variable.
bool validInEnvironment(Opt id) {
    return id == Opt::Level || id == Opt::NoName || id == Opt::Name || id == Opt::Quiet ||
           id == Opt::Verbose || id == Opt::Rsyncable;
}

// Accepts 0 to 4096 and writes *out only on success. 0 is a valid value here and is turned into
// the number of cores at the end of parseOptions.
bool parseThreads(const std::string& s, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    // errno catches values too large for long, end == s.c_str() catches text without digits,
    // including an empty value, and *end catches trailing characters as in "4x".
    if (errno || end == s.c_str() || *end || v < 0 || v > 4096) return false;
    *out = int(v);
    return true;
}

// On an unknown name it returns false before formatGiven is set, leaving the options as they were.
bool setFormat(Options& o, const std::string& f) {
    if (f == "gzip" || f == "gz")
        o.format = Format::Gzip;
    else if (f == "zlib")
        o.format = Format::Zlib;
    else if (f == "raw" || f == "deflate")
        o.format = Format::Raw;
    else if (f == "bzip2" || f == "bz2")
        o.format = Format::Bzip2;
    else
        return false;
    o.formatGiven = true;
    return true;
}

// The 1 returned is an exit status: it passes up through badOption, apply and parseWord, and
// parseOptions stops at the first result that is not negative.
int tryHelp() {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", programName().c_str());
    setError();
    return 1;
}

int badOption(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), msg.c_str());
    return tryHelp();
}

void printVersion() {
    const LibraryVersion* v = qomdcGetLibVersion();
    std::printf("qomz 1.0 (library %s %s, built %s)\n", v->libraryName, v->versionText, v->buildDate);
}

// Returns -1 to go on, else an exit status.
int apply(Options& o, Opt id, const std::string& value, int level) {
    // Options take effect one at a time in the order read, so for settings that are assigned, such
    // as level, suffix, format and name mode, the last one wins. The boolean switches set to true
    // here have no option that turns them off again, apart from quiet, which -v clears.
    switch (id) {
        case Opt::Stdout: o.toStdout = true; break;
        case Opt::Decompress: o.decompress = true; break;
        case Opt::Force: o.force = true; break;
        case Opt::Keep: o.keep = true; break;
        case Opt::List: o.list = true; break;
        case Opt::NoName: o.nameMode = 0; break;
        case Opt::Name: o.nameMode = 1; break;
        // As in gzip, the later of -q and -v wins.
        case Opt::Quiet: o.quiet = true, o.verbose = 0; break;
        // Counts repeats, so "-vv" adds 2, while a -q in between starts the count again from 0.
        case Opt::Verbose: ++o.verbose, o.quiet = false; break;
        case Opt::Recursive: o.recursive = true; break;
        case Opt::Test: o.test = true; break;
        case Opt::Suffix: o.suffix = value, o.suffixGiven = true; break;
        case Opt::Level: o.level = level, o.levelGiven = true; break;
        case Opt::Bzip2: setFormat(o, "bzip2"); break;
        case Opt::Rsyncable: break;
        case Opt::Engine:
            if (value != "library" && value != "levels")
                return badOption("option --engine needs 'library' or 'levels'");
            o.libraryEngine = value == "library";
            break;
        // A 0 is stored as it is, because parseOptions still has to tell it from an explicit count
        // when it sets gzipThreads.
        case Opt::Threads:
            if (!parseThreads(value, &o.threads))
                return badOption("invalid number of threads '" + value + "'");
            break;
        case Opt::Format:
            if (!setFormat(o, value))
                return badOption("unknown format '" + value + "' (gzip, zlib, raw or bzip2)");
            break;
        // Help, version and license return 0 at once, so the words after them are not parsed, and
        // a mistake there goes unreported.
        case Opt::Help: std::printf(kUsage, programName().c_str()); return 0;
        case Opt::Version: printVersion(); return 0;
        case Opt::License:
            printVersion();
            std::printf(
                "This build carries no license text of its own: the terms are those of the\n"
                "qomdc project it was built from.\n");
            return 0;
    }
    return -1;
}

// One word of the command line or of GZIP (fromEnv) that starts with '-'.
// `next` yields the following word for an option's value.
template <class Next>
int parseWord(Options& o, const std::string& a, bool fromEnv, Next next) {
    auto notInEnv = [&](const std::string& shown) {
        return badOption(shown + ": option not valid in GZIP environment variable");
    };
    // Reading a[1] relies on both callers: they pass on words of at least two characters and
    // handle a bare "--" themselves.
    if (a[1] == '-') {
        std::string name = a.substr(2), value;
        // Split at the first '=', so "--suffix=.a=b" has the value ".a=b". hasValue is kept apart
        // from the text because "--suffix=" does give a value, an empty one: the next word is then
        // not taken, and parseOptions refuses the empty suffix.
        size_t eq = name.find('=');
        bool hasValue = eq != std::string::npos;
        if (hasValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const LongOpt* found = nullptr;
        int matches = 0;
        for (const LongOpt& l : kLongOpts) {
            // Skipped on the command line, so "--rsyncable" is unrecognized there and "--r" means
            // --recursive. In GZIP "--r" fits both and is ambiguous, since matching looks at the
            // whole table before asking what the environment allows.
            if (l.id == Opt::Rsyncable && !fromEnv) continue;
            // An exact name ends the search and discards the prefix matches counted so far, so an
            // option stays usable even if its name is also the beginning of another one.
            if (name == l.name) {
                found = &l;
                matches = 1;
                break;
            }
            // The empty name, from a word like "--=x", must be kept out, as strncmp over zero
            // characters would match each entry. For "--f", force counts 1, fast 2 and format 3,
            // so the word is refused as ambiguous.
            if (!name.empty() && std::strncmp(l.name, name.c_str(), name.size()) == 0) {
                // Two spellings of one option are not an ambiguity.
                if (!found || found->id != l.id || found->level != l.level) ++matches;
                if (!found) found = &l;
            }
        }
        if (!found) return badOption("unrecognized option '" + a + "'");
        if (matches > 1) return badOption("option '" + a + "' is ambiguous");
        // Later messages show the full name, so "--rec" in GZIP is reported as "--recursive".
        std::string full = std::string("--") + found->name;
        // Comes before the value is fetched, so an option refused in GZIP does not take the
        // following word with it.
        if (fromEnv && !validInEnvironment(found->id)) return notInEnv(full);
        // next runs only when no "=value" was attached, and it moves the caller's index past the
        // word it takes. That word is used as it stands, even if it starts with '-': "--suffix -x"
        // sets the suffix "-x".
        if (found->takesValue && !hasValue && !next(&value))
            return badOption("option '" + full + "' requires an argument");
        if (!found->takesValue && hasValue)
            return badOption("option '" + full + "' doesn't allow an argument");
        return apply(o, found->id, value, found->level);
    }
    // Each letter is applied before the next one is read: "-9c" sets level 9, then standard
    // output. Letters before an invalid one have therefore already taken effect when the error is
    // returned.
    for (size_t j = 1; j < a.size(); ++j) {
        char c = a[j];
        Opt id;
        int level = 0;
        bool takesValue = false;
        switch (c) {
            case 'c': id = Opt::Stdout; break;
            case 'd': id = Opt::Decompress; break;
            case 'f': id = Opt::Force; break;
            case 'h': id = Opt::Help; break;
            case 'k': id = Opt::Keep; break;
            case 'l': id = Opt::List; break;
            case 'L': id = Opt::License; break;
            case 'n': id = Opt::NoName; break;
            case 'N': id = Opt::Name; break;
            case 'q': id = Opt::Quiet; break;
            case 'r': id = Opt::Recursive; break;
            case 't': id = Opt::Test; break;
            case 'v': id = Opt::Verbose; break;
            case 'V': id = Opt::Version; break;
            case 'S': id = Opt::Suffix, takesValue = true; break;
            case 'T':
            case 'p': id = Opt::Threads, takesValue = true; break;
            default:
                // 0 is not a level of its own, so "-0" is an invalid option; the digit counts only
                // after a 1.
                if (c < '1' || c > '9') return badOption(std::string("invalid option -- '") + c + "'");
                // In "-12" the 1 sees a 2 after it, j steps over that digit and the level is 12.
                // In "-19" the 9 is outside 0..2, so levels 1 and 9 are applied in turn and 9
                // remains. "-11" is level 11, not -1 given twice.
                id = Opt::Level, level = c - '0';
                // -10, -11, -12
                if (c == '1' && j + 1 < a.size() && a[j + 1] >= '0' && a[j + 1] <= '2')
                    level = 10 + (a[++j] - '0');
        }
        if (fromEnv && !validInEnvironment(id)) return notInEnv(std::string("-") + c);
        std::string value;
        // The rest of the word is the value, whatever it holds: "-Sc" sets the suffix "c" and does
        // not select -c, and "-T4c" fails as a thread count. Only when nothing follows the letter
        // is the next word taken. Setting j to the size ends the loop, so value characters are not
        // read as options.
        if (takesValue) {
            if (j + 1 < a.size())
                value = a.substr(j + 1);
            else if (!next(&value))
                return badOption(std::string("option requires an argument -- '") + c + "'");
            j = a.size();
        }
        int rc = apply(o, id, value, level);
        if (rc >= 0) return rc;
    }
    return -1;
}

// Splits at blanks, tabs and newlines without any quoting, so a word cannot contain a space. env
// must not be null, which parseOptions checks. A variable holding only white space gives no words,
// hence no warning either.
int parseEnvironment(const char* env, Options& o) {
    std::vector<std::string> words;
    std::string w;
    for (const char* p = env;; ++p) {
        // The terminating zero is treated as a separator, so the last word is stored before the
        // loop ends.
        if (*p == 0 || *p == ' ' || *p == '\t' || *p == '\n') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == 0) break;
        } else {
            w += *p;
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& a = words[i];
        if (a == "--") return badOption("--: option not valid in GZIP environment variable");
        // Stricter than the command line: a file name or a lone "-" here is an error, so the
        // variable cannot add to the list of files.
        if (a.size() < 2 || a[0] != '-') return badOption(a + ": non-option in GZIP environment variable");
        int rc = parseWord(o, a, true, [&](std::string* out) {
            if (i + 1 >= words.size()) return false;
            *out = words[++i];
            return true;
        });
        if (rc >= 0) return rc;
    }
    // Only the variable's own -q silences this, as in gzip.
    if (!words.empty() && !o.quiet)
        std::fprintf(stderr, "%s: warning: GZIP environment variable is deprecated; use an alias or script\n",
                     programName().c_str());
    return -1;
}

}  // namespace

// Returns -1 to go on, else the exit status to end with. Settings are layered: the program name
// first, then GZIP, then the command line. Defaults and checks that depend on several options wait
// until all the words have been read.
int parseOptions(int argc, char** argv, const char* gzipEnv, Options& o) {
    ProgramMode mode = programMode(programName());
    // No option sets decompress or toStdout back to false, so a program run under such a name
    // cannot be told to compress.
    if (mode != ProgramMode::Compress) o.decompress = true;
    if (mode == ProgramMode::Cat) o.toStdout = true;
    // Read before the command line so that the latter overrides it: with GZIP=-9, "qomz -1" uses
    // level 1. It also means that a -q among the arguments comes too late to silence the
    // deprecation warning.
    if (gzipEnv) {
        int rc = parseEnvironment(gzipEnv, o);
        if (rc >= 0) return rc;
    }
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Files and options may be mixed, as in "a -d b", where -d applies to both. A lone "-" is
        // kept as a file name, and after "--" so is a word like "-d". The empty test comes before
        // a[0] is examined.
        if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        // The callback advances the loop's own i, so a word used as a value is not read again as
        // an option or a file.
        int rc = parseWord(o, a, false, [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        });
        if (rc >= 0) return rc;
    }
    // suffixGiven separates -S with an empty value, which is an error, from no -S at all, which
    // gets the format's default below. Only the last -S is checked, since earlier ones were
    // overwritten.
    if (o.suffixGiven && (o.suffix.empty() || o.suffix.size() > kMaxSuffix)) {
        complain("invalid suffix '" + o.suffix + "'");
        return 1;
    }
    // One gzip member is decoded on threads only when -T asks for it: on a
    // loaded machine one thread of libqomdc's decoder is still faster.
    o.gzipThreads = o.threads == 0 ? 1 : o.threads;
    // Must follow the gzipThreads assignment, which needs to see the 0. With -T0, gzipThreads is 1
    // and threads becomes the number of cores; with -T4 both are 4.
    if (o.threads == 0) {
        unsigned hc = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the number is unknown, and one thread is used
        // then.
        o.threads = hc ? int(hc) : 1;
    }
    // Chosen only now because --format may come anywhere among the words. An explicit suffix is
    // kept whatever the format: "-S .x --bzip2" still writes ".x".
    if (o.suffix.empty())
        o.suffix = o.format == Format::Gzip    ? ".gz"
                   : o.format == Format::Zlib  ? ".zz"
                   : o.format == Format::Bzip2 ? ".bz2"
                                               : ".deflate";
    // Testing and listing both read compressed input, so they imply decompression even without -d.
    if (o.test || o.list) o.decompress = true;
    // Checked at the end because level and engine may come in either order, or the level from
    // GZIP: "-12 --engine=library" and "--engine=library -12" are both refused. The bzip2 format
    // is exempt.
    if (o.libraryEngine && o.level > 9 && o.format != Format::Bzip2) {
        complain("the library's engine has levels 1..9 only");
        return 1;
    }
    return -1;
}

}  // namespace qomz
