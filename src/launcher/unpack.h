#pragma once

// The package's archive unpacked, and the reads and writes it stands on: apart from the launcher's
// main so that the tests and the fuzzer run them on archives of their own.
#include <sys/types.h>

#include <string>

inline constexpr char damaged[] = "the package file is damaged: download it again";

std::string error_text(const std::string& what);  // what, then the last error's text
bool read_exact(int fd, void* buf, size_t n, off_t at);
bool write_all(int fd, const char* p, size_t n);

// Unpacks the ustar archive in [offset, end) of package into the folder dir (descriptors): folders
// and regular files named inside dir, nothing else. Returns what went wrong, or an empty string.
std::string unpack(int package, off_t offset, off_t end, int dir);
