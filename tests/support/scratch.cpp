// scratch.cpp: scratch directories for the tests.
#include "support/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Gives a test its own directory under the system's temporary path, with file helpers that take
// names relative to it, and a current directory that is switched back at the end of a scope. A
// directory that cannot be made or entered aborts the process, as the test would otherwise work in
// the wrong place.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vandrel-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string &name, const std::string &bytes) const {
  fs::path p = fs::path(path_) / name;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(const std::string &name) const { return read_file(file(name)); }

bool TempDir::exists(const std::string &name) const { return fs::exists(fs::path(path_) / name); }

void TempDir::mkdir(const std::string &name) const {
  std::error_code ec;
  fs::create_directories(fs::path(path_) / name, ec);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScopedChdir::ScopedChdir(const std::string &dir) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) old_ = buf;
  if (chdir(dir.c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
}

ScopedChdir::~ScopedChdir() {
  // old_ is empty if getcwd() failed, and then there is nowhere to return to.
  if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror("chdir");
}
