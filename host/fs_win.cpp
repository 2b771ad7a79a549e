// fs_win.cpp: directory listing, file status and identity on Windows, through
// the wide-character calls (names in UTF-8).
#include "host/fs.h"

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "host/win.h"

// Widens UTF-8 paths for the wide-character calls and narrows the names found; a failure comes
// back as false, or as a status whose exists stays false.
bool list_directory(const char *dir, std::vector<std::string> &names) {
  names.clear();
  std::wstring pattern = widen(dir) + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  // A drive root has no "." or ".." entry, so an empty one matches nothing: that is success with
  // names empty.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND; // an empty drive root
  do {
    if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) names.push_back(narrow(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

HostFileStatus file_status(const char *path) {
  HostFileStatus st;
  struct _stat64 s;
  if (_wstat64(widen(path).c_str(), &s) != 0) return st;
  st.exists = true;
  st.is_dir = (s.st_mode & _S_IFMT) == _S_IFDIR;
  st.is_regular = (s.st_mode & _S_IFMT) == _S_IFREG;
  st.size = static_cast<uint64_t>(s.st_size);
  st.mtime = static_cast<std::time_t>(s.st_mtime);
  st.ctime = static_cast<std::time_t>(s.st_ctime);
  return st;
}

bool file_id(const char *path, HostFileId &id) {
  // Access 0 asks for attributes only, so a file open elsewhere can still be examined; CreateFileW
  // opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  id.dev = info.dwVolumeSerialNumber;
  // Widened before the shift, since a 32-bit value cannot be shifted by 32: high 1 and low 5 give
  // 0x100000005.
  id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// "C:\..." or "C:/...", a network path "\\server\...", or "/..." (the current drive's root).
bool path_is_absolute(const std::string &path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  // The separator is required because "C:x" depends on drive C's current directory: "C:" and "C:x"
  // give false, "C:/" true.
  return path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool file_truncate(std::FILE *f, long long size) {
  return std::fflush(f) == 0 && _chsize_s(_fileno(f), size) == 0;
}
