// open_win.cpp: the Windows calls behind opening a regular file for reading
// (open.cpp checks the descriptor after the open); names in UTF-8 through the
// wide-character calls.
#include "host/open.h"
#include "host/open_parts.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "host/win.h"

int open_descriptor(const char *path) {
  const std::wstring name = widen(path);
  const int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY);
  // The C library refuses a directory as "Permission denied".
  if (fd < 0 && errno == EACCES) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
  }
  return fd;
}

int regular_file_fault(int fd, unsigned long long *size) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return errno;
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return EINVAL;
  *size = static_cast<unsigned long long>(st.st_size);
  return 0;
}

std::FILE *descriptor_stream(int fd) { return _fdopen(fd, "rb"); }
void close_descriptor(int fd) { _close(fd); }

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
