// open.h: opening a file the user names for reading (PROM images, the
// settings, command files, assembler sources). Only a regular file is read:
// the check is made on the open descriptor, so a name swapped after a check
// by name cannot get past it, and the open does not wait on a FIFO. This is
// the one place with the host's calls for it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Size limits, far above any real file and small enough to hold in memory:
// command files (startup.cmd, --cmd, the console's do, the menu's command
// file) and assembler sources with their includes.
constexpr size_t COMMAND_FILE_LIMIT = size_t{1} << 20;
constexpr size_t SOURCE_FILE_LIMIT = size_t{16} << 20;

// Opens path for reading in binary mode. Returns nullptr when it cannot be
// opened, is not a regular file or, with a limit, is larger than limit bytes;
// why then holds the reason ("Is a directory", "Not a regular file", "larger
// than N bytes" or the system's reason) and errno is ENOENT when the file does
// not exist.
std::FILE *open_regular_file(const char *path, std::string &why, size_t limit = 0);

// Reads the whole regular file at path into bytes, at most limit bytes (a file
// that grows past it while it is read is refused too).
bool read_regular_file(const char *path, size_t limit, std::string &bytes, std::string &why);

// std::fopen and std::remove for a name in UTF-8 (on Windows through the
// wide-character calls; elsewhere the same calls).
std::FILE *host_fopen(const char *path, const char *mode);
int host_remove(const char *path);
