// engines.h: how the benchmark runs a program: with micro_run() in slices of
// 2,048 steps (the emulation loop's rhythm), with one micro_step() call per
// step, and with the plain switch-based step, timed in turn in the same run so
// that their ratios hold whatever else the host is doing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cpu.h"

// A function callgrind counts apart.
#if defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE __attribute__((noinline))
#endif

// RUN: micro_run with the superblocks alone; NATIVE: micro_run with the
// native tier (where the build has it, else the same as RUN).
enum Engine { RUN, NATIVE, STEP, PLAIN, ENGINES };
extern const char *const kEngineNames[ENGINES];

constexpr uint64_t kSlice = 2048;

struct BenchProgram {
  std::string name;
  // Puts the machine into the program's start state; false, with the reason,
  // when it cannot.
  std::function<bool(std::string *why)> setup;
  // Runs between two slices, where the emulation loop looks at its flags.
  std::function<void()> between;
};

// The build's run directory with the demo firmware: $VANDREL_RUN_DIR, else
// ../run beside the benchmark program.
std::string bench_run_dir();

// Selects micro_run's engine for e (before the timing, as it empties the blocks).
void select_engine(Engine e);

// Slices of 2,048 steps with one engine.
void run_slices(Engine e, uint64_t slices, const BenchProgram &p);

// The benchmark: the program runs with each engine from its start state and
// the machine states must agree; then the three run in turn, 131,072 steps
// each per iteration. Reports micro_run's time and steps per second, and as
// counters its Mcodes per second, the other two's steps per second and
// micro_run's ratios to them.
void bench_program(benchmark::State &state, const BenchProgram &p);

// Every program of the benchmark, for --count.
std::vector<BenchProgram> all_programs();
// The demo firmware's byte-code monitor, idle and running commands (empty
// without a firmware in the build's run directory).
std::vector<BenchProgram> firmware_programs();

// The machine powered on with the PROM images of dir (the run directory):
// false when it has none.
bool power_on_with_proms(const std::string &dir);

// The demo firmware booted from the cartridge of dir (the run directory) and
// its "dir" run, in the run loop; false when the build has no firmware.
bool boot_demo(const std::string &dir);
// Streams the monitor's commands (dir, type, help) to the keyboard again
// whenever the last stream has ended.
void restart_demo_commands();

// The run loop's engine of a benchmark's argument (0 native, 1 blocks,
// 2 step) and its name as the benchmark's label.
RunEngine run_engine_of(int64_t arg);
void label_run_engine(benchmark::State &state);
