// qomz's command line against GNU gzip's: each case runs the same shell
// command once with gzip and once with qomz, in two copies of one fixture,
// and the exit status, the files left behind and (where the case says so)
// standard output and the messages must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

#ifndef QOMZ_PATH
#define QOMZ_PATH "qomz"
#endif

namespace {

namespace fs = std::filesystem;
using qomdc_test::readFile;

std::string slurp(const fs::path& p) {
    std::vector<uint8_t> b = readFile(p);
    return std::string(b.begin(), b.end());
}

std::string baseDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qomz-cli-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) return std::string("/tmp");
        std::string s = d;
        // Cases run as an unprivileged user where the tests run as root.
        ::chmod(s.c_str(), 0755);
        // Removed when the tests end; the name is kept in a plain array,
        // which outlives the string at exit.
        static char made[sizeof tmpl];
        std::memcpy(made, d, sizeof tmpl);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made, ec);
        });
        return s;
    }();
    return dir;
}

// The programs a command names: $Z the compressor, $UNZ and $ZCAT the
// program under its gunzip and zcat names, $OTHER a prefix that runs a
// command as an unprivileged user (empty when the tests are not root).
struct Tool {
    std::string z, unz, zcat;
};

Tool gzipTool() { return {"/usr/bin/gzip", "/usr/bin/gunzip", "/usr/bin/zcat"}; }

// $Z is a copy beside the cases, which the unprivileged user can run even
// where the build tree is closed to others; the two links are the build's.
Tool qomzTool() {
    static const std::string copy = [] {
        std::string to = baseDir() + "/qomz";
        std::error_code ec;
        fs::copy_file(QOMZ_PATH, to, fs::copy_options::overwrite_existing, ec);
        ::chmod(to.c_str(), 0755);
        return ec ? std::string(QOMZ_PATH) : to;
    }();
    std::string dir = fs::path(QOMZ_PATH).parent_path().string();
    return {copy, dir + "/unqomz", dir + "/qomzcat"};
}

std::string otherUser() {
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

struct Outcome {
    int code = -1;
    std::string out, err, files;
};

// Every path under dir with its kind (and a link's target), sorted.
std::string listing(const fs::path& dir) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(dir);
        fs::file_status st = it->symlink_status();
        // Links to the programs themselves differ by side.
        std::string target = fs::is_symlink(st) ? fs::read_symlink(it->path()).string() : "";
        if (!target.empty() && target[0] == '/') target = "(a program)";
        std::string kind = fs::is_symlink(st) ? "link->" + target : fs::is_directory(st) ? "dir" : "file";
        lines.push_back(rel.string() + " " + kind);
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
}

enum StdinKind {
    kNullStdin,
    kTtyStdin
};

// Runs `sh -c command` in dir with the tool's variables, stdin from
// /dev/null or a terminal, GZIP set to env (or unset).
Outcome runIn(const fs::path& dir, const Tool& t, const std::string& command, StdinKind in, const char* env) {
    fs::path outFile = dir.string() + ".out", errFile = dir.string() + ".err";
    int master = -1;
    std::string slave;
    if (in == kTtyStdin) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
        slave = ::ptsname(master);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // so that a timeout stops the whole command
        if (::chdir(dir.c_str()) != 0) _exit(125);
        int i = ::open(in == kTtyStdin ? slave.c_str() : "/dev/null", O_RDWR | O_NOCTTY);
        int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(125);
        ::dup2(i, 0), ::dup2(o, 1), ::dup2(e, 2);
        ::setenv("Z", t.z.c_str(), 1);
        ::setenv("UNZ", t.unz.c_str(), 1);
        ::setenv("ZCAT", t.zcat.c_str(), 1);
        ::setenv("OTHER", otherUser().c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        if (env)
            ::setenv("GZIP", env, 1);
        else
            ::unsetenv("GZIP");
        ::execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    // A program that waits for a terminal's input would wait for ever: it
    // is stopped after a generous minute and the case fails.
    int status = 0;
    bool timedOut = false;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == 6000) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        ::usleep(10000);
    }
    if (master >= 0) ::close(master);
    Outcome r;
    r.code = timedOut ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    r.files = listing(dir);
    return r;
}

// A line that starts with a path to the program ("/x/y/PROG: ...") starts
// with the program's name alone.
std::string withoutProgramPaths(const std::string& s) {
    std::string out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        std::string line = s.substr(start, nl - start);
        const size_t word = line.find_first_of(" :");
        const size_t prog = line.find("/PROG");
        if (prog != std::string::npos && (word == std::string::npos || prog < word)) line.erase(0, prog + 1);
        out += line;
        if (nl < s.size()) out += '\n';
        start = nl + 1;
    }
    return out;
}

// Ratios such as "-12.5%" or "40.0%" become "N%".
std::string withoutRatios(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        if (s[j] == '-') ++j;
        const size_t digits = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j > digits && j + 2 < s.size() && s[j] == '.' &&
            std::isdigit(static_cast<unsigned char>(s[j + 1])) && s[j + 2] == '%') {
            out += "N%";
            i = j + 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Messages compared as sets of lines: the program's name, gzip's `quote',
// the ratios (the compressors differ) and the blank lines gzip puts before
// some messages are left out of the comparison.
std::string normalised(std::string s) {
    for (const char* name : {"unqomz", "qomzcat", "gunzip", "zcat", "gzip", "qomz"})
        for (size_t at; (at = s.find(name)) != std::string::npos;) s.replace(at, std::strlen(name), "PROG");
    std::replace(s.begin(), s.end(), '`', '\'');
    s = withoutProgramPaths(s);
    s = withoutRatios(s);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        std::string line = s.substr(start, nl - start);
        if (!line.empty()) lines.push_back(line);
        start = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (auto& l : lines) joined += l + "\n";
    return joined;
}

enum : unsigned {
    kSameOut = 1,  // standard output byte for byte
    kSameErr = 2,  // the messages, normalised
    kTty = 4,      // standard input is a terminal
};

struct Case {
    const char* name;
    const char* setup;    // shell, run with the real gzip in the case's directory
    const char* command;  // shell, with $Z (or $UNZ, $ZCAT) for the program
    unsigned flags;
    const char* errHas = nullptr;  // without kSameErr: text our messages contain
    const char* env = nullptr;     // the GZIP variable
};

// Fixtures most cases start from: a (text), a.gz (gzip's), p (not compressed).
// a has a fixed time, so that the two copies' a.gz agree byte for byte even
// when a second passes between them (cases copy a.gz through unchanged).
constexpr const char* kBase =
    "printf 'hello\\n' > a; touch -d '2001-02-03 04:05:06' a; gzip -c a > a.gz; printf 'plain text\\n' > p";
constexpr const char* kTree =
    "mkdir -p d/sub/deeper d/empty; printf 'hello\\n' > d/a; cp d/a d/sub/b; cp d/a d/sub/deeper/c;"
    " gzip -c d/a > d/sub/already.gz; cp d/a d/plain.GZ";

const Case kCases[] = {
    // -cdf copies what is not compressed, as zcat -f, zless and zgrep need.
    {"cdf_plain_file", "", "$Z -cdf p", kSameOut | kSameErr},
    {"cdf_plain_stdin", "", "printf 'plain text\\n' | $Z -cdf", kSameOut | kSameErr},
    {"cdf_after_member", "", "(cat a.gz; printf 'more\\n') | $Z -cdf", kSameOut | kSameErr},
    {"cdf_member_then_text_then_member", "", "(cat a.gz p a.gz) | $Z -cdf", kSameOut | kSameErr},
    {"cdf_empty", "", "$Z -cdf < /dev/null", kSameOut | kSameErr},
    {"cdf_lone_magic_byte_after", "", "(cat a.gz; printf '\\037') | $Z -cdf", kSameOut | kSameErr},
    {"cdf_zeros_after", "", "(cat a.gz; printf '\\0\\0') | $Z -cdf | od -c", kSameOut | kSameErr},
    {"cdf_zlib_lookalike_text", "", "printf 'x = 1\\n' | $Z -cdf", kSameOut | kSameErr},
    {"cdf_bzip2_lookalike_text", "", "printf 'BZh9 is text\\n' | $Z -cdf", kSameOut | kSameErr},
    {"cdf_files_mixed", "", "$Z -cdf p a.gz p", kSameOut | kSameErr},
    // Long enough for the decoder's writer thread: the text still follows.
    {"cdf_after_long_member", "seq 1 400000 > big; gzip -c big > big.gz", "cat big.gz p | $Z -cdf | cksum",
     kSameOut | kSameErr},
    {"zcat_f", "", "$ZCAT -f p a.gz", kSameOut | kSameErr},
    {"cd_plain_refused", "", "$Z -cd p", kSameOut | kSameErr},
    {"cd_empty_refused", "", "$Z -cd < /dev/null", kSameOut | kSameErr},
    {"df_plain_in_place_refused", "cp p p.gz", "$Z -df p.gz", kSameOut | kSameErr},
    {"lf_plain_refused", "", "$Z -lf < p", kSameErr},

    // An output that cannot be created is an error; the input stays.
    {"readonly_dir_compress", "mkdir ro; cp a ro/f; chmod 555 ro", "$OTHER $Z ro/f", kSameErr},
    {"readonly_dir_decompress", "mkdir ro; cp a.gz ro/g.gz; chmod 555 ro", "$OTHER $Z -d ro/g.gz", kSameErr},
    {"readonly_dir_keep", "mkdir ro; cp a ro/f; chmod 555 ro", "$OTHER $Z -k ro/f", kSameErr},
    {"no_such_directory", "", "$Z -S /nodir/z a", kSameErr},
    {"output_is_directory", "mkdir x.gz; cp a x", "$Z -f x", kSameErr},
    {"output_exists", "", "$Z a", kSameErr},

    // -d NAME finds NAME.gz and the others gzip tries; suffixes in any case.
    {"d_finds_gz", "cp a.gz b.gz", "$Z -d b && cat b", kSameOut | kSameErr},
    {"d_finds_legacy", "gzip -c a > c.z; gzip -c a > d-z; gzip -c a > e.Z", "$Z -d c d e && cat c d e",
     kSameOut | kSameErr},
    {"dc_finds_gz", "cp a.gz b.gz", "$Z -dc b", kSameOut | kSameErr},
    {"t_finds_gz", "cp a.gz b.gz", "$Z -tv b", kSameOut | kSameErr},
    {"d_missing", "", "$Z -d nothere", kSameErr},
    {"d_missing_with_suffix", "", "$Z -d nothere.gz", kSameErr},
    {"d_finds_S_suffix", "gzip -c a > g.foo", "$Z -d -S .foo g && cat g", kSameOut | kSameErr},
    {"d_S_suffix_missing", "gzip -c a > h.gz.foo", "$Z -d -S .foo h", kSameErr},
    {"d_unknown_suffix", "gzip -c a > g.foo", "$Z -d g.foo", kSameErr},
    {"d_unknown_suffix_quiet", "gzip -c a > g.foo", "$Z -dq g.foo", kSameErr},
    {"d_upper_and_legacy_suffixes",
     "for f in f.GZ f.TGZ x-gz y_z w.Z v.z u.Taz t-Z s.gZ; do gzip -c a > $f; done",
     "$Z -d f.GZ f.TGZ x-gz y_z w.Z v.z u.Taz t-Z s.gZ && cat f f.tar x y w v u.tar t s",
     kSameOut | kSameErr},
    {"d_suffix_alone_is_no_suffix", "mkdir sub; gzip -c a > sub/.gz", "$Z -d sub/.gz", kSameErr},
    {"compress_has_suffix", "printf x > y.TGZ; printf x > z_z", "$Z y.TGZ z_z", kSameErr},
    {"compress_has_suffix_quiet", "printf x > y.gz", "$Z -q y.gz", kSameErr},
    {"compress_has_suffix_forced", "printf x > y.gz", "$Z -f y.gz && gzip -dc y.gz.gz", kSameOut | kSameErr},
    {"compress_name_is_suffix", "printf x > .gz", "$Z .gz && gzip -dc .gz.gz", kSameOut | kSameErr},
    {"d_S_suffix_tail_of_builtin", "cp a.gz x.gz", "$Z -d -S z x.gz && cat x", kSameOut | kSameErr},

    // Links: followed for -c, -dc, -t, -l and with -f; refused in place.
    {"symlink_compress_refused", "ln -s a la", "$Z la", kSameErr},
    {"symlink_decompress_refused", "ln -s a.gz lb.gz", "$Z -d lb.gz", kSameErr},
    {"symlink_c", "ln -s a la", "$Z -c la | gzip -dc", kSameOut | kSameErr},
    {"symlink_dc", "ln -s a.gz lb.gz", "$Z -dc lb.gz", kSameOut | kSameErr},
    {"symlink_t", "ln -s a.gz lb.gz", "$Z -tv lb.gz", kSameOut | kSameErr},
    {"symlink_l", "ln -s a.gz lb.gz", "$Z -l lb.gz > /dev/null", kSameErr},
    {"symlink_forced", "ln -s a la", "$Z -f la && gzip -dc la.gz", kSameOut | kSameErr},
    {"symlink_dangling", "ln -s nowhere dang", "$Z -c dang", kSameErr},
    {"hard_link_one_other", "ln a a2", "$Z a", kSameErr},
    {"hard_link_two_others", "ln a a2; ln a a3", "$Z a", kSameErr},
    {"hard_link_decompress", "ln a.gz a2.gz", "$Z -d a.gz", kSameErr},
    {"hard_link_quiet", "ln a a2", "$Z -q a", kSameErr},
    {"hard_link_c", "ln a a2", "$Z -c a | gzip -dc", kSameOut | kSameErr},
    {"hard_link_forced", "ln a a2", "$Z -f a && gzip -dc a.gz", kSameOut | kSameErr},
    {"set_user_id_refused", "chmod u+s a", "$Z -f a", kSameErr},
    {"set_group_id_refused", "chmod g+s a", "$Z a", kSameErr},
    {"sticky_refused", "chmod +t a", "$Z a", kSameErr},
    {"sticky_forced", "chmod +t a", "$Z -f a && gzip -dc a.gz", kSameOut | kSameErr},
    {"fifo_in_place_ignored", "mkfifo ff", "$Z ff", kSameErr},

    // -r.
    {"recursive_compress", kTree, "$Z -r d", kSameErr},
    {"recursive_compress_verbose", kTree, "$Z -rv d", kSameErr},
    {"recursive_decompress",
     "mkdir -p d/sub; printf 'hello\\n' > d/a; cp d/a d/sub/b; gzip -r d; printf x > d/keep",
     "$Z -dr d && cat d/a d/sub/b", kSameOut | kSameErr},
    {"recursive_decompress_verbose", "mkdir -p d/sub; printf 'hello\\n' > d/a; gzip -r d; cp d/a.gz d/sub/x",
     "$Z -drv d", kSameErr},
    {"recursive_stdout", kTree, "$Z -rc d | gzip -dc | wc -c", kSameOut | kSameErr},
    {"recursive_test", "mkdir -p d/sub; printf 'hello\\n' > d/a; gzip -r d; cp d/a.gz d/sub/plain",
     "$Z -rt d", kSameErr},
    {"recursive_link_inside", "mkdir d; printf 'hello\\n' > d/a; ln -s a d/link", "$Z -r d", kSameErr},
    {"directory_without_r", "mkdir d", "$Z d", kSameErr},
    {"recursive_on_a_file", "", "$Z -r a && gzip -dc a.gz", kSameOut | kSameErr},

    // -V, -L, -h, and write errors on every output.
    {"version", "", "$Z -V | head -c 1 | wc -c", kSameOut | kSameErr},
    {"license", "", "$Z -L | head -c 1 | wc -c", kSameOut | kSameErr},
    {"help_short", "", "$Z -h | grep -c -- --recursive", kSameOut | kSameErr},
    {"help_full", "", "$Z --help > /dev/full", 0, "No space left on device"},
    {"help_short_full", "", "$Z -h > /dev/full", 0, "No space left on device"},
    {"version_full", "", "$Z --version > /dev/full", 0, "No space left on device"},
    {"version_short_full", "", "$Z -V > /dev/full", 0, "No space left on device"},
    {"license_full", "", "$Z -L > /dev/full", 0, "No space left on device"},
    {"list_full", "", "$Z -l a.gz > /dev/full", 0, "No space left on device"},
    {"compress_full", "", "$Z -c a > /dev/full", 0, "write error"},
    {"decompress_full", "", "$Z -dc a.gz > /dev/full", 0, "write error"},
    {"passthrough_full", "", "$Z -cdf p > /dev/full", 0, "No space left on device"},

    // The program's name: qomz's unqomz and qomzcat links against gzip's
    // gunzip and zcat, and links named gunzip and zcat to those.
    {"gunzip_style_name", "cp a.gz b.gz", "$UNZ b.gz && cat b", kSameOut | kSameErr},
    {"gunzip_style_name_stdin", "", "$UNZ < a.gz", kSameOut | kSameErr},
    {"zcat_style_name", "", "$ZCAT a.gz", kSameOut | kSameErr},
    {"linked_as_gunzip", "cp a.gz b.gz", "ln -s \"$UNZ\" gunzip && ./gunzip b.gz && cat b",
     kSameOut | kSameErr},
    {"linked_as_zcat", "", "ln -s \"$ZCAT\" zcat && ./zcat a.gz", kSameOut | kSameErr},
    {"linked_as_zcat_f", "", "ln -s \"$ZCAT\" zcat && ./zcat -f p", kSameOut | kSameErr},

    // Verbose wording, -S.
    {"keep_verbose", "cp a x", "$Z -kv x", kSameErr},
    {"replace_verbose", "cp a x", "$Z -v x", kSameErr},
    {"keep_verbose_decompress", "cp a.gz b.gz", "$Z -dkv b.gz", kSameErr},
    {"replace_verbose_decompress", "cp a.gz b.gz", "$Z -dv b.gz", kSameErr},
    {"empty_suffix", "", "$Z -S '' a", kSameErr},
    {"empty_suffix_decompress", "", "$Z -d -S '' a.gz", kSameErr},
    {"empty_suffix_stdout", "", "$Z -c --suffix= a", kSameOut | kSameErr},
    {"suffix_too_long", "", "$Z -S 1234567890123456789012345678901 a", kSameErr},
    {"suffix_thirty", "", "$Z -S 123456789012345678901234567890 a && ls", kSameOut | kSameErr},

    // MTIME: 1..2^32-1, else 0 with a warning.
    {"mtime_before_1970", "touch -d 1960-01-01 a", "$Z -c a | od -A n -t u4 -j 4 -N 4", kSameOut | kSameErr},
    {"mtime_zero", "touch -d '1970-01-01 00:00:00' a", "$Z -c a | od -A n -t u4 -j 4 -N 4",
     kSameOut | kSameErr},
    {"mtime_one", "touch -d '1970-01-01 00:00:01' a", "$Z -c a | od -A n -t u4 -j 4 -N 4",
     kSameOut | kSameErr},
    {"mtime_last", "touch -d '2106-02-07 06:28:15' a", "$Z -c a | od -A n -t u4 -j 4 -N 4",
     kSameOut | kSameErr},
    {"mtime_after_last", "touch -d '2106-02-07 06:28:16' a", "$Z -c a | od -A n -t u4 -j 4 -N 4",
     kSameOut | kSameErr},
    {"mtime_far_future", "touch -d 2200-01-01 a", "$Z -c a | od -A n -t u4 -j 4 -N 4", kSameOut | kSameErr},
    {"mtime_no_name", "touch -d 1960-01-01 a", "$Z -cn a | od -A n -t u4 -j 4 -N 4", kSameOut | kSameErr},
    {"mtime_quiet", "touch -d 1960-01-01 a", "$Z -cq a | od -A n -t u4 -j 4 -N 4", kSameOut | kSameErr},
    {"mtime_in_place", "touch -d 1960-01-01 a", "$Z a && gzip -dc a.gz", kSameOut | kSameErr},
    {"mtime_stdin_file", "touch -d 1960-01-01 a", "$Z < a | od -A n -t u4 -j 4 -N 4", kSameOut | kSameErr},
    {"mtime_stdin_file_in_range", "touch -d '2001-02-03 04:05:06' a", "$Z < a | od -A n -t u4 -j 4 -N 4",
     kSameOut | kSameErr},

    // One stray byte after the last member is a truncated member; more are
    // trailing garbage; zeros are padding.
    {"trailing_one_byte", "", "(cat a.gz; printf X) | $Z -cd", kSameOut | kSameErr},
    {"trailing_one_magic_byte", "", "(cat a.gz; printf '\\037') | $Z -cd", kSameOut | kSameErr},
    {"trailing_one_zero", "", "(cat a.gz; printf '\\0') | $Z -cd", kSameOut | kSameErr},
    {"trailing_two_bytes", "", "(cat a.gz; printf XY) | $Z -cd", kSameOut | kSameErr},
    {"trailing_one_byte_quiet", "", "(cat a.gz; printf X) | $Z -cdq", kSameOut | kSameErr},
    {"trailing_one_byte_in_place", "cp a.gz b.gz; printf X >> b.gz", "$Z -d b.gz", kSameErr},
    {"trailing_one_byte_test", "cp a.gz b.gz; printf X >> b.gz", "$Z -t b.gz", kSameErr},
    {"one_byte_input", "", "printf X | $Z -cd", kSameOut | kSameErr},

    // Compressed data is not read from a terminal.
    {"tty_decompress", "", "$Z -d", kSameOut | kSameErr | kTty},
    {"tty_decompress_stdout", "", "$Z -cd", kSameOut | kSameErr | kTty},
    {"tty_test", "", "$Z -t", kSameOut | kSameErr | kTty},
    {"tty_zcat", "", "$ZCAT", kSameOut | kSameErr | kTty},
    {"tty_file_argument_is_fine", "", "$Z -dc a.gz", kSameOut | kSameErr | kTty},

    // GZIP: level, name, quiet and verbose options, with a warning.
    {"env_level", "", "$Z -c a > /dev/null", kSameErr, nullptr, "-9"},
    {"env_quiet_first", "", "$Z -c a > /dev/null", kSameErr, nullptr, "-q -9"},
    {"env_empty", "", "$Z -c a > /dev/null", kSameErr, nullptr, " "},
    {"env_long_options", "", "$Z -c a > /dev/null", kSameErr, nullptr, "--best --no-name --name --silent"},
    {"env_rsyncable", "", "$Z -c a > /dev/null", kSameErr, nullptr, "--rsyncable"},
    {"env_not_valid_short", "", "$Z a", kSameErr, nullptr, "-c"},
    {"env_not_valid_long", "", "$Z a", kSameErr, nullptr, "--suffix=.x"},
    {"env_not_valid_decompress", "", "$Z -c a > /dev/null", kSameErr, nullptr, "-d"},
    {"env_non_option", "", "$Z a", kSameErr, nullptr, "-9 junk"},
    {"env_invalid_option", "", "$Z a", kSameErr, nullptr, "-x"},
    {"env_double_dash", "", "$Z a", kSameErr, nullptr, "-- -9"},
    {"env_no_name_honoured", "", "$Z -c a | od -A n -t u1 -j 3 -N 1", kSameOut | kSameErr, nullptr, "-n"},
    {"env_level_honoured", "seq 1 30000 > big",
     "test \"$(GZIP=-1 $Z -c big 2>/dev/null | wc -c)\" = \"$($Z -1 -c big | wc -c)\" &&"
     " test \"$(GZIP=-1 $Z -c big 2>/dev/null | wc -c)\" != \"$($Z -9 -c big | wc -c)\" &&"
     " test \"$(GZIP=-1 $Z -9 -c big 2>/dev/null | wc -c)\" = \"$($Z -9 -c big | wc -c)\"",
     kSameOut | kSameErr},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AgainstGzip : public testing::TestWithParam<Case> {};

TEST_P(AgainstGzip, SameStatusFilesAndMessages) {
    const Case& c = GetParam();
    ASSERT_TRUE(fs::exists("/usr/bin/gzip")) << "GNU gzip is the reference of these cases";
    if (!otherUser().empty()) {
        ASSERT_EQ(std::system("command -v setpriv > /dev/null"), 0) << "setpriv is needed as root";
    }
    const StdinKind in = c.flags & kTty ? kTtyStdin : kNullStdin;
    Outcome runs[2];
    const Tool tools[2] = {gzipTool(), qomzTool()};
    for (int i = 0; i < 2; ++i) {
        fs::path dir = fs::path(baseDir()) / c.name / (i == 0 ? "gzip" : "qomz");
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.parent_path().c_str(), 0755);
        ::chmod(dir.c_str(), 0777);
        std::string setup = std::string(kBase) + "; " + c.setup;
        Outcome s = runIn(dir, tools[i], setup, kNullStdin, nullptr);
        ASSERT_EQ(s.code, 0) << "setup: " << setup << "\n" << s.err;
        runs[i] = runIn(dir, tools[i], c.command, in, c.env);
    }
    const Outcome& g = runs[0];
    const Outcome& q = runs[1];
    SCOPED_TRACE(std::string(c.command) + (c.env ? std::string("  [GZIP=") + c.env + "]" : ""));
    EXPECT_EQ(q.code, g.code) << "gzip said:\n" << g.err << "qomz said:\n" << q.err;
    EXPECT_EQ(q.files, g.files);
    if (c.flags & kSameOut) {
        EXPECT_EQ(q.out, g.out);
    }
    if (c.flags & kSameErr) {
        EXPECT_EQ(normalised(q.err), normalised(g.err));
    }
    if (c.errHas) {
        EXPECT_NE(q.err.find(c.errHas), std::string::npos) << q.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstGzip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Where qomz parts from gzip on purpose: bzip2 recognised, zlib named
// rather than guessed while copying through, -t never passing data that is
// not compressed, and a walk no link can send round in a circle.
struct OwnCase {
    const char* name;
    const char* setup;
    const char* command;
    int code;
    const char* out;
    const char* errHas;
};

const OwnCase kOwnCases[] = {
    {"cdf_decodes_bzip2", "bzip2 -c a > a.bz2", "$Z -cdf a.bz2 p", 0, "hello\nplain text\n", ""},
    {"cdf_copies_zlib_unless_named", "$Z --format=zlib -c a > a.zz",
     "$Z -cdf a.zz | cmp - a.zz && $Z -cd a.zz && $Z -cdf --format=zlib a.zz", 0, "hello\nhello\n", ""},
    {"tf_plain_fails", "", "$Z -tf p", 1, "", "p: not in gzip format"},
    {"recursive_link_cycle_stdout", "mkdir d; printf 'hello\\n' > d/f; ln -s .. d/up",
     "$Z -rc d > out.gz; echo $?; $Z -dc out.gz", 0, "2\nhello\n", "d/up is a symbolic link to a directory"},
    {"recursive_link_cycle_forced", "mkdir d; printf 'hello\\n' > d/f; ln -s .. d/up",
     "$Z -rf d; echo $?; $Z -dc d/f.gz", 0, "2\nhello\n", "d/up is a symbolic link to a directory"},
    {"ambiguous_long_option", "", "$Z --s x a", 1, "", "option '--s' is ambiguous"},
    {"long_option_prefix", "", "$Z --decomp --stdo a.gz", 0, "hello\n", ""},
};

class OwnBehaviour : public testing::TestWithParam<OwnCase> {};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

TEST_P(OwnBehaviour, StatusOutputAndMessage) {
    const OwnCase& c = GetParam();
    fs::path dir = fs::path(baseDir()) / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string setup = std::string(kBase) + "; " + c.setup;
    Outcome s = runIn(dir, qomzTool(), setup, kNullStdin, nullptr);
    ASSERT_EQ(s.code, 0) << "setup: " << setup << "\n" << s.err;
    Outcome r = runIn(dir, qomzTool(), c.command, kNullStdin, nullptr);
    SCOPED_TRACE(c.command);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnBehaviour, testing::ValuesIn(kOwnCases),
                         [](const testing::TestParamInfo<OwnCase>& i) { return std::string(i.param.name); });

}  // namespace
