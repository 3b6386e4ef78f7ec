/*
 * Locates x86-64 shared libraries and reads which versions they define, without loading any of
 * them. Building a Finder parses the loader's cache once into cached_; each find then tries the
 * environment's folders, that map and the fixed folders, and accepts a path only when its ELF
 * header passes is_library. A path found this way can go to version_definitions, whose set newest
 * reduces to one name, or to glibc_release, which searches the file's bytes. Failures come back as
 * empty results or nullopt, not as exceptions of this code, and File and Mapped release their
 * descriptor or mapping on every return.
 */
#include "system_libraries.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace system_libraries {
namespace {

// An open file, closed when it goes.
struct File {
  int fd;
  // A failed open leaves fd negative; read then returns false, so users need no check of their
  // own.
  explicit File(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor a second time, perhaps after its number had gone to
  // another file.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // A short read counts as failure, so a true result means that all n bytes are filled. The offset
  // is explicit, which makes reads independent of their order.
  bool read(void* buf, size_t n, uint64_t at) const {
    return fd >= 0 && pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
};

// A read-only map of a whole file, unmapped when it goes.
struct Mapped {
  const char* data = nullptr;
  size_t size = 0;
  // On failure, or for an empty file, data stays null and size 0. The descriptor closes when the
  // constructor returns; the mapping outlives it.
  explicit Mapped(const std::string& path) {
    File file(path);
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || st.st_size <= 0) return;
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED) return;
    data = static_cast<const char*>(p);
    size = static_cast<size_t>(st.st_size);
  }
  ~Mapped() {
    if (data) munmap(const_cast<char*>(data), size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
};

// The read comes first in the chain: the fields hold nothing until it succeeds. Class, byte order
// and machine must all match before callers may use the 64-bit structures on the rest of the file.
bool read_header(const File& file, Elf64_Ehdr& header) {
  return file.read(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_machine == EM_X86_64;
}

bool is_library(const std::string& path) {
  Elf64_Ehdr header;
  return read_header(File(path), header);
}

// The layout of /etc/ld.so.cache (glibc's dl-cache.h): an old part (before glibc 2.32 by default)
// then the new one, or the new one alone. Names and paths are offsets from the new part's start.
constexpr std::string_view old_magic = "ld.so-1.7.0";
constexpr std::string_view new_magic = "glibc-ld.so.cache1.1";
constexpr size_t old_header_size = 16, old_entry_size = 12;
constexpr size_t new_header_size = 48, new_entry_size = 24;
constexpr uint32_t x86_64_libc6 = 0x0303;  // FLAG_X8664_LIB64 | FLAG_ELF_LIBC6

// Copied rather than cast, as p need not be aligned for the type.
uint32_t u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::map<std::string, std::string> cache_entries(std::string_view cache) {
  std::map<std::string, std::string> found;
  size_t start = 0;
  // The new part starts at the next multiple of 8 after the old entries: with 3 of them, 16 + 3 *
  // 12 = 52, rounded up to 56. A count too large for the data puts start past the end, which the
  // next check turns into an empty result.
  if (cache.starts_with(old_magic) && cache.size() >= old_header_size)
    start = (old_header_size + u32(cache.data() + 12) * old_entry_size + 7) / 8 * 8;
  if (start + new_header_size > cache.size() || !cache.substr(start).starts_with(new_magic)) return found;
  const char* table = cache.data() + start;
  const size_t table_size = cache.size() - start;
  const uint32_t count = u32(table + 20);
  // Dividing the room left bounds the count before any entry is read: a table of 1000 bytes holds
  // at most (1000 - 48) / 24 = 39 entries. The loops below rely on this.
  if (count > (table_size - new_header_size) / new_entry_size) return found;
  // An offset outside the table gives an empty string, and the entry is then skipped. A string
  // without a terminator ends with the table.
  auto text = [&](uint32_t offset) -> std::string {
    if (offset >= table_size) return {};
    return std::string(table + offset, strnlen(table + offset, table_size - offset));
  };
  // The plain entries first; those of glibc-hwcaps subdirectories only where no plain one is.
  for (bool plain : {true, false}) {
    for (uint32_t i = 0; i < count; ++i) {
      const char* entry = table + new_header_size + size_t{i} * new_entry_size;
      // Only the low 16 bits of the flags are compared. The 64-bit field at 16 is zero for a plain
      // entry, so each entry is considered in just one of the two passes.
      if ((u32(entry) & 0xffff) != x86_64_libc6 || (u64(entry + 16) == 0) != plain) continue;
      std::string name = text(u32(entry + 4)), path = text(u32(entry + 8));
      // emplace keeps what is already there, so the first entry of a name wins and the second pass
      // cannot replace a plain one.
      if (!name.empty() && !path.empty()) found.emplace(name, path);
    }
  }
  return found;
}

Finder::Finder() {
  Mapped cache("/etc/ld.so.cache");
  // A cache that could not be mapped is passed as an empty view and yields no entries. The map
  // owns its strings, so the mapping may go when the constructor ends.
  cached_ = cache_entries({cache.data, cache.size});
}

std::string Finder::find(const std::string& soname) const {
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string_view dirs = env;
    while (!dirs.empty()) {
      size_t end = dirs.find_first_of(":;");
      std::string dir(dirs.substr(0, end));
      // Without the npos case, end + 1 would wrap to 0 and the last folder would be tried forever.
      dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
      // An empty element means the current folder: "/a::/b" tries /a, then ".", then /b.
      std::string path = (dir.empty() ? std::string(".") : dir) + "/" + soname;
      if (is_library(path)) return path;
    }
  }
  // The cache may name a file that has since been removed or replaced, so its header is checked
  // here too.
  if (auto it = cached_.find(soname); it != cached_.end() && is_library(it->second)) return it->second;
  for (const char* dir :
       {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"}) {
    std::string path = std::string(dir) + "/" + soname;
    if (is_library(path)) return path;
  }
  return {};
}

std::optional<std::set<std::string>> version_definitions(const std::string& path) {
  File file(path);
  Elf64_Ehdr header;
  // Sections are read straight into an array of Elf64_Shdr, so the entry size must match; the
  // limit on their number bounds the allocation.
  if (!read_header(file, header) || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum > 4096)
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.read(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) return std::nullopt;
  std::set<std::string> names;
  for (const Elf64_Shdr& section : sections) {
    // sh_link is the index of the section holding the names, checked before it is used as one.
    if (section.sh_type != SHT_GNU_verdef || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    uint64_t at = section.sh_offset;
    // sh_info gives the number of definitions, capped so that a wrong value cannot keep the loop
    // going. They form a chain: vd_next is the distance from this one to the next, 0 at the last.
    for (uint64_t n = 0; n < section.sh_info && n < 4096; ++n) {
      Elf64_Verdef def;
      Elf64_Verdaux aux;
      // The first auxiliary entry carries the version's own name; further ones name its parents
      // and are not read.
      if (!file.read(&def, sizeof def, at) || !file.read(&aux, sizeof aux, at + def.vd_aux)) break;
      char name[128];
      // Within the string table: a name without its terminator ends with the table.
      ssize_t got =
          aux.vda_name < strings.sh_size
              ? pread(file.fd, name, std::min<uint64_t>(sizeof name, strings.sh_size - aux.vda_name),
                      static_cast<off_t>(strings.sh_offset + aux.vda_name))
              : -1;
      // The base definition names the library itself, not a version.
      if (got > 0 && !(def.vd_flags & VER_FLG_BASE))
        names.emplace(name, strnlen(name, static_cast<size_t>(got)));
      if (def.vd_next == 0) break;
      at += def.vd_next;
    }
  }
  return names;
}

std::string newest(const std::set<std::string>& names, std::string_view family) {
  // The set's own order compares characters and puts "3.4.9" after "3.4.28", so its last element
  // will not do. The empty start sorts before any name.
  std::string best;
  for (const std::string& name : names)  // strverscmp: "3.4.9" before "3.4.28"
    if (name.starts_with(family) && strverscmp(best.c_str(), name.c_str()) < 0) best = name;
  return best;
}

std::string glibc_release(const std::string& libc_path) {
  // libc.so.6 carries its banner: "GNU C Library (...) stable release version 2.31."
  Mapped libc(libc_path);
  constexpr std::string_view marker = "release version ";
  std::string_view text(libc.data ? libc.data : "", libc.size);
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  // The digits and dots after the marker are taken, including the full stop of the sentence:
  // "2.31." loses it in the loop below.
  size_t end = rest.find_first_not_of("0123456789.");
  std::string release(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
  while (!release.empty() && release.back() == '.') release.pop_back();
  return release;
}

}  // namespace system_libraries
