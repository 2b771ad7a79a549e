// open.cpp: opening a regular file for reading on POSIX hosts and on
// Windows, checked on the descriptor after the open.
#include "host/open.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string too_large(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

} // namespace

std::FILE *open_regular_file(const char *path, std::string &why, size_t limit) {
  why.clear();
#ifdef _WIN32
  int fd = _open(path, _O_RDONLY | _O_BINARY);
#else
  // O_NONBLOCK: the open of a FIFO without a writer would wait for one.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) {
    const int e = errno;
    why = std::strerror(e);
    errno = e;
    return nullptr;
  }
  int fault = 0;
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0)
    fault = errno;
  else if ((st.st_mode & _S_IFMT) == _S_IFDIR)
    fault = EISDIR;
  else if ((st.st_mode & _S_IFMT) != _S_IFREG)
    fault = EINVAL;
#else
  struct stat st;
  if (fstat(fd, &st) != 0)
    fault = errno;
  else if (S_ISDIR(st.st_mode))
    fault = EISDIR;
  else if (!S_ISREG(st.st_mode))
    fault = EINVAL;
  // Reads of a regular file do not block anyway; clear it so that the stream
  // behaves as an ordinary one.
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    fault = errno;
#endif
  if (fault == 0 && limit > 0 && static_cast<unsigned long long>(st.st_size) > limit) fault = EFBIG;
  std::FILE *f = nullptr;
  if (fault == 0) {
#ifdef _WIN32
    f = _fdopen(fd, "rb");
#else
    f = fdopen(fd, "rb");
#endif
    if (!f) fault = errno;
  }
  if (f) return f;
  why = fault == EINVAL ? "Not a regular file" : fault == EFBIG ? too_large(limit) : std::strerror(fault);
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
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
    why = over ? too_large(limit) : std::strerror(e ? e : EIO);
    return false;
  }
  return true;
}
