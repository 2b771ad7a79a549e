// pw_file.h: replacing a host file whole. A file that portwright rewrites is
// built in a uniquely named temporary file beside it and renamed over it at the
// end, so a failed run never leaves a half-written file under the user's name.
#pragma once

#include <cstdio>
#include <string>

namespace pw {

// Creates a new temporary file in the directory of path, opened "wb".
// Returns nullptr (tmp_path left empty) when it cannot be created.
std::FILE *temp_open(const char *path, std::string &tmp_path);

// Flushes and closes f and renames tmp_path over path. On any failure the
// temporary file is removed, path stays as it was, and false is returned.
bool temp_commit(std::FILE *f, const std::string &tmp_path, const char *path);

// Closes f and removes the temporary file.
void temp_discard(std::FILE *f, const std::string &tmp_path);

} // namespace pw
