// fs.cpp: directory listing and file status on POSIX hosts and on Windows.
#include "host/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

bool list_directory(const char *dir, std::vector<std::string> &names) {
  names.clear();
#ifdef _WIN32
  std::string pattern = std::string(dir) + "\\*";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    if (std::strcmp(fd.cFileName, ".") != 0 && std::strcmp(fd.cFileName, "..") != 0)
      names.emplace_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
#else
  DIR *d = opendir(dir);
  if (!d) return false;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  closedir(d);
  return true;
#endif
}

HostFileStatus file_status(const char *path) {
  HostFileStatus st;
  struct stat s;
  if (stat(path, &s) != 0) return st;
  st.exists = true;
  st.is_dir = (s.st_mode & S_IFMT) == S_IFDIR;
  st.is_regular = (s.st_mode & S_IFMT) == S_IFREG;
  st.size = static_cast<uint64_t>(s.st_size);
  st.mtime = s.st_mtime;
  st.ctime = s.st_ctime;
  return st;
}

std::string path_join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

bool file_id(const char *path, HostFileId &id) {
#ifdef _WIN32
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  id.dev = info.dwVolumeSerialNumber;
  id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
#else
  struct stat s;
  if (stat(path, &s) != 0) return false;
  id.dev = static_cast<uint64_t>(s.st_dev);
  id.ino = static_cast<uint64_t>(s.st_ino);
  return true;
#endif
}
