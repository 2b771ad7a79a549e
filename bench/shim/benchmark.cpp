// benchmark.cpp: the runner behind shim/benchmark/benchmark.h: each
// benchmark's iterations grow as Google Benchmark grows them until a run takes
// its minimum time, the runs repeat as asked, and the console table shows each
// run (or the repetitions' mean, median and standard deviation).
#include "benchmark/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace benchmark {

namespace {

std::vector<internal::Benchmark *> &registered() {
  static std::vector<internal::Benchmark *> all;
  return all;
}

std::string flag_filter = ".";
double flag_min_time = 0.5;
int flag_repetitions = 1;
bool flag_aggregates_only = false;

// The value of --NAME=VALUE in arg, or nullptr.
const char *flag_value(const char *arg, const char *name) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, "--", 2) != 0 || std::strncmp(arg + 2, name, n) != 0 || arg[2 + n] != '=') return nullptr;
  return arg + 3 + n;
}

bool flag_true(const char *v) { return !std::strcmp(v, "true") || !std::strcmp(v, "1") || !std::strcmp(v, "yes"); }

struct Result {
  std::string name, label, error;
  int64_t iterations = 0;
  double seconds = 0; // per iteration
  std::map<std::string, double> counters;
};

const char *unit_name(TimeUnit u) { return u == kSecond ? "s" : u == kMillisecond ? "ms" : u == kMicrosecond ? "us" : "ns"; }
double unit_scale(TimeUnit u) { return u == kSecond ? 1 : u == kMillisecond ? 1e3 : u == kMicrosecond ? 1e6 : 1e9; }

// 1234567 as "1.23457M", as the library shows counters.
std::string human(double v) {
  static const char *const prefix[] = {"", "k", "M", "G", "T"};
  int p = 0;
  while (std::fabs(v) >= 1000 && p < 4) {
    v /= 1000;
    ++p;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g%s", v, prefix[p]);
  return text;
}

void print(const Result &r, TimeUnit unit) {
  if (!r.error.empty()) {
    std::printf("%-50s ERROR OCCURRED: '%s'\n", r.name.c_str(), r.error.c_str());
    return;
  }
  std::printf("%-50s %10.3f %-2s %10lld", r.name.c_str(), r.seconds * unit_scale(unit), unit_name(unit),
              static_cast<long long>(r.iterations));
  for (const auto &c : r.counters)
    std::printf(" %s=%s%s", c.first.c_str(), human(c.second).c_str(), c.first == "items_per_second" ? "/s" : "");
  if (!r.label.empty()) std::printf(" %s", r.label.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

} // namespace

struct Runner {
  // One run of b with args and n iterations: its time in seconds (manual or
  // wall clock) and what the benchmark reported.
  static double run(const internal::Benchmark &b, const std::vector<int64_t> &args, int64_t n, Result *r) {
    State s(args, n);
    const auto t0 = std::chrono::steady_clock::now();
    b.fn_(s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double seconds = b.manual_time_ ? s.manual_seconds_ : wall;
    r->iterations = s.done_;
    r->seconds = s.done_ ? seconds / static_cast<double>(s.done_) : 0;
    r->counters = s.counters;
    if (s.items_) r->counters["items_per_second"] = static_cast<double>(s.items_) / seconds;
    r->label = s.label_;
    r->error = s.skipped_ ? s.error_ : "";
    return seconds;
  }

  // The iterations grown until a run lasts the minimum time (the library's
  // rule: 1.4 times the estimate, at most ten times the last count), unless
  // the benchmark fixes them.
  static Result measure(const internal::Benchmark &b, const std::vector<int64_t> &args, int64_t *iters) {
    const double min_time = b.min_time_ > 0 ? b.min_time_ : flag_min_time;
    constexpr int64_t kMaxIterations = 1000000000;
    Result r;
    for (;;) {
      const double seconds = run(b, args, *iters, &r);
      if (b.iterations_ || !r.error.empty() || seconds >= min_time || *iters >= kMaxIterations) return r;
      double multiplier = min_time * 1.4 / std::max(seconds, 1e-9);
      if (seconds / min_time <= 0.1) multiplier = 10;
      *iters = std::min(kMaxIterations, std::max(static_cast<int64_t>(multiplier * static_cast<double>(*iters)),
                                                 *iters + 1));
    }
  }

  static std::string name(const internal::Benchmark &b, const std::vector<int64_t> &args) {
    std::string n = b.name_;
    for (int64_t a : args) n += "/" + std::to_string(a);
    char text[64];
    if (b.min_time_ > 0) {
      std::snprintf(text, sizeof text, "/min_time:%.3f", b.min_time_);
      n += text;
    }
    if (b.iterations_) n += "/iterations:" + std::to_string(b.iterations_);
    if (flag_repetitions > 1) n += "/repeats:" + std::to_string(flag_repetitions);
    if (b.manual_time_) n += "/manual_time";
    return n;
  }

  static size_t run_all() {
    bool negative = !flag_filter.empty() && flag_filter[0] == '-';
    const std::regex filter(flag_filter == "all" ? "." : negative ? flag_filter.substr(1) : flag_filter);
    std::printf("%-50s %13s %10s %s\n", "Benchmark", "Time", "Iterations", "UserCounters...");
    std::printf("%s\n", std::string(100, '-').c_str());
    size_t ran = 0;
    for (const internal::Benchmark *b : registered()) {
      std::vector<std::vector<int64_t>> sets = b->arg_sets_;
      if (sets.empty()) sets.emplace_back();
      for (const std::vector<int64_t> &args : sets) {
        const std::string n = name(*b, args);
        if (std::regex_search(n, filter) == negative) continue;
        ++ran;
        int64_t iters = b->iterations_ ? b->iterations_ : 1;
        std::vector<Result> reps;
        for (int i = 0; i < flag_repetitions; ++i) {
          reps.push_back(measure(*b, args, &iters));
          reps.back().name = n;
          if (!flag_aggregates_only || !reps.back().error.empty()) print(reps.back(), b->unit_);
          if (!reps.back().error.empty()) break;
        }
        if (flag_repetitions > 1 && reps.back().error.empty()) aggregates(reps, b->unit_);
      }
    }
    return ran;
  }

  // The repetitions' mean, median and standard deviation, of the time and of
  // every counter.
  static void aggregates(const std::vector<Result> &reps, TimeUnit unit) {
    auto stat = [&reps](const char *which, auto value) {
      std::vector<double> v;
      for (const Result &r : reps) v.push_back(value(r));
      const double mean = [&v] { double s = 0; for (double x : v) s += x; return s / static_cast<double>(v.size()); }();
      if (!std::strcmp(which, "mean")) return mean;
      if (!std::strcmp(which, "median")) {
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
      }
      double s = 0;
      for (double x : v) s += (x - mean) * (x - mean);
      return std::sqrt(s / static_cast<double>(v.size() - 1));
    };
    for (const char *which : {"mean", "median", "stddev"}) {
      Result a;
      a.name = reps[0].name + "_" + which;
      a.iterations = reps.size();
      a.label = reps[0].label;
      a.seconds = stat(which, [](const Result &r) { return r.seconds; });
      for (const auto &c : reps[0].counters) {
        const std::string key = c.first;
        a.counters[key] = stat(which, [&key](const Result &r) {
          const auto it = r.counters.find(key);
          return it == r.counters.end() ? 0.0 : it->second;
        });
      }
      print(a, unit);
    }
  }
};

State::Iterator State::begin() {
  done_ = skipped_ ? 0 : wanted_;
  return Iterator{this, wanted_};
}

internal::Benchmark *internal::RegisterBenchmarkInternal(Benchmark *b) {
  registered().push_back(b);
  return b;
}

void Initialize(int *argc, char **argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char *v;
    if ((v = flag_value(argv[i], "benchmark_filter"))) flag_filter = v;
    else if ((v = flag_value(argv[i], "benchmark_min_time"))) flag_min_time = std::atof(v);
    else if ((v = flag_value(argv[i], "benchmark_repetitions"))) flag_repetitions = std::max(1, std::atoi(v));
    else if ((v = flag_value(argv[i], "benchmark_report_aggregates_only"))) flag_aggregates_only = flag_true(v);
    else argv[kept++] = argv[i];
  }
  *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s: error: unrecognized command-line flag: %s\n", argv[0], argv[i]);
  return argc > 1;
}

size_t RunSpecifiedBenchmarks() { return Runner::run_all(); }

} // namespace benchmark
