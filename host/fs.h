// fs.h: the host's file-system calls that the emulator needs beyond stdio:
// directory listing and file status. This is the one place with host-specific
// directory calls; replacing a file whole is host/replace_file.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct HostFileStatus {
  bool exists = false;
  bool is_dir = false;
  bool is_regular = false;
  uint64_t size = 0;
  std::time_t mtime = 0; // last modification
  std::time_t ctime = 0; // last status change
};

// Fills names with the entries of dir in the order the host returns them,
// without "." and "..". Returns false when dir cannot be opened.
bool list_directory(const char *dir, std::vector<std::string> &names);

// Status of path; exists is false when it cannot be examined.
HostFileStatus file_status(const char *path);

// Joins a directory and a name with the host's separator ("dir/name").
std::string path_join(const std::string &dir, const std::string &name);
// True when path does not depend on the working directory ("/x"; on Windows
// also "C:\x" and "\\server\x").
bool path_is_absolute(const std::string &path);

// What makes a file the same file under two names: the device and the file's
// number on it (on Windows the volume serial and the file index).
struct HostFileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const HostFileId &o) const { return dev == o.dev && ino == o.ino; }
};

// Cuts the open file f to size bytes (what was written through f is flushed
// first); false when it cannot be.
bool file_truncate(std::FILE *f, long long size);

// Identity of the file or directory at path (a symbolic link is followed);
// false when it cannot be examined.
bool file_id(const char *path, HostFileId &id);
