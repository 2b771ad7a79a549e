// fs.cpp: what the file-system helpers share on every host.
#include "host/fs.h"

std::string path_join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}
