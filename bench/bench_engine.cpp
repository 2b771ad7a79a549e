// bench_engine.cpp: speed of the micro-engine on four microprograms that stand
// for the machine's work (tests/engine/workloads.cpp): an ALU-heavy loop, a
// memory copy, an Mcode dispatch skeleton and a small Mcode interpreter; the
// demo firmware's monitor is in bench_firmware.cpp. Each runs with micro_run,
// micro_step and the plain step in turn (engines.h).
//
// vandrel_bench --count=PROGRAM:ENGINE:STEPS runs exactly that many steps of
// one engine and nothing else, for instruction counts under
//   valgrind --tool=callgrind --toggle-collect='*counted_run*'
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/cpu.h"
#include "engines.h"
#include "support/micro_asm.h"
#include "workloads.h"

namespace {

// A workload as a benchmark program: loaded, memory filled, and the timer
// requested as often as it asks, between two slices.
BenchProgram workload_program(Workload (*make)()) {
  auto w = std::make_shared<Workload>(make());
  auto since = std::make_shared<uint64_t>(0);
  BenchProgram p;
  p.name = w->name;
  p.setup = [w, since](std::string *why) {
    clear_machine();
    if (!w->program.load()) {
      *why = "cannot load the microprogram";
      return false;
    }
    reset_cpu(true);
    if (w->fill_memory) w->fill_memory();
    *since = 0;
    return true;
  };
  p.between = [w, since] {
    if (w->timer_every && (*since += kSlice) >= w->timer_every) {
      *since = 0;
      flag_set(Tmr_intr);
    }
  };
  return p;
}

const BenchProgram &program(Workload (*make)()) {
  static std::vector<std::pair<Workload (*)(), BenchProgram>> made;
  for (auto &m : made)
    if (m.first == make) return m.second;
  made.emplace_back(make, workload_program(make));
  return made.back().second;
}

void BM_AluLoop(benchmark::State &s) { bench_program(s, program(alu_loop)); }
void BM_MemoryCopy(benchmark::State &s) { bench_program(s, program(copy_loop)); }
void BM_McodeDispatch(benchmark::State &s) { bench_program(s, program(dispatch_loop)); }
void BM_McodeInterpreter(benchmark::State &s) { bench_program(s, program(interpreter)); }

BENCHMARK(BM_AluLoop)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeDispatch)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeInterpreter)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// --count=PROGRAM:ENGINE:STEPS
int count_mode(const char *arg) {
  const std::string text(arg);
  const size_t c1 = text.find(':');
  const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    std::fprintf(stderr, "vandrel_bench: --count=PROGRAM:ENGINE:STEPS\n");
    return 2;
  }
  const std::string prog = text.substr(0, c1), eng = text.substr(c1 + 1, c2 - c1 - 1);
  const uint64_t steps = std::strtoull(text.c_str() + c2 + 1, nullptr, 10);
  for (const BenchProgram &p : all_programs()) {
    if (prog != p.name) continue;
    for (int e = 0; e < ENGINES; ++e) {
      if (eng != kEngineNames[e]) continue;
      std::string why;
      if (!p.setup(&why)) {
        std::fprintf(stderr, "vandrel_bench: %s: %s\n", p.name.c_str(), why.c_str());
        return 1;
      }
      const uint32_t mc0 = mc_cnt;
      run_slices(static_cast<Engine>(e), steps / kSlice, p);
      std::printf("%s %s: %llu steps, %u Mcodes\n", p.name.c_str(), kEngineNames[e],
                  static_cast<unsigned long long>(steps / kSlice * kSlice), mc_cnt - mc0);
      if (e == NATIVE) {
        const NativeStats n = native_stats();
        std::printf("native code: %llu blocks (%llu steps) in %llu bytes, %llu blocks not translated\n",
                    static_cast<unsigned long long>(n.blocks), static_cast<unsigned long long>(n.steps),
                    static_cast<unsigned long long>(n.bytes), static_cast<unsigned long long>(n.refused));
      }
      return 0;
    }
  }
  std::fprintf(stderr, "vandrel_bench: unknown program or engine in --count=%s\n", arg);
  return 2;
}

} // namespace

std::vector<BenchProgram> all_programs() {
  std::vector<BenchProgram> all = {program(alu_loop), program(copy_loop), program(dispatch_loop),
                                   program(interpreter)};
  for (BenchProgram &p : firmware_programs()) all.push_back(p);
  return all;
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--count=", 8) == 0) return count_mode(argv[i] + 8);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
