// The start of the Linux single-file package. reminder.run is this program (linked statically, so
// that it runs on any x86-64 Linux), then an uncompressed tar archive (ustar) of the program, its
// resources, libraries and plugins, then what the bundle needs of the system's libraries, then a
// trailer naming where those two begin. Run, it checks the system against those needs, unpacks the
// archive into a fresh private directory, writes the package's own directory there for the program
// (its settings live beside the package file), runs the program from there and removes the directory
// when the program ends.
//
// Every start unpacks some 45 MB, so the copying is the kernel's (unpack.cpp: sendfile from the
// package file into each new file), without a shell, pipes or a tar process: unpacking is most of
// what a start of the package costs beyond the program's own.
//
//   reminder.run [ARGS...]                    runs the program
//   reminder.run install|uninstall [...]      installs it for the user / removes it (./launch: launch here)
//   reminder.run --noexec --target DIR        only unpacks, into DIR (to read the licences)
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared_names.h"
#include "system_libraries.h"
#include "unpack.h"

namespace {

// The trailer: this magic, then where the archive begins and where the needs begin (8 bytes each,
// little-endian).
constexpr std::string_view trailer_magic = REMINDER_PACKAGE_TRAILER;
constexpr off_t trailer_size = 32;
// Made in a run's directory once its launcher holds the lock on it: a later start may remove a
// directory with this file whose lock it gets, as its launcher is gone.
constexpr char lock_sign[] = "launcher.lock";
constexpr std::string_view dir_prefix = "reminder.";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, REMINDER_NAME " cannot start: %s\n", what.c_str());
  std::exit(1);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t forwarded = 0;

// Ctrl+C, a logout or a kill reach the program too; this process then cleans up after it.
void forward(int sig) {
  if (child_pid > 0) kill(child_pid, sig);
  forwarded = 1;
}

struct Package {
  int fd = -1;
  std::string path;                    // the package file, links resolved
  off_t archive = 0, archive_end = 0;  // the archive; what the bundle needs of the system follows it
  off_t needs_end = 0;                 // and ends at the trailer
};

uint64_t little_endian(const char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(p[i]);
  return value;
}

Package open_package() {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) fail(error_text("the package file cannot be found"));
  self[len] = '\0';
  Package package;
  package.path = self;
  package.fd = open(self, O_RDONLY | O_CLOEXEC);
  if (package.fd < 0) fail(error_text("cannot read " + package.path));
  struct stat st {};
  if (fstat(package.fd, &st) != 0 || st.st_size < trailer_size) fail(damaged);
  char trailer[trailer_size];
  if (!read_exact(package.fd, trailer, sizeof trailer, st.st_size - trailer_size) ||
      std::string_view(trailer, trailer_magic.size()) != trailer_magic)
    fail(damaged);
  uint64_t archive = little_endian(trailer + trailer_magic.size());
  uint64_t needs = little_endian(trailer + trailer_magic.size() + 8);
  package.needs_end = st.st_size - trailer_size;
  if (archive >= needs || needs > static_cast<uint64_t>(package.needs_end)) fail(damaged);
  package.archive = static_cast<off_t>(archive);
  package.archive_end = static_cast<off_t>(needs);
  return package;
}

struct Arguments {
  const char* target = nullptr;        // --noexec --target DIR: only unpack, into DIR
  bool installing = false;             // install|uninstall: ./launch does it
  std::vector<const char*> passed_on;  // to the program, or to ./launch
};

Arguments read_arguments(int argc, char** argv) {
  int first = 1;
  bool noexec = false;
  Arguments args;
  // --noexec --target DIR, in either order, before anything else.
  while (first < argc) {
    std::string_view arg = argv[first];
    if (arg == "--noexec") {
      noexec = true;
      ++first;
    } else if (arg == "--target" && first + 1 < argc) {
      args.target = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  if (noexec != (args.target != nullptr)) {
    std::fprintf(stderr, "usage: %s --noexec --target DIR\n", argv[0]);
    std::exit(2);
  }
  std::string_view action = first < argc ? argv[first] : "";
  args.installing = action == "install" || action == "uninstall";
  args.passed_on.assign(argv + first, argv + argc);
  return args;
}

int unpack_only(const Package& package, const char* target) {
  if (mkdir(target, 0755) != 0 && errno != EEXIST) fail(error_text(std::string("cannot create ") + target));
  int dir = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(error_text(std::string("cannot open ") + target));
  std::string problem = unpack(package.fd, package.archive, package.archive_end, dir);
  if (!problem.empty()) fail(problem);
  return 0;
}

// What the bundle needs of the system, as the package wrote it: lines for people ("# ..."), then
// "SONAME VERSION" lines, each a version a bundled file names in its needs.
struct Needs {
  std::string said;                                          // the floor, for people
  std::map<std::string, std::vector<std::string>> versions;  // by library
};

Needs read_needs(const Package& package) {
  std::string text(static_cast<size_t>(package.needs_end - package.archive_end), '\0');
  if (!read_exact(package.fd, text.data(), text.size(), package.archive_end)) fail(damaged);
  Needs needs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("# ")) {
      needs.said += "  " + line.substr(2) + "\n";
    } else if (size_t space = line.find(' '); space != std::string::npos) {
      needs.versions[line.substr(0, space)].push_back(line.substr(space + 1));
    }
  }
  return needs;
}

// Checked before anything is unpacked, so that a system too old gets these few lines instead of the
// loader's many.
void refuse_older_system(const Package& package) {
  const Needs needs = read_needs(package);
  system_libraries::Finder finder;
  std::string libc = finder.find("libc.so.6");
  std::string lacking;
  bool too_old = libc.empty();
  for (const auto& [soname, versions] : needs.versions) {
    std::string path = finder.find(soname);
    if (path.empty()) continue;  // a library missing altogether is named after the program failed
    auto defined = system_libraries::version_definitions(path);
    if (!defined) continue;
    std::string missing;
    for (const std::string& version : versions) {
      if (defined->count(version)) continue;
      too_old = true;
      // glibc's and GCC's runtime are summed up below; anything else is named.
      if (!version.starts_with("GLIBC") && !version.starts_with("CXXABI_") && !version.starts_with("GCC_"))
        missing += (missing.empty() ? "" : ", ") + version;
    }
    if (!missing.empty()) lacking += "  " + soname + " lacks " + missing + ".\n";
  }
  if (!too_old) return;
  std::string glibc = libc.empty() ? "" : system_libraries::glibc_release(libc);
  std::string cxx_path = finder.find("libstdc++.so.6");
  auto cxx = cxx_path.empty() ? std::nullopt : system_libraries::version_definitions(cxx_path);
  std::string cxx_newest = cxx ? system_libraries::newest(*cxx, "GLIBCXX_") : "";
  std::fprintf(
      stderr,
      REMINDER_NAME " cannot start: this system is too old for it.\n%s  This system has %s and %s.\n%s",
      needs.said.c_str(), glibc.empty() ? "no glibc" : ("glibc " + glibc).c_str(),
      cxx_newest.empty() ? "no libstdc++" : ("libstdc++ up to " + cxx_newest).c_str(), lacking.c_str());
  std::exit(1);
}

struct Root {
  std::string path;
  bool create = false;  // the user's cache folder may not exist yet
};

bool in_ram(const std::string& path) {
  struct statfs fs {};
  return statfs(path.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

// Where a run may unpack, best first. Never in a folder mounted noexec (hardened systems mount
// $TMPDIR so): the program could not start from there. On disk before in RAM: where /tmp is a tmpfs
// (Debian 13, Fedora, Arch) the unpacked files would hold their whole size of RAM for as long as the
// program waits, where on disk the kernel keeps only what is used and may drop that too.
std::vector<Root> unpack_roots() {
  std::vector<Root> candidates;
  const char* tmp = std::getenv("TMPDIR");
  candidates.push_back({tmp && *tmp ? tmp : "/tmp"});
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    candidates.push_back({runtime});
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/')
    candidates.push_back({cache, true});
  else if (home && home[0] == '/')
    candidates.push_back({std::string(home) + "/.cache", true});

  std::vector<Root> disk, ram;
  for (Root& root : candidates) {
    struct stat st {};
    // A cache folder still to be made is judged by the folder that will hold it.
    std::string judged = root.create && stat(root.path.c_str(), &st) != 0
                             ? root.path.substr(0, root.path.rfind('/'))
                             : root.path;
    struct statvfs vfs {};
    if (judged.empty() || statvfs(judged.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOEXEC)) continue;
    (in_ram(judged) ? ram : disk).push_back(root);
  }
  disk.insert(disk.end(), ram.begin(), ram.end());
  return disk;
}

// Removes what runs whose launcher was killed left in the roots: only directories of ours (by name,
// owner and the lock's sign) whose lock can be taken, as a running launcher holds its own.
void remove_abandoned(const std::vector<Root>& roots) {
  for (const Root& root : roots) {
    DIR* listing = opendir(root.path.c_str());
    if (!listing) continue;
    while (const dirent* entry = readdir(listing)) {
      std::string_view name = entry->d_name;
      if (!name.starts_with(dir_prefix) || name.size() != dir_prefix.size() + 6) continue;
      std::string path = root.path + "/" + entry->d_name;
      int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir < 0) continue;
      struct stat st {};
      struct stat sign {};
      if (fstat(dir, &st) == 0 && st.st_uid == geteuid() &&
          fstatat(dir, lock_sign, &sign, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sign.st_mode) &&
          flock(dir, LOCK_EX | LOCK_NB) == 0)
        remove_tree(path);
      close(dir);
    }
    closedir(listing);
  }
}

void forward_signals() {
  struct sigaction sa {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

// A run's directory: fresh and private, and locked for as long as this process lives.
struct RunDir {
  std::string path;
  int fd = -1;
};

RunDir make_run_dir(const std::vector<Root>& roots) {
  std::string tried;
  for (const Root& root : roots) {
    if (root.create) mkdir(root.path.c_str(), 0700);
    std::string path = root.path + "/" + std::string(dir_prefix) + "XXXXXX";
    tried += (tried.empty() ? "" : ", ") + root.path;
    if (!mkdtemp(path.data())) continue;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      rmdir(path.c_str());
      continue;
    }
    // Nobody else takes a lock on a directory without the sign, so this one is free.
    flock(fd, LOCK_EX | LOCK_NB);
    int sign = openat(fd, lock_sign, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sign >= 0) close(sign);
    return {path, fd};
  }
  fail("found no folder to unpack into that allows running programs (tried: " +
       (tried.empty() ? std::string("$TMPDIR, $XDG_RUNTIME_DIR, ~/.cache") : tried) + ")");
}

// Ends this process without the directory, after an interruption or a problem.
[[noreturn]] void abandon(const RunDir& dir, const std::string& problem) {
  remove_tree(dir.path);
  if (forwarded) std::exit(130);
  fail(problem);
}

void unpack_into(const Package& package, const RunDir& dir) {
  std::string problem = unpack(package.fd, package.archive, package.archive_end, dir.fd);
  if (!problem.empty() || forwarded) abandon(dir, problem);
}

// The package's own directory, for the program: its settings live there.
void mark_origin(const Package& package, const RunDir& dir) {
  std::string origin = package.path.substr(0, package.path.rfind('/'));
  if (origin.empty()) origin = "/";
  origin += '\n';
  int marker = openat(dir.fd, REMINDER_PACKAGE_MARKER, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = marker >= 0 && write_all(marker, origin.data(), origin.size());
  if (marker >= 0) close(marker);
  if (!written || forwarded) abandon(dir, error_text("cannot write in " + dir.path));
}

// Runs argv from dir and waits for it. Returns its status as a shell would (128 + a signal).
int run(const std::string& dir, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  const pid_t launcher = getpid();
  pid_t pid = fork();
  if (pid < 0) fail(error_text("cannot start the program"));
  if (pid == 0) {
    // Should this process be killed outright, the program ends too instead of running on alone.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != launcher) _exit(128 + SIGTERM);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    std::fprintf(stderr, REMINDER_NAME " cannot start: %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  child_pid = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  child_pid = 0;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int run_program(const RunDir& dir, const Arguments& args) {
  std::vector<const char*> argv{args.installing ? "./launch" : "./reminder"};
  argv.insert(argv.end(), args.passed_on.begin(), args.passed_on.end());
  return run(dir.path, argv);
}

// A program that could not start: a library of the system may be missing. Says which.
int name_missing_libraries(const RunDir& dir, const Arguments& args, int status) {
  if (args.installing || status == 0 || forwarded) return status;
  return run(dir.path, {"./launch", "check"}) != 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  const Package package = open_package();
  const Arguments args = read_arguments(argc, argv);
  if (args.target) return unpack_only(package, args.target);
  refuse_older_system(package);
  const std::vector<Root> roots = unpack_roots();
  remove_abandoned(roots);
  forward_signals();
  const RunDir dir = make_run_dir(roots);
  unpack_into(package, dir);
  mark_origin(package, dir);
  close(package.fd);
  int status = run_program(dir, args);
  status = name_missing_libraries(dir, args, status);
  remove_tree(dir.path);
  return status;
}
