// paths_win.cpp: the executable's directory (GetModuleFileName), new
// directories, copies that never replace a file, the working directory and
// %LOCALAPPDATA%, on Windows; names in UTF-8 through the wide-character calls.
#include "host/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <process.h>
#include <windows.h>

#include "host/win.h"

std::string executable_dir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  // A path that does not fit is cut and the buffer's size returned, so a result of 1040 (MAX_PATH
  // * 4) or more is no whole path and gives "".
  if (n == 0 || n >= MAX_PATH * 4) return "";
  std::wstring path(buf, n);
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return "";
  // The separator is dropped unless it is the first character: "C:\tools\prog.exe" gives
  // "C:\tools".
  return narrow(path.substr(0, cut == 0 ? 1 : cut).c_str());
}

std::string scratch_beside(const std::string &path) {
  return path + ".partial-" + std::to_string(static_cast<long>(_getpid()));
}

bool make_directory(const char *path) {
  std::wstring w = widen(path);
  if (CreateDirectoryW(w.c_str(), nullptr)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    set_errno_from_last_error();
    return false;
  }
  DWORD attrs = GetFileAttributesW(w.c_str());
  // The name is taken: a directory there counts as success, anything else fails with EEXIST.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
  errno = EEXIST;
  return false;
}

// CopyFile with fail-if-exists never replaces a file; its copy is flushed
// before it is reported done.
CopyResult copy_file_if_absent(const char *from, const char *to) {
  std::wstring src = widen(from), dst = widen(to);
  // The source is checked first, so a missing one fails with the system's reason and a directory
  // with EINVAL, before anything is made at the target.
  DWORD attrs = GetFileAttributesW(src.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return CopyResult::FAILED;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EINVAL;
    return CopyResult::FAILED;
  }
  if (CopyFileW(src.c_str(), dst.c_str(), TRUE)) {
    // CopyFileW hands back no handle, so the copy is opened again by name, with write access,
    // which FlushFileBuffers needs.
    HANDLE h = CreateFileW(dst.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FlushFileBuffers(h);
      CloseHandle(h);
    }
    return CopyResult::COPIED;
  }
  DWORD err = GetLastError();
  // Something already at the target is no failure: it stays as it is and errno is not set.
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return CopyResult::KEPT;
  set_errno_from_last_error();
  return CopyResult::FAILED;
}

bool change_directory(const char *path) {
  if (SetCurrentDirectoryW(widen(path).c_str())) return true;
  set_errno_from_last_error();
  return false;
}

std::string current_directory() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
  // When the buffer is too small the call returns the size it needs, so a large n means that buf
  // holds no path; 0 means the call failed.
  if (n == 0 || n >= MAX_PATH * 4) return "";
  return narrow(buf);
}

std::string host_app_data_dir() {
  // The pointer belongs to the C library's environment, so a converted copy is returned; an unset
  // variable gives a null pointer and so "".
  const wchar_t *dir = _wgetenv(L"LOCALAPPDATA");
  return dir ? narrow(dir) : std::string();
}
