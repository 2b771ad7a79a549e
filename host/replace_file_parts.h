// replace_file_parts.h: what the two halves of the replace-safely helper
// (replace_file_posix.cpp, replace_file_win.cpp) share with its common part
// (replace_file.cpp). Nothing else includes it.
#pragma once

#include <cerrno>
#include <string>

// Keeps errno across the clean-up that follows a failure.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

// The temporary files of the replacements under way, for a handler that
// removes them.
void remember_temp(const std::string &name);
void forget_temp(const std::string &name);

// Marks a commit under way for its whole scope; a signal deferred meanwhile
// takes effect at its end.
struct Committing {
  Committing();
  ~Committing();
  Committing(const Committing &) = delete;
  Committing &operator=(const Committing &) = delete;
};

// The host's removal of a file by its name (async-signal-safe).
void remove_file_now(const char *name);
