// pw_file.cpp: temporary file beside a target and the rename over it, on POSIX
// hosts and on Windows. The only host-specific file calls of portwright.
#include "tools/portwright/pw_file.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pw {

// Builds a file's new content beside its target, so that the target changes only in one final
// rename. Opening yields a stream and the temporary's name; the caller writes, then hands both to
// either the commit or the discard, not both, because each closes the stream.
std::FILE *temp_open(const char *path, std::string &tmp_path) {
  tmp_path.clear();
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(path) + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                       std::to_string(attempt);
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
    if (fd < 0) continue;
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) {
      _close(fd);
      std::remove(name.c_str());
      return nullptr;
    }
    tmp_path = name;
    return f;
  }
  return nullptr;
#else
  std::string tmpl = std::string(path) + ".tmpXXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, null-terminated copy; the buffer
  // then holds the real name.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return nullptr;
  // An ordinary new file's permissions, not mkstemp's 0600.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. With 022 the file gets
  // 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(buf.data());
    return nullptr;
  }
  tmp_path = buf.data();
  return f;
#endif
}

bool temp_commit(std::FILE *f, const std::string &tmp_path, const char *path) {
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
#ifndef _WIN32
  // Data goes to disk before the rename; EINVAL, from a file that cannot be synced, counts as
  // success.
  if (ok) ok = fsync(fileno(f)) == 0 || errno == EINVAL;
#endif
  if (std::fclose(f) != 0) ok = false;
  if (ok) {
#ifdef _WIN32
    ok = MoveFileExA(tmp_path.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    ok = std::rename(tmp_path.c_str(), path) == 0;
#endif
  }
  if (!ok) std::remove(tmp_path.c_str());
  return ok;
}

void temp_discard(std::FILE *f, const std::string &tmp_path) {
  if (f) std::fclose(f);
  if (!tmp_path.empty()) std::remove(tmp_path.c_str());
}

} // namespace pw
