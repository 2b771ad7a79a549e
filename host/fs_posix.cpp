// fs_posix.cpp: directory listing, file status and identity on POSIX hosts.
#include "host/fs.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps opendir, stat and ftruncate so that a failure reaches the caller as false, or as a status
// whose exists stays false.
bool list_directory(const char *dir, std::vector<std::string> &names) {
  names.clear();
  DIR *d = opendir(dir);
  if (!d) return false;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

HostFileStatus file_status(const char *path) {
  HostFileStatus st;
  struct stat s;
  // stat follows symbolic links: a link to a directory reports is_dir, and a link whose target is
  // gone reports exists false.
  if (stat(path, &s) != 0) return st;
  st.exists = true;
  st.is_dir = (s.st_mode & S_IFMT) == S_IFDIR;
  st.is_regular = (s.st_mode & S_IFMT) == S_IFREG;
  st.size = static_cast<uint64_t>(s.st_size);
  st.mtime = s.st_mtime;
  st.ctime = s.st_ctime;
  return st;
}

bool file_id(const char *path, HostFileId &id) {
  struct stat s;
  if (stat(path, &s) != 0) return false;
  id.dev = static_cast<uint64_t>(s.st_dev);
  id.ino = static_cast<uint64_t>(s.st_ino);
  return true;
}

bool path_is_absolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

bool file_truncate(std::FILE *f, long long size) {
  // The flush comes first: bytes still in the stdio buffer would otherwise be written after the
  // cut and could lengthen the file again.
  return std::fflush(f) == 0 && ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
}
