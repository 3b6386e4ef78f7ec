/*
 * Unpacks a ustar archive embedded in a larger file, block by block, into an open folder. unpack
 * checks each 512-byte header and its name before it creates anything for that entry, then copies
 * the content with copy_range and steps to the next header. Reads of the package use explicit
 * offsets and leave its file position alone. The first error ends the work with a message, and
 * what was already created stays; success is only reported at the closing block of zeros.
 */
#include "unpack.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool read_exact(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file: fewer than n bytes were there.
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

namespace {

// Copies len bytes at offset of in into out, in the kernel where it can.
bool copy_range(int in, off_t offset, int out, uint64_t len) {
  while (len > 0) {
    size_t chunk = len > (1u << 30) ? (1u << 30) : static_cast<size_t>(len);
    // sendfile advances offset itself, so after a partial copy the loop below carries on where the
    // kernel stopped.
    ssize_t n = sendfile(out, in, &offset, chunk);
    if (n < 0 && errno == EINTR) continue;
    // The kernel cannot do it for these descriptors: the buffer takes over rather than the copy
    // failing.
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

// Reads up to a NUL, a blank or the full width: "0000755" gives 493. Any other character gives
// UINT64_MAX, which no field of at most 12 digits can reach.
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
  // Whole components are compared, so "a/../b" is refused while "a..b" passes.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string unpack(int package, off_t offset, off_t archive_end, int dir) {
  char header[512];
  while (offset + 512 <= archive_end) {
    if (!read_exact(package, header, sizeof header, offset)) return damaged;
    offset += 512;
    // The archive's end: a block of zeros (a header whose name is empty is damaged, not the end).
    if (header[0] == '\0' && std::memcmp(header, header + 1, sizeof header - 1) == 0) return {};
    // The checksum covers the header with its own eight bytes counted as blanks. An unreadable
    // field never matches, since the sum is at most 512 * 255.
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof header; ++i)
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    if (sum != octal(header + 148, 8)) return damaged;
    // A name that fills its 100 bytes has no terminator. Longer paths put their leading folders in
    // the field at 345.
    std::string name(header, strnlen(header, 100));
    if (header[345] != '\0') name = std::string(header + 345, strnlen(header + 345, 155)) + "/" + name;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // After the trailing slashes are gone, so that "./" has become "." and is taken for the top
    // folder, not for an empty name.
    if (name.starts_with("./")) name.erase(0, 2);
    uint64_t size = octal(header + 124, 12);
    mode_t mode = static_cast<mode_t>(octal(header + 100, 8) & 0777);
    // Compared with the room left rather than added to offset; the loop's condition keeps that
    // difference from being negative.
    if (size == UINT64_MAX || static_cast<uint64_t>(archive_end - offset) < size) return damaged;
    char type = header[156];
    if (name == ".") {
      // the archive's top: the directory itself
    } else if (!safe_name(name)) {
      return damaged;
    } else if (type == '5') {
      // The owner's bits are forced on so that the folder's content can be created in it. Parents
      // are not made on demand: a folder must come before its files.
      if (mkdirat(dir, name.c_str(), mode | 0700) != 0 && errno != EEXIST)
        return error_text("cannot create " + name);
    } else if (type == '0' || type == '\0') {
      int out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
      if (out < 0) return error_text("cannot create " + name);
      bool copied = copy_range(package, offset, out, size);
      // close may change errno, which error_text reads for the message.
      int saved = errno;
      close(out);
      errno = saved;
      if (!copied) return error_text("cannot write " + name);
    } else {
      return damaged;
    }
    // Content is padded to whole blocks: 513 bytes take 1024, and 0 take none.
    offset += static_cast<off_t>((size + 511) / 512 * 512);
  }
  // The data ran out before a block of zeros: the archive was cut short.
  return damaged;
}
