// scratch.h: a scratch directory for a test, removed with everything in it at
// the end of the test; optionally the current directory while it lives.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

  // Writes bytes into a file below the directory (creating subdirectories).
  void write(const std::string &name, const std::string &bytes) const;
  // The whole contents of a file below the directory ("" when missing).
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;
  void mkdir(const std::string &name) const;

 private:
  std::string path_;
  bool owned_ = true; // removed at the end (not in a death test's child)
};

// Makes dir the current directory for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string &dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir &) = delete;
  ScopedChdir &operator=(const ScopedChdir &) = delete;

 private:
  std::string old_;
};

// Reads a whole host file ("" when missing).
std::string read_file(const std::string &path);
