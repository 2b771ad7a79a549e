// win_win.cpp: UTF-8 and UTF-16 file names, and the system's errors as errno.
#include "host/win.h"

#include <cerrno>
#include <windows.h>

// Converts text between UTF-8 and UTF-16, measuring first and then filling, and turns system
// errors into errno; null, empty or failed input gives an empty string.
std::wstring widen(const char *utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of becoming replacement characters.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &w[0], n);
  // The count includes the terminating null: "ab" gives n = 3, cut to 2.
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

std::string narrow(const wchar_t *wide) {
  if (!wide || !*wide) return std::string();
  // With flags 0 an unpaired surrogate becomes U+FFFD; it does not fail.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

int errno_of_last_error() {
  // Read this before another system call on the thread overwrites it.
  switch (GetLastError()) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_NETPATH: return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION: return EACCES;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS: return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL: return ENOSPC;
  case ERROR_WRITE_PROTECT: return EROFS;
  case ERROR_DIRECTORY: return ENOTDIR;
  case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY: return ENOMEM;
  case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
  // Unlisted codes, even ERROR_SUCCESS, give EIO, so the result is never 0.
  default: return EIO;
  }
}

void set_errno_from_last_error() { errno = errno_of_last_error(); }
