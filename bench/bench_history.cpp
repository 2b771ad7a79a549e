// bench_history.cpp: what the machine's history costs and how fast it goes
// back. The demo firmware, booted from the build's cartridge, runs its
// commands again and again (dir, type, help: sector reads, drawing,
// scrolling) through the run loop, with each engine. Measured: the run loop's
// speed with the history on beside off, in alternate rounds (on_vs_off);
// "back 1" from random steps and a rewind of 5 s of machine time (the mean
// and the slowest, in ms); and the memory ten minutes of machine time take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "engines.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/history.h"
#include "shell/loops.h"
#include "shell/settings.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

// The demo booted and typing its commands, the history as asked, with the
// deterministic timer; false without a firmware in the run directory.
bool boot(bool history) {
  std::string why;
  history_enable(false, why);
  run_options = RunOptions();
  run_options.deterministic = true;
  if (!boot_demo(bench_run_dir())) return false;
  if (history) history_enable(true, why);
  restart_demo_commands();
  return true;
}

// Runs n steps in the run loop's slices, the commands typed again when done.
BENCH_NOINLINE void run_commands(uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    const uint64_t k = std::min<uint64_t>(n - done, 1u << 20);
    run_machine(k);
    done += k;
    restart_demo_commands();
  }
}

// The timed runs, apart for callgrind's instruction counts.
BENCH_NOINLINE void run_with_history(uint64_t n) { run_commands(n); }
BENCH_NOINLINE void run_without_history(uint64_t n) { run_commands(n); }

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The run loop with the history off and on, in turn, 64 M steps a round (16 M
// with the step engine).
void BM_HistoryRunCost(benchmark::State &state) {
  if (!set_run_engine(run_engine_of(state.range(0)))) {
    state.SkipWithError("no native tier in this build");
    return;
  }
  label_run_engine(state);
  const uint64_t round = state.range(0) == 2 ? (16u << 20) : (64u << 20);
  double t[2] = {0, 0};
  for (auto _ : state) {
    for (int on = 0; on < 2; ++on) {
      if (!boot(on != 0)) {
        state.SkipWithError("no firmware in the run directory (build the firmware target)");
        return;
      }
      run_commands(32u << 20); // the history's first checkpoints, its key, untimed

      const auto t0 = std::chrono::steady_clock::now();
      if (on)
        run_with_history(round);
      else
        run_without_history(round);
      t[on] += ms_since(t0);
      if (on) state.SetIterationTime(ms_since(t0) / 1000);
    }
  }
  const double steps = static_cast<double>(state.iterations() * round);
  state.counters["off_Msteps/s"] = steps / t[0] / 1000;
  state.counters["on_Msteps/s"] = steps / t[1] / 1000;
  state.counters["on_vs_off"] = t[0] / t[1];
  std::string why;
  history_enable(false, why);
}

// Going back from random steps of a run with the history on: back 1 (the
// nearest checkpoint restored, up to 2^20 steps run again) and 5 s back.
void BM_HistoryBack(benchmark::State &state) {
  if (!set_run_engine(run_engine_of(state.range(0)))) {
    state.SkipWithError("no native tier in this build");
    return;
  }
  label_run_engine(state);
  const uint64_t back = state.range(1) ? static_cast<uint64_t>(5e9 / MICRO_STEP_NS) : 1;
  if (!boot(true)) {
    state.SkipWithError("no firmware in the run directory (build the firmware target)");
    return;
  }
  run_commands(back + 2 * HISTORY_INTERVAL);
  std::mt19937_64 rng(7);
  double total = 0, slowest = 0;
  std::string why, notes;
  for (auto _ : state) {
    run_commands(rng() % (2 * HISTORY_INTERVAL) + 1);
    const auto t0 = std::chrono::steady_clock::now();
    if (!history_go_to(total_steps() - back, why, notes)) {
      state.SkipWithError(why.c_str());
      break;
    }
    const double ms = ms_since(t0);
    state.SetIterationTime(ms / 1000);
    total += ms;
    slowest = std::max(slowest, ms);
    run_commands(back); // the same steps again, to where it was
  }
  state.counters["mean_ms"] = total / static_cast<double>(state.iterations());
  state.counters["slowest_ms"] = slowest;
  history_enable(false, why);
}

// Ten minutes of the demo's machine time typing its commands: the memory the
// history holds (its budget raised so that nothing is dropped).
void BM_HistoryTenMinutes(benchmark::State &state) {
  std::string why;
  for (auto _ : state) {
    if (!boot(true)) {
      state.SkipWithError("no firmware in the run directory (build the firmware target)");
      return;
    }
    history_set_budget(size_t{1} << 30);
    run_commands(static_cast<uint64_t>(600e9 / MICRO_STEP_NS));
  }
  const HistorySpan s = history_span();
  state.counters["MB"] = static_cast<double>(s.bytes) / (1 << 20);
  state.counters["checkpoints"] = static_cast<double>(s.checkpoints);
  state.counters["inputs"] = static_cast<double>(s.inputs);
  state.counters["seconds"] = static_cast<double>(s.last_step - s.first_step) * MICRO_STEP_NS * 1e-9;
  history_set_budget(HISTORY_DEFAULT_BUDGET);
  history_enable(false, why);
}

BENCHMARK(BM_HistoryRunCost)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryBack)
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 1})
    ->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryTenMinutes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
