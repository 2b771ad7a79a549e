// bench_idle.cpp: what skipping an idle machine's passes saves. The demo,
// booted from the build's cartridge, waits at its monitor's prompt on machine
// time (the deterministic timer, 50 ticks a second); a minute of that wait
// runs through the run loop with idling off and on, in turn, with each
// engine (a quarter of a minute with the step engine). Each tick still runs
// its handler, and the pass it waits in is proved again after it. Reported:
// the host's seconds for the wait, off and on, and x_faster, their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine/cpu.h"
#include "engines.h"
#include "shell/idle.h"
#include "shell/loops.h"
#include "shell/settings.h"

namespace {

// The timed runs, apart for callgrind's instruction counts.
BENCH_NOINLINE void wait_idling(uint64_t n) { run_machine(n); }
BENCH_NOINLINE void wait_running(uint64_t n) { run_machine(n); }

void BM_IdleMonitorWait(benchmark::State &state) {
  if (!set_run_engine(run_engine_of(state.range(0)))) {
    state.SkipWithError("no native tier in this build");
    return;
  }
  label_run_engine(state);
  const uint64_t minute = static_cast<uint64_t>(60e9 / MICRO_STEP_NS);
  const uint64_t n = state.range(0) == 2 ? minute / 4 : minute;
  const bool idle_was = SimIdle;
  double t[2] = {0, 0};
  for (auto _ : state) {
    for (int on = 0; on < 2; ++on) {
      run_options = RunOptions();
      run_options.deterministic = true;
      if (!boot_demo(bench_run_dir())) {
        state.SkipWithError("no firmware in the run directory (build the firmware target)");
        SimIdle = idle_was;
        return;
      }
      SimIdle = on != 0;
      idle_wake();
      const auto t0 = std::chrono::steady_clock::now();
      if (on)
        wait_idling(n);
      else
        wait_running(n);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      t[on] += s;
      if (on) state.SetIterationTime(s);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["off_s"] = t[0] / runs;
  state.counters["on_s"] = t[1] / runs;
  state.counters["x_faster"] = t[0] / t[1];
  SimIdle = idle_was;
}

BENCHMARK(BM_IdleMonitorWait)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
