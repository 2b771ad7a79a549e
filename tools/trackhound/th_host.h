// th_host.h: Trackhound's host file calls beyond stdio: a uniquely named
// temporary file beside the image, renamed over it once the image is complete,
// so a failed write never leaves a half-written or truncated image.
#pragma once

#include <cstdio>
#include <string>

// Creates a new, uniquely named file in the directory of path, opened "wb",
// with the permissions an ordinary new file would get. Returns nullptr (and
// leaves tmp empty) on failure, with errno set.
std::FILE *th_open_temp(const char *path, std::string &tmp);

// Flushes and closes f, then renames tmp over path. On failure the temporary
// file is removed, path is untouched and false is returned.
bool th_commit_temp(std::FILE *f, const std::string &tmp, const char *path);

// Closes f (if open) and removes the temporary file.
void th_discard_temp(std::FILE *f, const std::string &tmp);
