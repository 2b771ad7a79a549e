// open.cpp: opening and reading a whole regular file, on every host; the
// host's calls are in open_posix.cpp and open_win.cpp.
#include "host/open.h"

#include <cerrno>
#include <cstring>

#include "host/open_parts.h"

namespace {

std::string open_too_large(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

} // namespace

// A limit of 0 leaves the size unchecked. On success the stream owns the descriptor, so the
// caller's fclose closes both; on every failure after the open the descriptor is closed here.
std::FILE *open_regular_file(const char *path, std::string &why, size_t limit) {
  why.clear();
  const int fd = open_descriptor(path);
  if (fd < 0) {
    const int e = errno;
    why = std::strerror(e);
    errno = e;
    return nullptr;
  }
  unsigned long long size = 0;
  int fault = regular_file_fault(fd, &size);
  if (fault == 0 && limit > 0 && size > limit) fault = EFBIG;
  std::FILE *f = nullptr;
  if (fault == 0) {
    f = descriptor_stream(fd);
    if (!f) fault = errno;
  }
  if (f) return f;
  why = fault == EINVAL ? "Not a regular file" : fault == EFBIG ? open_too_large(limit) : std::strerror(fault);
  close_descriptor(fd);
  // Set last, since strerror and the close may change errno.
  errno = fault;
  return nullptr;
}

bool read_regular_file(const char *path, size_t limit, std::string &bytes, std::string &why) {
  bytes.clear();
  std::FILE *f = open_regular_file(path, why, limit);
  if (!f) return false;
  char buf[65536];
  size_t n;
  bool over = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // The size seen at the open can be outdated, so the bytes read are counted too. With a limit
    // of 100000, a first block of 65536 passes and a second of 34465 is refused. A limit of 0
    // refuses any file that is not empty.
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
