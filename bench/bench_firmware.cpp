// bench_firmware.cpp: the micro step on the demo firmware's interpreter. The
// monitor, booted from the build's cartridge, either waits for a key (its idle
// loop: clock, buttons and mouse in byte code, a dispatch every few
// microinstructions, memory through md and ma) or runs dir and type commands
// streamed as keyboard input (byte code with sector reads, drawing and
// scrolling in microcode). It runs with the three engines of engines.h.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "engines.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/settings.h"
#include "support/micro_asm.h"

namespace {

// Power-on, the firmware's PROM images and cartridge from the run directory,
// and the boot up to the first byte code.
bool boot(std::string *why) {
  const std::string dir = bench_run_dir();
  const bool proms = power_on_with_proms(dir);
  std::FILE *img = std::fopen((dir + "/img/dsk_1.img").c_str(), "rb");
  if (!proms || !img) {
    if (img) std::fclose(img);
    *why = "no firmware in the run directory (build the firmware target)";
    return false;
  }
  size_t got = std::fread(dsk_image, 1, sizeof dsk_image, img);
  std::fclose(img);
  if (got != sizeof dsk_image) {
    *why = "short cartridge image";
    return false;
  }
  SimDskRead = true;
  SimDskOn = true;
  SimDspLsc = false;
  reset_cpu(true);
  KbVal = ' ';
  KbFlag = 1;
  run_until([] { return mc_cnt > 0; }, 50000000);
  return true;
}

BenchProgram monitor(bool commands) {
  BenchProgram p;
  p.name = commands ? "MonitorCommands" : "MonitorIdle";
  p.setup = [commands](std::string *why) {
    if (!boot(why)) return false;
    if (commands) restart_demo_commands();
    return true;
  };
  if (commands) p.between = restart_demo_commands;
  return p;
}

void BM_MonitorIdle(benchmark::State &state) { bench_program(state, monitor(false)); }
void BM_MonitorCommands(benchmark::State &state) {
  bench_program(state, monitor(true));
  stop_cmd_stream();
}

// The native tier's cost: the firmware's whole 4,096-word store built into
// blocks and translated at once (micro_run does it a block at a time, on
// first entry), and the size of the code.
void BM_TranslateStore(benchmark::State &state) {
  std::string why;
  if (!monitor(false).setup(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!set_run_engine(RunEngine::NATIVE)) {
    state.SkipWithError("no native tier in this build");
    return;
  }
  for (auto _ : state) {
    prepare_micro_code(); // empties the blocks and their code
    build_all_blocks();
  }
  const NativeStats n = native_stats();
  state.counters["blocks"] = static_cast<double>(n.blocks);
  state.counters["untranslated"] = static_cast<double>(n.refused);
  state.counters["code_MB"] = static_cast<double>(n.bytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_MonitorIdle)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorCommands)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateStore)->Unit(benchmark::kMillisecond);

} // namespace

std::vector<BenchProgram> firmware_programs() { return {monitor(false), monitor(true)}; }
