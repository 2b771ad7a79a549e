// paths.cpp: what the run directory's calls share on every host (the
// standard library does it alike).
#include "host/paths.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

bool rename_directory(const char *from, const char *to) { return std::rename(from, to) == 0; }

void remove_tree(const char *path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}
