// host_fs.cpp: directory listing, file status and whole-file replacement on
// POSIX hosts and on Windows.
#include "shell/host_fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

// Wraps the host's directory, status and file-identity calls, and replaces whole files by way of a
// temporary file. A writer takes a stream from open_temp_beside, writes to it and ends with either
// commit_temp or discard_temp; both close the stream, so it must not be used afterwards.
// write_file_atomically is that sequence for one buffer. The rename comes last, so a failure
// before it leaves the file at path as it was.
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
  // stat follows symbolic links, so a link is described by its target, and a dangling one returns
  // the untouched defaults as any other failure does.
  if (stat(path, &s) != 0) return st;
  st.exists = true;
  st.is_dir = (s.st_mode & S_IFMT) == S_IFDIR;
  st.is_regular = (s.st_mode & S_IFMT) == S_IFREG;
  st.size = static_cast<uint64_t>(s.st_size);
  st.mtime = s.st_mtime;
  st.ctime = s.st_ctime;
  return st;
}

// The temporary shares the target's directory because the rename that commits it works only within
// one file system. On failure the result is null and tmp_path stays empty.
std::FILE *open_temp_beside(const char *path, std::string &tmp_path) {
  tmp_path.clear();
  std::string tmpl = std::string(path) + ".tmpXXXXXX";
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(path) + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                       std::to_string(attempt);
    // _O_EXCL makes the open fail when the name is taken, so an existing file is not overwritten;
    // the next attempt tries another number.
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0666);
    if (fd < 0) continue;
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) { _close(fd); std::remove(name.c_str()); return nullptr; }
    tmp_path = name;
    return f;
  }
  return nullptr;
#else
  // mkstemp writes the name it chose over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return nullptr;
  // Keep the permissions an ordinary new file would get, not mkstemp's 0600.
  mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022 this gives 0666 & ~022 = 0644.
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

bool commit_temp(std::FILE *f, const std::string &tmp_path, const char *path) {
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
#ifndef _WIN32
  // The data must reach the disk before the rename makes them visible under path. EINVAL means the
  // descriptor cannot be synced, which does not count as a failure.
  if (ok) ok = fsync(fileno(f)) == 0 || errno == EINVAL;
#endif
  // Closes even after an earlier error, and before the rename, since closing can itself report a
  // failed write.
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

void discard_temp(std::FILE *f, const std::string &tmp_path) {
  if (f) std::fclose(f);
  if (!tmp_path.empty()) std::remove(tmp_path.c_str());
}

bool write_file_atomically(const char *path, const void *data, size_t len) {
  std::string tmp;
  std::FILE *f = open_temp_beside(path, tmp);
  if (!f) return false;
  // A len of 0 skips the write, so data may be null and the result is an empty file.
  if (len && std::fwrite(data, 1, len, f) != len) {
    discard_temp(f, tmp);
    return false;
  }
  return commit_temp(f, tmp, path);
}

std::string path_join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  char last = dir.back();
  // Either separator at the end of dir is accepted on every host: "a/" and "b" give "a/b", as do
  // "a" and "b".
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

bool file_id(const char *path, HostFileId &id) {
#ifdef _WIN32
  // Access 0 asks for metadata only, and FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened
  // too.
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
