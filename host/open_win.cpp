// open_win.cpp: opening a regular file for reading on Windows, checked on the
// descriptor after the open; names in UTF-8 through the wide-character calls.
#include "host/open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "host/win.h"

std::string open_too_large(size_t limit);

std::FILE *open_regular_file(const char *path, std::string &why, size_t limit) {
  why.clear();
  int fd = _wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    const int e = errno;
    why = std::strerror(e);
    errno = e;
    return nullptr;
  }
  int fault = 0;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0)
    fault = errno;
  else if ((st.st_mode & _S_IFMT) == _S_IFDIR)
    fault = EISDIR;
  else if ((st.st_mode & _S_IFMT) != _S_IFREG)
    fault = EINVAL;
  if (fault == 0 && limit > 0 && static_cast<unsigned long long>(st.st_size) > limit) fault = EFBIG;
  std::FILE *f = nullptr;
  if (fault == 0) {
    f = _fdopen(fd, "rb");
    if (!f) fault = errno;
  }
  if (f) return f;
  why = fault == EINVAL ? "Not a regular file" : fault == EFBIG ? open_too_large(limit) : std::strerror(fault);
  _close(fd);
  errno = fault;
  return nullptr;
}

std::FILE *host_fopen(const char *path, const char *mode) {
  // Windows' C library does not know C11's "x" (only a new file): the open
  // with _O_EXCL does it.
  std::string m = mode;
  size_t x = m.find('x');
  if (x == std::string::npos) return _wfopen(widen(path).c_str(), widen(mode).c_str());
  m.erase(x, 1);
  int flags = _O_CREAT | _O_EXCL | (m.find('b') != std::string::npos ? _O_BINARY : 0) |
              (m.find('+') != std::string::npos ? _O_RDWR : _O_WRONLY);
  int fd = _wopen(widen(path).c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE *f = _fdopen(fd, m.c_str());
  if (!f) _close(fd);
  return f;
}

int host_remove(const char *path) { return _wremove(widen(path).c_str()); }
