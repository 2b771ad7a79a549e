// replace_file_win.cpp: replacing a file through a temporary file beside it,
// on Windows. The temporary file is flushed to the disk (FlushFileBuffers),
// then ReplaceFileW puts it in the file's place, keeping the file's
// attributes; a new file gets its name from MoveFileExW. Names are UTF-8 and
// reach the system as wide strings. Windows links are not followed: a name is
// replaced as it is, so no kept copy is ever made.
#include "host/replace_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "host/replace_file_parts.h"
#include "host/win.h"

namespace {

// The directory part of p with its separator ("" for a bare name).
std::string dir_part(const std::string &p) {
  size_t cut = p.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

} // namespace

std::FILE *replace_open(const char *path, std::string &temp, ReplaceLinks) {
  temp.clear();
  std::wstring target = widen(path);
  DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      errno = EISDIR;
      return nullptr;
    }
    if (attrs & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
      errno = EINVAL;
      return nullptr;
    }
    // A replacement would get past a write-protected file.
    if (attrs & FILE_ATTRIBUTE_READONLY) {
      errno = EACCES;
      return nullptr;
    }
  }
  std::string dir = dir_part(path);
  std::string name = std::string(path).substr(dir.size());
  if (name.size() > 200) name.resize(200);
  const std::string base = dir + "." + name + "." + std::to_string(GetCurrentProcessId()) + "_";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + std::to_string(attempt);
    int fd = _wopen(widen(candidate.c_str()).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) {
      KeepErrno keep;
      _close(fd);
      remove_file_now(candidate.c_str());
      return nullptr;
    }
    temp = candidate;
    remember_temp(temp);
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

bool replace_commit(std::FILE *f, const std::string &temp, const char *path, ReplaceLinks) {
  Committing committing_now;
  bool ok = std::fflush(f) == 0;
  if (ok && std::ferror(f)) { // an earlier write failed
    ok = false;
    if (errno == 0) errno = EIO;
  }
  // The data reaches the disk before the name does.
  if (ok && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))))) {
    set_errno_from_last_error();
    ok = false;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    replace_abandon(nullptr, temp);
    return false;
  }
  std::wstring from = widen(temp.c_str()), to = widen(path);
  const DWORD attributes = GetFileAttributesW(to.c_str());
  // A directory made in the file's place meanwhile is never replaced (wine's
  // move would take it and what it holds).
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    replace_abandon(nullptr, temp);
    errno = EISDIR;
    return false;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ok = ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    // A file system or a file that ReplaceFile cannot handle: the name moves.
    if (!ok) ok = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  } else {
    ok = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (ok) {
    forget_temp(temp);
    return true;
  }
  set_errno_from_last_error();
  replace_abandon(nullptr, temp);
  return false;
}

std::string replace_kept_copy(const char *) { return std::string(); }

ReplaceRecovery replace_recover(const char *path, std::string &kept) {
  kept = replace_kept_copy(path);
  return ReplaceRecovery::none;
}

void remove_file_now(const char *name) {
  wchar_t wide[4096];
  int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 4096);
  if (n > 0) DeleteFileW(wide);
}

std::string replace_failure_text(const char *, int err) { return std::strerror(err); }
