// open_posix.cpp: the POSIX calls behind opening a regular file for reading
// (open.cpp checks the descriptor after the open).
#include "host/open.h"
#include "host/open_parts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_descriptor(const char *path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

int regular_file_fault(int fd, unsigned long long *size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Reads of a regular file do not block anyway; clear O_NONBLOCK so that the
  // stream behaves as an ordinary one.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return errno;
  *size = static_cast<unsigned long long>(st.st_size);
  return 0;
}

std::FILE *descriptor_stream(int fd) { return fdopen(fd, "rb"); }
void close_descriptor(int fd) { close(fd); }

std::FILE *host_fopen(const char *path, const char *mode) { return std::fopen(path, mode); }
int host_remove(const char *path) { return std::remove(path); }
