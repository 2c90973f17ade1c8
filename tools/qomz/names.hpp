// File names as gzip reads and makes them: the compressed suffixes it knows,
// the name a file decompresses to, the names tried for one given without its
// suffix, and the default a program name chooses.
#pragma once

#include <string>
#include <vector>

#include "container.hpp"

namespace qomz {

// The known compressed suffix `name` ends with, as spelled there, or "".
// Matched without regard to case, and never the whole last component of the
// name (".gz" and "dir/.gz" have none). `suffix` is the -S suffix (or the
// format's own); decompressing, the suffixes of every format qomz recognises
// by content count as well.
std::string compressedSuffix(const std::string& name, const std::string& suffix, Format format,
                             bool decompressing);

// The name `name` decompresses to ("" without a known suffix): the suffix
// removed, or .tgz, .taz, .tbz and .tbz2 turned into .tar.
std::string decompressedName(const std::string& name, const std::string& suffix, Format format);

// The names tried, in order, when `name` is given for decompression and does
// not exist: with the -S suffix, then gzip's .gz, .z, -z, .Z, then .bz2.
std::vector<std::string> namesWithSuffix(const std::string& name, const std::string& suffix);

// Installed or linked as gunzip, unqomz (un..., gun...) it decompresses; as
// zcat, qomzcat (...cat) it decompresses to standard output.
enum class ProgramMode {
    Compress,
    Decompress,
    Cat
};
ProgramMode programMode(const std::string& baseName);

}  // namespace qomz
