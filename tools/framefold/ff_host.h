// ff_host.h: the few host file-system calls framefold needs beyond stdio:
// the size of a file, and a uniquely named scratch file beside a frame that
// replaces the frame by a rename once it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Size of the file at path; false when it cannot be examined.
bool ff_file_size(const char *path, std::uint64_t &size);

// Creates a new, uniquely named file in the directory of path, opened "wb",
// with the permissions an ordinary new file would get. Returns nullptr (and
// leaves scratch empty) on failure.
std::FILE *ff_open_scratch(const char *path, std::string &scratch);

// Flushes and closes f, then renames scratch over path. On failure the
// scratch file is removed, path is untouched and false is returned.
bool ff_commit_scratch(std::FILE *f, const std::string &scratch, const char *path);

// Closes f (if open) and removes the scratch file.
void ff_discard_scratch(std::FILE *f, const std::string &scratch);
