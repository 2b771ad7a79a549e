// bench_state.cpp: saving and restoring the whole machine: the demo firmware
// booted from the build's cartridge (loaded through the controller, so the
// state names the image and its CRC), after it has listed the cartridge.
// The file's size is reported beside the times.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "engines.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

struct Booted {
  TempDir tmp;
  bool ok = false;
  std::string file;
  Booted() {
    ok = boot_demo(bench_run_dir());
    file = tmp.file("demo.vst");
  }
};

Booted &booted() {
  static Booted b;
  return b;
}

void BM_SaveState(benchmark::State &state) {
  Booted &b = booted();
  if (!b.ok) {
    state.SkipWithError("no firmware or cartridge in the run directory (build the firmware target)");
    return;
  }
  std::string error;
  for (auto _ : state)
    if (!save_state(b.file.c_str(), error)) state.SkipWithError(error.c_str());
  state.counters["file_bytes"] = static_cast<double>(read_file(b.file).size());
}

void BM_RestoreState(benchmark::State &state) {
  Booted &b = booted();
  std::string error, notes;
  if (!b.ok || !save_state(b.file.c_str(), error)) {
    state.SkipWithError("no booted demo to restore");
    return;
  }
  for (auto _ : state)
    if (!restore_state(b.file.c_str(), false, false, error, notes)) state.SkipWithError(error.c_str());
}

BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreState)->Unit(benchmark::kMillisecond);

} // namespace
