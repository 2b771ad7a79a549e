// paths.h: where the running program's executable is, and the few host
// calls that making the user's run directory needs (a new directory, a file
// copied only where none is, changing the working directory). The one place
// with these host-specific calls.
#pragma once

#include <string>

// The directory holding the running executable, without a trailing separator;
// "" when the host does not tell.
std::string executable_dir();

// Makes the directory path (one level). True when it is there afterwards as a
// directory, made now or before; errno tells why otherwise.
bool make_directory(const char *path);

enum class CopyResult { COPIED, KEPT, FAILED };

// Copies the regular file from to the new file to. A file (or anything else)
// already at to is never replaced: KEPT. The copy appears whole or not at all.
// FAILED leaves errno telling why.
CopyResult copy_file_if_absent(const char *from, const char *to);

// Gives the directory from the name to, where nothing (or an empty directory)
// is; errno tells why not (EEXIST or ENOTEMPTY: something is there).
bool rename_directory(const char *from, const char *to);
// Removes the directory path and everything below it (best effort).
void remove_tree(const char *path);
// A name for a scratch directory beside path, unique to this process.
std::string scratch_beside(const std::string &path);

// The working directory changed to path; errno tells why not.
bool change_directory(const char *path);

// The working directory, "" when unknown.
std::string current_directory();

// The host's own directory for the programs' per-user data, where it has one
// (Windows: %LOCALAPPDATA%); "" where the XDG rules apply (POSIX hosts).
std::string host_app_data_dir();
