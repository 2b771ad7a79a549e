// open.cpp: reading a whole regular file, on every host.
#include "host/open.h"

#include <cerrno>
#include <cstring>

std::string open_too_large(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

bool read_regular_file(const char *path, size_t limit, std::string &bytes, std::string &why) {
  bytes.clear();
  std::FILE *f = open_regular_file(path, why, limit);
  if (!f) return false;
  char buf[65536];
  size_t n;
  bool over = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (bytes.size() + n > limit) {
      over = true;
      break;
    }
    bytes.append(buf, n);
  }
  const bool bad = std::ferror(f) != 0;
  const int e = errno;
  std::fclose(f);
  if (over || bad) {
    bytes.clear();
    why = over ? open_too_large(limit) : std::strerror(e ? e : EIO);
    return false;
  }
  return true;
}
