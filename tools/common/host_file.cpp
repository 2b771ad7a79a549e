// host_file.cpp: file status for the companion programs (POSIX stat, which the
// Windows C library offers too).
#include "tools/common/host_file.h"

#include <sys/stat.h>

bool host_file_size(const char *path, std::uint64_t &size) {
  struct stat s;
  if (stat(path, &s) != 0) return false;
  size = static_cast<std::uint64_t>(s.st_size);
  return true;
}
