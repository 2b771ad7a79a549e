// bench_firmware.cpp: the micro step on the demo firmware's interpreter. The
// monitor, booted from the build's cartridge, either waits for a key (its idle
// loop: clock, buttons and mouse in byte code, a dispatch every few
// microinstructions, memory through md and ma) or runs dir and type commands
// streamed as keyboard input (byte code with sector reads, drawing and
// scrolling in microcode).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/settings.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

constexpr uint64_t kStepsPerIteration = 1u << 22;

// The build's run directory: $VANDREL_RUN_DIR, else ../run beside the program.
std::string run_dir() {
  if (const char *e = std::getenv("VANDREL_RUN_DIR")) return e;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "build/run";
  std::string p(exe, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/')) + "/../run";
}

// The commands the monitor runs again and again (a space boots it first).
const char kCommands[] = "dir\ntype LILITH.TXT\ntype README.TXT\nhelp\n";

void run(benchmark::State &state, bool commands) {
  const std::string dir = run_dir();
  clear_machine();
  {
    ScopedChdir in(dir);
    read_mcode_proms();
    read_jump_table();
  }
  std::FILE *img = std::fopen((dir + "/img/dsk_1.img").c_str(), "rb");
  if (micro_code[0].next_adr == 0 || !img) {
    if (img) std::fclose(img);
    state.SkipWithError("no firmware in the run directory (build the firmware target)");
    return;
  }
  size_t got = std::fread(dsk_image, 1, sizeof dsk_image, img);
  std::fclose(img);
  if (got != sizeof dsk_image) {
    state.SkipWithError("short cartridge image");
    return;
  }
  SimDskRead = true;
  SimDskOn = true;
  SimDspLsc = false;
  reset_cpu(true);
  KbVal = ' ';
  KbFlag = 1;
  run_until([] { return mc_cnt > 0; }, 50000000);
  const uint64_t mc_before = mc_cnt;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kStepsPerIteration; i += 2048) {
      if (commands && !SimRdCmdf) {
        std::FILE *f = std::tmpfile();
        std::fputs(kCommands, f);
        std::rewind(f);
        start_cmd_stream(f);
      }
      micro_run(2048);
    }
  }
  stop_cmd_stream();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStepsPerIteration));
  state.counters["bytecodes"] =
      benchmark::Counter(static_cast<double>(mc_cnt - mc_before), benchmark::Counter::kIsRate);
}

void BM_MonitorIdle(benchmark::State &state) { run(state, false); }
void BM_MonitorCommands(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_MonitorIdle)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorCommands)->MinTime(1.0)->Unit(benchmark::kMillisecond);

} // namespace
