// The start of the Linux single-file package. reminder.run is this program, then an uncompressed
// tar archive (ustar) of the program, its resources, libraries and plugins, then a trailer naming
// where the archive begins. Run, it unpacks the archive into a fresh private directory under
// $TMPDIR, writes the package's own directory there for the program (its settings live beside the
// package file), runs the program from there and removes the directory when the program ends.
//
// Every start unpacks some 90 MB, so the copying is the kernel's (sendfile from the package file
// into each new file), without a shell, pipes or a tar process: unpacking is most of what a start
// of the package costs beyond the program's own.
//
//   reminder.run [ARGS...]                    runs the program
//   reminder.run install|uninstall [...]      installs it for the user / removes it (./launch)
//   reminder.run --noexec --target DIR        only unpacks, into DIR (to read the licences)
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The trailer: this magic, then the archive's offset in the file (8 bytes, little-endian).
constexpr std::string_view trailer_magic = "REMINDER-PACKAGE";
constexpr off_t trailer_size = 24;
constexpr char marker_file[] = "package-origin";  // read by the program: see app_dirs.h
constexpr char damaged[] = "the package file is damaged: download it again";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "定时提醒器 cannot start: %s\n", what.c_str());
  std::exit(1);
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool read_exact(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Copies len bytes at offset of in into out, in the kernel where it can.
bool copy_range(int in, off_t offset, int out, uint64_t len) {
  while (len > 0) {
    size_t chunk = len > (1u << 30) ? (1u << 30) : static_cast<size_t>(len);
    ssize_t n = sendfile(out, in, &offset, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;
    if (n <= 0) return false;
    len -= static_cast<uint64_t>(n);
  }
  static char buf[1 << 16];
  while (len > 0) {
    size_t chunk = len > sizeof buf ? sizeof buf : static_cast<size_t>(len);
    if (!read_exact(in, buf, chunk, offset) || !write_all(out, buf, chunk)) return false;
    offset += static_cast<off_t>(chunk);
    len -= chunk;
  }
  return true;
}

uint64_t octal(const char* field, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width && field[i] != '\0' && field[i] != ' '; ++i) {
    if (field[i] < '0' || field[i] > '7') return UINT64_MAX;
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  return value;
}

// A name of the archive is relative and stays inside the directory.
bool safe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Unpacks the archive at offset of the package into the directory dir (an open descriptor).
// Returns an empty string, or what went wrong.
std::string unpack(int package, off_t offset, off_t archive_end, int dir) {
  char header[512];
  while (offset + 512 <= archive_end) {
    if (!read_exact(package, header, sizeof header, offset)) return damaged;
    offset += 512;
    if (header[0] == '\0') return {};  // the archive's end
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof header; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    if (sum != octal(header + 148, 8)) return damaged;
    std::string name(header, strnlen(header, 100));
    if (header[345] != '\0') name = std::string(header + 345, strnlen(header + 345, 155)) + "/" + name;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.starts_with("./")) name.erase(0, 2);
    uint64_t size = octal(header + 124, 12);
    mode_t mode = static_cast<mode_t>(octal(header + 100, 8) & 0777);
    if (size == UINT64_MAX || static_cast<uint64_t>(archive_end - offset) < size) return damaged;
    char type = header[156];
    if (name == ".") {
      // the archive's top: the directory itself
    } else if (!safe_name(name)) {
      return damaged;
    } else if (type == '5') {
      if (mkdirat(dir, name.c_str(), mode | 0700) != 0 && errno != EEXIST) return error_text("cannot create " + name);
    } else if (type == '0' || type == '\0') {
      int out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
      if (out < 0) return error_text("cannot create " + name);
      bool copied = copy_range(package, offset, out, size);
      int saved = errno;
      close(out);
      errno = saved;
      if (!copied) return error_text("cannot write " + name);
    } else {
      return damaged;
    }
    offset += static_cast<off_t>((size + 511) / 512 * 512);
  }
  return damaged;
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

// Runs argv from dir and waits for it. Returns its status as a shell would (128 + a signal).
int run(const std::string& dir, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) fail(error_text("cannot start the program"));
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    std::fprintf(stderr, "定时提醒器 cannot start: %s: %s\n", argv[0], std::strerror(errno));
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

}  // namespace

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) fail(error_text("the package file cannot be found"));
  self[len] = '\0';
  std::string package_path(self);

  int package = open(self, O_RDONLY | O_CLOEXEC);
  if (package < 0) fail(error_text("cannot read " + package_path));
  struct stat st {};
  if (fstat(package, &st) != 0 || st.st_size < trailer_size) fail(damaged);
  char trailer[trailer_size];
  if (!read_exact(package, trailer, sizeof trailer, st.st_size - trailer_size) ||
      std::string_view(trailer, trailer_magic.size()) != trailer_magic)
    fail(damaged);
  uint64_t archive = 0;
  for (int i = 7; i >= 0; --i) archive = archive << 8 | static_cast<unsigned char>(trailer[trailer_magic.size() + i]);
  const off_t archive_end = st.st_size - trailer_size;
  if (archive >= static_cast<uint64_t>(archive_end)) fail(damaged);

  // --noexec --target DIR (either order): only unpack.
  int first = 1;
  const char* target = nullptr;
  bool noexec = false;
  while (first < argc) {
    std::string_view arg = argv[first];
    if (arg == "--noexec") {
      noexec = true;
      ++first;
    } else if (arg == "--target" && first + 1 < argc) {
      target = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  if (noexec || target) {
    if (!noexec || !target) {
      std::fprintf(stderr, "usage: %s --noexec --target DIR\n", argv[0]);
      return 2;
    }
    if (mkdir(target, 0755) != 0 && errno != EEXIST) fail(error_text(std::string("cannot create ") + target));
    int dir = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail(error_text(std::string("cannot open ") + target));
    std::string problem = unpack(package, static_cast<off_t>(archive), archive_end, dir);
    if (!problem.empty()) fail(problem);
    return 0;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/reminder.XXXXXX";
  if (!mkdtemp(dir.data())) fail(error_text("cannot create a directory in " + dir.substr(0, dir.rfind('/'))));
  struct sigaction sa {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string problem = dir_fd < 0 ? error_text("cannot open " + dir)
                                   : unpack(package, static_cast<off_t>(archive), archive_end, dir_fd);
  if (problem.empty()) {
    std::string origin = package_path.substr(0, package_path.rfind('/'));
    if (origin.empty()) origin = "/";
    origin += '\n';
    int marker = openat(dir_fd, marker_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (marker < 0 || !write_all(marker, origin.data(), origin.size())) problem = error_text("cannot write in " + dir);
    if (marker >= 0) close(marker);
  }
  close(package);
  if (dir_fd >= 0) close(dir_fd);
  if (!problem.empty() || forwarded) {
    remove_tree(dir);
    if (forwarded) return 130;
    fail(problem);
  }

  std::string_view action = first < argc ? argv[first] : "";
  const bool installing = action == "install" || action == "uninstall";
  std::vector<const char*> args{installing ? "./launch" : "./reminder"};
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  int status = run(dir, args);
  // A program that could not start: a library of the system may be missing. Say which.
  if (!installing && status != 0 && !forwarded && run(dir, {"./launch", "check"}) != 0) status = 1;
  remove_tree(dir);
  return status;
}
