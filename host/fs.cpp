// fs.cpp: what the file-system helpers share on every host.
#include "host/fs.h"

std::string path_join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

bool path_is_absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return true;
#ifdef _WIN32
  if (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  if (path.size() > 1 && path[0] == '\\' && path[1] == '\\') return true;
#endif
  return false;
}
