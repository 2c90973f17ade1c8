// Suffix rules of gzip 1.12 (get_suffix, make_ofname, get_istat), extended by
// the suffixes of the other formats qomz writes.
#include "names.hpp"

#include <algorithm>
#include <cctype>

namespace qomz {
namespace {

// Kept in lower case because names are lowered before matching, so ".Z" and ".GZ" are found
// through ".z" and ".gz".
const std::vector<std::string> kGzipSuffixes = {".gz", ".z", ".taz", ".tgz", "-gz", "-z", "_z"};
const std::vector<std::string> kBzip2Suffixes = {".bz2", ".bz", ".tbz2", ".tbz"};

// Changes bytes in place and never the length, so an offset found in the lowered copy is valid in
// the original name. The cast is needed because tolower is undefined for negative char values,
// which bytes above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The size test must come first, as the subtraction would wrap around for a string shorter than
// the tail.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The suffixes to look for, in the order gzip looks: the -S suffix first,
// unless it is the tail of a built-in one (-S z and "x.gz"), then last.
std::vector<std::string> knownSuffixes(const std::string& suffix, Format format, bool decompressing) {
    std::vector<std::string> builtin;
    auto add = [&](const std::vector<std::string>& list) {
        builtin.insert(builtin.end(), list.begin(), list.end());
    };
    if (format == Format::Gzip) add(kGzipSuffixes);
    if (format == Format::Zlib) builtin.push_back(".zz");
    if (format == Format::Raw) builtin.push_back(".deflate");
    if (format == Format::Bzip2 || decompressing) add(kBzip2Suffixes);
    std::string user = lower(suffix);
    // The strict size test keeps a suffix equal to a built-in out of this case: with -S .gz it
    // goes first and is listed twice, which changes no result. An empty suffix counts as a tail
    // and is skipped by the caller.
    bool tailOfBuiltin = std::any_of(builtin.begin(), builtin.end(), [&](const std::string& b) {
        return user.size() < b.size() && endsWith(b, user);
    });
    std::vector<std::string> all;
    if (!tailOfBuiltin) all.push_back(user);
    all.insert(all.end(), builtin.begin(), builtin.end());
    if (tailOfBuiltin) all.push_back(user);
    return all;
}

}  // namespace

std::string compressedSuffix(const std::string& name, const std::string& suffix, Format format,
                             bool decompressing) {
    std::string low = lower(name);
    for (const std::string& s : knownSuffixes(suffix, format, decompressing)) {
        if (s.empty() || low.size() <= s.size() || !endsWith(low, s)) continue;
        // The index cannot underflow, since the line above let through only names longer than the
        // suffix.
        if (low[low.size() - s.size() - 1] == '/') continue;
        // Cut from the original name, so "A.GZ" yields ".GZ".
        return name.substr(name.size() - s.size());
    }
    return "";
}

std::string decompressedName(const std::string& name, const std::string& suffix, Format format) {
    std::string found = compressedSuffix(name, suffix, format, true);
    if (found.empty()) return "";
    // For "a.TGZ" the suffix found is ".TGZ", the stem "a" and the result "a.tar".
    std::string stem = name.substr(0, name.size() - found.size());
    std::string low = lower(found);
    if (low == ".tgz" || low == ".taz" || low == ".tbz" || low == ".tbz2") return stem + ".tar";
    return stem;
}

std::vector<std::string> namesWithSuffix(const std::string& name, const std::string& suffix) {
    std::vector<std::string> names;
    for (const char* s : {suffix.c_str(), ".gz", ".z", "-z", ".Z", ".bz2"}) {
        std::string candidate = name + s;
        // Drops a repeat when -S names a listed suffix: with ".gz" the result holds five names,
        // not six.
        if (std::find(names.begin(), names.end(), candidate) == names.end()) names.push_back(candidate);
    }
    return names;
}

ProgramMode programMode(const std::string& base) {
    // Tested before the "cat" ending, so a name with both, such as "uncat", decompresses without
    // choosing Cat.
    if (base.rfind("un", 0) == 0 || base.rfind("gun", 0) == 0) return ProgramMode::Decompress;
    if (base.size() >= 3 && base.compare(base.size() - 3, 3, "cat") == 0) return ProgramMode::Cat;
    return ProgramMode::Compress;
}

}  // namespace qomz
