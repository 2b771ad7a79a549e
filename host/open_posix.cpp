// open_posix.cpp: opening a regular file for reading on POSIX hosts, checked
// on the descriptor after the open.
#include "host/open.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string open_too_large(size_t limit);

std::FILE *open_regular_file(const char *path, std::string &why, size_t limit) {
  why.clear();
  // O_NONBLOCK: the open of a FIFO without a writer would wait for one.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    why = std::strerror(e);
    errno = e;
    return nullptr;
  }
  int fault = 0;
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
  if (fault == 0 && limit > 0 && static_cast<unsigned long long>(st.st_size) > limit) fault = EFBIG;
  std::FILE *f = nullptr;
  if (fault == 0) {
    f = fdopen(fd, "rb");
    if (!f) fault = errno;
  }
  if (f) return f;
  why = fault == EINVAL ? "Not a regular file" : fault == EFBIG ? open_too_large(limit) : std::strerror(fault);
  close(fd);
  errno = fault;
  return nullptr;
}

std::FILE *host_fopen(const char *path, const char *mode) { return std::fopen(path, mode); }
int host_remove(const char *path) { return std::remove(path); }
