// fuzz_env.h: what the fuzz targets share: a scratch directory that is the
// current directory for the whole run, a guard that turns the emulator's fatal
// exit(1) into a return, and small helpers to read an input and to look at
// directories. Targets are built with -Wl,--wrap=exit (tests/fuzz/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Creates the scratch directory (once) and makes it the current directory.
// Returns its path. Everything a target writes belongs below it.
const std::string &fuzz_scratch();

// Start of a run: turns the corpus directories and artifact paths of the
// command line into absolute paths (libFuzzer opens them after the target has
// changed into its scratch directory), then enters the scratch directory. The
// support defines a weak LLVMFuzzerInitialize that calls it; a target with its
// own LLVMFuzzerInitialize calls it first.
void fuzz_prepare(int *argc, char ***argv);

// Runs body; a fatal error inside it (std::exit) returns here instead of ending
// the fuzzer. Returns false when body ended through exit, with its status in
// *status when given.
bool run_guarded(void (*body)(void *), void *arg, int *status = nullptr);

// The input as a stream of bytes; reads past the end give 0.
struct FuzzInput {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  FuzzInput(const uint8_t *d, size_t n) : data(d), size(n) {}
  bool done() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  unsigned word() { return byte() | (static_cast<unsigned>(byte()) << 8); }
  // The next n bytes (fewer at the end).
  std::string bytes(size_t n);
};

// Sorted names in dir (without "." and ".."), and whether each is a regular file.
std::vector<std::string> listing(const std::string &dir);
bool all_regular_files(const std::string &dir);
// Removes everything inside dir (not dir itself).
void empty_directory(const std::string &dir);
// Writes bytes to path (whole file); aborts the run when that fails.
void put_file(const std::string &path, const std::string &bytes);
uint64_t file_size(const std::string &path);

// Writes the PROM images of a small machine of the targets' own into the
// current directory: a counting loop, forever.
void write_counting_loop_proms();

// Reports a broken property: prints it and aborts, so libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const std::string &what);
#define FUZZ_CHECK(cond, what) \
  do {                         \
    if (!(cond)) fuzz_fail(what); \
  } while (0)
