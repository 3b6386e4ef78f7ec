// Any bytes as what the package's launcher reads: the package's archive, the loader's cache, a
// library's ELF file (the first byte picks which). Never a crash or a read out of bounds, and the
// archive writes nothing outside the folder it unpacks into.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/system_libraries.h"
#include "launcher/unpack.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A folder of this process's own, holding only "into", the folder each archive unpacks into.
struct Root {
  std::string path = "/tmp/launcher-fuzz.XXXXXX";
  Root() {
    if (!mkdtemp(path.data()) || mkdir((path + "/into").c_str(), 0700) != 0) std::abort();
  }
  ~Root() { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
} root_folder;
const std::string& root = root_folder.path;

// Empties "into" and fails if anything else appeared beside it.
void check_and_empty() {
  DIR* dir = opendir(root.c_str());
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != "into") {
      std::fprintf(stderr, "the archive wrote %s outside its folder\n", entry->d_name);
      std::abort();
    }
  }
  closedir(dir);
  nftw((root + "/into").c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir((root + "/into").c_str(), 0700);
}

// The bytes as a file: the readers take descriptors and paths.
int as_file(const char* bytes, size_t size) {
  int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0 || (size > 0 && write(fd, bytes, size) != static_cast<ssize_t>(size))) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const size_t rest_size = size - 1;
  switch (data[0] % 3) {
    case 0: {
      int package = as_file(rest, rest_size);
      int dir = open((root + "/into").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      unpack(package, 0, static_cast<off_t>(rest_size), dir);
      close(dir);
      close(package);
      check_and_empty();
      break;
    }
    case 1:
      system_libraries::cache_entries({rest, rest_size});
      break;
    case 2: {
      int fd = as_file(rest, rest_size);
      system_libraries::version_definitions("/proc/self/fd/" + std::to_string(fd));
      close(fd);
      break;
    }
  }
  return 0;
}
