// scratch_file.h: replacing a host file whole, for the companion programs.
// A file that a tool rewrites is built in a uniquely named hidden scratch file
// in the target's own directory (so the rename never crosses file systems) and
// renamed over the target only when complete; a failed run never leaves a
// half-written file under the user's name. Also the size of a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Size of the file at path; false when it cannot be examined.
bool scratch_file_size(const char *path, std::uint64_t &size);

// Creates a new file "<dir of path>/.<tag>.XXXXXX", opened "wb", with the
// permissions an ordinary new file would get. Returns nullptr (scratch left
// empty, errno set) on failure.
std::FILE *scratch_open(const char *path, const char *tag, std::string &scratch);

// Flushes and closes f, then renames scratch over path. On failure the scratch
// file is removed, path is untouched, errno tells why and false is returned.
bool scratch_commit(std::FILE *f, const std::string &scratch, const char *path);

// Closes f (if open) and removes the scratch file.
void scratch_discard(std::FILE *f, const std::string &scratch);
