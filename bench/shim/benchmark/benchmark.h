// benchmark.h: the part of Google Benchmark's interface that vandrel_bench
// uses, for the Windows build: Debian ships the library only as Linux
// binaries, and its source is not among the packages. Registration, the
// State loop, manual time, counters, and the flags --benchmark_filter,
// --benchmark_min_time, --benchmark_repetitions and
// --benchmark_report_aggregates_only work as in the library; the report is
// its console table with the wall-clock time only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

struct Runner;

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  struct Iterator {
    State *s;
    int64_t left;
    bool operator!=(const Iterator &) const { return left > 0 && !s->skipped_; }
    void operator++() { --left; }
    // The loop's variable, which the loop's body never uses.
    struct __attribute__((unused)) Value {};
    Value operator*() const { return Value(); }
  };
  Iterator begin();
  Iterator end() { return Iterator{this, 0}; }

  int64_t range(size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
  int64_t iterations() const { return done_; }
  void SetIterationTime(double seconds) { manual_seconds_ += seconds; }
  void SetItemsProcessed(int64_t n) { items_ = n; }
  void SetLabel(const std::string &label) { label_ = label; }
  void SkipWithError(const char *why) {
    skipped_ = true;
    error_ = why;
  }

  std::map<std::string, double> counters;

 private:
  friend struct Runner;
  State(std::vector<int64_t> args, int64_t iterations) : args_(std::move(args)), wanted_(iterations) {}
  std::vector<int64_t> args_;
  int64_t wanted_;
  int64_t done_ = 0;
  double manual_seconds_ = 0;
  int64_t items_ = 0;
  std::string label_, error_;
  bool skipped_ = false;
};

namespace internal {

class Benchmark {
 public:
  Benchmark(const char *name, void (*fn)(State &)) : name_(name), fn_(fn) {}
  Benchmark *Arg(int64_t x) { return Args({x}); }
  Benchmark *Args(std::initializer_list<int64_t> args) {
    arg_sets_.emplace_back(args);
    return this;
  }
  Benchmark *UseManualTime() {
    manual_time_ = true;
    return this;
  }
  Benchmark *MinTime(double seconds) {
    min_time_ = seconds;
    return this;
  }
  Benchmark *Iterations(int64_t n) {
    iterations_ = n;
    return this;
  }
  Benchmark *Unit(TimeUnit unit) {
    unit_ = unit;
    return this;
  }

 private:
  friend struct benchmark::Runner;
  std::string name_;
  void (*fn_)(State &);
  std::vector<std::vector<int64_t>> arg_sets_;
  bool manual_time_ = false;
  double min_time_ = 0;
  int64_t iterations_ = 0;
  TimeUnit unit_ = kNanosecond;
};

Benchmark *RegisterBenchmarkInternal(Benchmark *b);

} // namespace internal

void Initialize(int *argc, char **argv);
bool ReportUnrecognizedArguments(int argc, char **argv);
size_t RunSpecifiedBenchmarks();
inline void Shutdown() {}

} // namespace benchmark

#define BENCHMARK_CONCAT2(a, b) a##b
#define BENCHMARK_CONCAT(a, b) BENCHMARK_CONCAT2(a, b)
#define BENCHMARK(fn)                                                                                \
  static ::benchmark::internal::Benchmark *BENCHMARK_CONCAT(benchmark_registered_, __LINE__) =      \
      ::benchmark::internal::RegisterBenchmarkInternal(new ::benchmark::internal::Benchmark(#fn, fn))
