#pragma once

// The system's shared libraries as its dynamic loader will find them for the unpacked program, and
// the symbol versions they define: what the launcher, linked statically, checks before it unpacks,
// so that a system older than the package gets a word of ours instead of the loader's.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace system_libraries {

// Finds 64-bit x86 libraries by their names (sonames) in the loader's order: LD_LIBRARY_PATH,
// /etc/ld.so.cache, then the usual directories.
class Finder {
 public:
  Finder();
  // The file's path, or empty when the system has none.
  std::string find(const std::string& soname) const;

 private:
  std::map<std::string, std::string> cached_;  // from ld.so.cache, the first entry of each name
};

// The entries of an ld.so.cache (glibc's new format, alone or after the old one) for 64-bit x86
// libraries, by name: the plain entry, or that of a glibc-hwcaps folder where no plain one is.
std::map<std::string, std::string> cache_entries(std::string_view cache);

// The version names (GLIBC_2.35, GLIBCXX_3.4.30, ...) a library defines; nothing when the file is
// not a 64-bit x86 ELF file.
std::optional<std::set<std::string>> version_definitions(const std::string& path);

// The newest of names that begins with family ("GLIBCXX_3.4.28" of "GLIBCXX_"), or empty.
std::string newest(const std::set<std::string>& names, std::string_view family);

// The release of the GNU C library whose libc.so.6 this is ("2.31"), or empty.
std::string glibc_release(const std::string& libc_path);

}  // namespace system_libraries
