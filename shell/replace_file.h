// replace_file.h: replacing a host file whole without ever leaving it half
// written. The new contents go to a temporary file beside the file first; only
// when all of it has reached the disk does it take the file's place. This is the
// one implementation for everything Vandrel and its tools rewrite: the disk
// write-back, the image tools' images, logs and split files, files received by
// the virtual floppy, the settings file and the companion tools' output. The
// file compiles on its own (the tools build it without the rest of Vandrel).
//
// - A symbolic link is followed: the file it points to is replaced and the link
//   stays a link.
// - The replaced file keeps its permissions (and, where the host allows, its
//   owner); a new file gets what an ordinary new file would.
// - A file with more than one hard link is written in place, but only after the
//   whole new contents have been written to the temporary file, so a full disk
//   is found before the file is touched.
// - A file the user may not write is refused, as opening it would be.
// - Every failure removes the temporary file and leaves errno telling why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens a new temporary file, "wb", in the directory of the file that path
// names. Returns nullptr (temp left empty, errno set) when path cannot be
// replaced: a directory or other non-regular file, a file the user may not
// write, or a directory where nothing can be created.
std::FILE *replace_open(const char *path, std::string &temp);

// Flushes f to the disk, closes it and puts its contents in place of path.
// On failure path is as it was, the temporary file is gone, errno tells why.
bool replace_commit(std::FILE *f, const std::string &temp, const char *path);

// Closes f (when open) and removes the temporary file; errno is kept.
void replace_abandon(std::FILE *f, const std::string &temp);

// The whole cycle for contents held in memory.
bool replace_file(const char *path, const void *data, std::size_t len);
