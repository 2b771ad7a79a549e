// scratch.cpp: scratch directories for the tests.
#include "support/scratch.h"

#include "host/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string random_hex(int digits) {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  char text[20];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(pick() >> (64 - 4 * digits)));
  return text;
}

// A GoogleTest death test's child on Windows (and in the threadsafe style)
// runs the test again from its start in a new process, so a directory the
// test made before the death statement must have the same name there: the
// name is the run's (which the child inherits in the environment), the test's
// and the count of directories the test has made. "" outside a test.
std::string name_in_test(bool *child) {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return "";
  *child = !GTEST_FLAG_GET(internal_run_death_test).empty();
  static const char kRun[] = "VANDREL_TEST_RUN";
  static std::string run;
  if (run.empty()) {
    const char *inherited = std::getenv(kRun);
    run = *child && inherited ? inherited : random_hex(12);
    static std::string setting = std::string(kRun) + "=" + run;
    putenv(&setting[0]);
  }
  static std::string last_test;
  static int made = 0;
  const std::string full = std::string(test->test_suite_name()) + "." + test->name();
  if (full != last_test) {
    last_test = full;
    made = 0;
  }
  const size_t hash = std::hash<std::string>()(full);
  char name[64];
  std::snprintf(name, sizeof name, "vandrel-test-%s-%08llx-%d", run.c_str(),
                static_cast<unsigned long long>(hash & 0xffffffffu), made++);
  return name;
}

} // namespace

// A new directory (create_directory fails on one that is there), as mkdtemp
// makes it but on every host; in a death test's child, the parent's one.
TempDir::TempDir() {
  const fs::path tmp = fs::temp_directory_path();
  bool child = false;
  const std::string fixed = name_in_test(&child);
  std::error_code ec;
  if (!fixed.empty()) {
    const bool made = fs::create_directory(tmp / fixed, ec);
    if (made || (child && fs::is_directory(tmp / fixed, ec))) {
      path_ = (tmp / fixed).string();
      owned_ = made;
      return;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "vandrel-test-" + random_hex(12);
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
  if (owned_) fs::remove_all(path_, ec);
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
