// scratch.cpp: scratch directories for the tests.
#include "support/scratch.h"

#include "host/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace fs = std::filesystem;

// A new directory of a random name (create_directory fails on one that is
// there), as mkdtemp makes it but on every host.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  const fs::path tmp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "vandrel-test-%012llx", static_cast<unsigned long long>(pick() >> 16));
    std::error_code ec;
    if (fs::create_directory(tmp / name, ec)) {
      path_ = (tmp / name).string();
      return;
    }
  }
  std::perror("TempDir");
  std::abort();
}

TempDir::~TempDir() {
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
  old_ = current_directory();
  if (!change_directory(dir.c_str())) {
    std::perror("chdir");
    std::abort();
  }
}

ScopedChdir::~ScopedChdir() {
  if (!old_.empty() && !change_directory(old_.c_str())) std::perror("chdir");
}
