// scratch_file.cpp: scratch file beside a target and the rename over it, on
// POSIX hosts and on Windows: the companion programs' one place with host file
// calls beyond stdio.
#include "tools/common/scratch_file.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

bool scratch_file_size(const char *path, std::uint64_t &size) {
  struct stat s;
  if (stat(path, &s) != 0) return false;
  size = static_cast<std::uint64_t>(s.st_size);
  return true;
}

// The directory part of path with its trailing separator ("" for a bare name).
static std::string dir_prefix(const char *path) {
  std::string p(path);
  std::size_t cut = p.find_last_of("/");
#ifdef _WIN32
  std::size_t alt = p.find_last_of("\\:");
  if (alt != std::string::npos && (cut == std::string::npos || alt > cut)) cut = alt;
#endif
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

std::FILE *scratch_open(const char *path, const char *tag, std::string &scratch) {
  scratch.clear();
  std::string base = dir_prefix(path) + "." + tag + ".";
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base + std::to_string(_getpid()) + "_" + std::to_string(attempt);
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) {
      _close(fd);
      std::remove(name.c_str());
      return nullptr;
    }
    scratch = name;
    return f;
  }
  return nullptr;
#else
  std::string tmpl = base + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file private; the result gets what a new file would get.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) { /* keep the private mode */ }
  std::FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    unlink(buf.data());
    errno = e;
    return nullptr;
  }
  scratch = buf.data();
  return f;
#endif
}

bool scratch_commit(std::FILE *f, const std::string &scratch, const char *path) {
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0) ok = false;
  if (ok) {
#ifdef _WIN32
    ok = MoveFileExA(scratch.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    ok = std::rename(scratch.c_str(), path) == 0;
#endif
  }
  if (!ok) {
    int e = errno;
    std::remove(scratch.c_str());
    errno = e;
  }
  return ok;
}

void scratch_discard(std::FILE *f, const std::string &scratch) {
  if (f) std::fclose(f);
  if (!scratch.empty()) std::remove(scratch.c_str());
}
