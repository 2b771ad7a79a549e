// bench_engine.cpp: speed of the micro-engine on four microprograms that stand
// for the machine's work (tests/engine/workloads.cpp): an ALU-heavy loop, a memory copy, an
// Mcode dispatch skeleton and a small Mcode interpreter. Each benchmark runs
// the same program with three engines in turn, 131,072 steps each per
// iteration, so that the ratios come from the same run:
//   run    micro_run() in slices of 2,048 steps, the emulation loop's rhythm
//          (the benchmark's own time and items_per_second);
//   step   one micro_step() call per step;
//   plain  plain_step(), a switch-based step compiled into the benchmark.
// Before timing, each program runs with all three from the same state and the
// machine states must agree, or the benchmark is skipped with an error.
//
// vandrel_bench --count=PROGRAM:ENGINE:STEPS runs exactly that many steps of
// one engine and nothing else, for instruction counts under
//   valgrind --tool=callgrind --toggle-collect='*counted_run*'
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cpu.h"
#include "plain_step.h"
#include "support/micro_asm.h"
#include "workloads.h"

#if defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE __attribute__((noinline))
#endif

namespace {

constexpr uint64_t kSlice = 2048;
constexpr uint64_t kSlicesPerRound = 64;

enum Engine { RUN, STEP, PLAIN, ENGINES };
const char *const kEngineNames[ENGINES] = {"run", "step", "plain"};

struct Runner {
  const Workload *w;
  uint64_t since_timer = 0;
};

bool load(const Workload &w) {
  clear_machine();
  if (!w.program.load()) return false;
  reset_cpu(true);
  if (w.fill_memory) w.fill_memory();
  return true;
}

// Slices of 2,048 steps; between two slices the timer request is raised as
// often as the program asks, where the emulation loop would look at it.
BENCH_NOINLINE void counted_run(Engine e, uint64_t slices, Runner &r) {
  for (uint64_t s = 0; s < slices; ++s) {
    switch (e) {
    case RUN: micro_run(kSlice); break;
    case STEP:
      for (uint64_t i = 0; i < kSlice; ++i) micro_step();
      break;
    default:
      for (uint64_t i = 0; i < kSlice; ++i) plain_step();
      break;
    }
    if (r.w->timer_every && (r.since_timer += kSlice) >= r.w->timer_every) {
      r.since_timer = 0;
      flag_set(Tmr_intr);
    }
  }
}

// FNV-1a over the whole machine state.
uint64_t machine_hash() {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  add(mem, sizeof mem);
  add(bs_mem, sizeof bs_mem);
  add(stack, sizeof stack);
  add(bs_mcstck, sizeof bs_mcstck);
  const int32_t regs[] = {bs_q, Pc_reg, F_reg, Md_reg, Bnk_reg, SR_reg, amd2901_D, amd2901_F,
                          static_cast<int32_t>(Ma_reg), static_cast<int32_t>(int_msk_reg),
                          static_cast<int32_t>(mc_cnt), bs_mcadr, mc_stack_ptr, stack_ptr, psw, C,
                          incr, intrr, wr_flg, flag_is_set(Tmr_intr)};
  add(regs, sizeof regs);
  return h;
}

// The state after a fixed number of steps with one engine, from the start.
bool state_after(const Workload &w, Engine e, uint64_t *hash) {
  if (!load(w)) return false;
  Runner r{&w};
  counted_run(e, 160, r);
  *hash = machine_hash();
  return true;
}

void bench(benchmark::State &state, Workload (*make)()) {
  const Workload w = make();
  uint64_t h[ENGINES];
  for (int e = 0; e < ENGINES; ++e) {
    if (!state_after(w, static_cast<Engine>(e), &h[e])) {
      state.SkipWithError("cannot load the microprogram");
      return;
    }
  }
  if (h[RUN] != h[STEP] || h[PLAIN] != h[STEP]) {
    state.SkipWithError("the engines disagree on the program's result");
    return;
  }
  load(w);
  Runner r{&w};
  double t[ENGINES] = {};
  uint64_t mcodes = 0;
  for (auto _ : state) {
    for (int e : {PLAIN, STEP, RUN}) {
      const uint32_t mc0 = mc_cnt;
      const auto t0 = std::chrono::steady_clock::now();
      counted_run(static_cast<Engine>(e), kSlicesPerRound, r);
      const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      t[e] += dt;
      if (e == RUN) {
        state.SetIterationTime(dt);
        mcodes += static_cast<uint32_t>(mc_cnt - mc0);
      }
    }
  }
  const double steps = static_cast<double>(state.iterations() * kSlicesPerRound * kSlice);
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["Mcodes/s"] = static_cast<double>(mcodes) / t[RUN];
  state.counters["step/s"] = steps / t[STEP];
  state.counters["plain/s"] = steps / t[PLAIN];
  state.counters["x_plain"] = t[PLAIN] / t[RUN];
  state.counters["x_step"] = t[STEP] / t[RUN];
}

void BM_AluLoop(benchmark::State &s) { bench(s, alu_loop); }
void BM_MemoryCopy(benchmark::State &s) { bench(s, copy_loop); }
void BM_McodeDispatch(benchmark::State &s) { bench(s, dispatch_loop); }
void BM_McodeInterpreter(benchmark::State &s) { bench(s, interpreter); }

BENCHMARK(BM_AluLoop)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeDispatch)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeInterpreter)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// --count=PROGRAM:ENGINE:STEPS
int count_mode(const char *arg) {
  const std::string spec(arg);
  const size_t c1 = spec.find(':'), c2 = spec.find(':', c1 == std::string::npos ? c1 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos) {
    std::fprintf(stderr, "vandrel_bench: --count=PROGRAM:ENGINE:STEPS\n");
    return 2;
  }
  const std::string prog = spec.substr(0, c1), eng = spec.substr(c1 + 1, c2 - c1 - 1);
  const uint64_t steps = std::strtoull(spec.c_str() + c2 + 1, nullptr, 10);
  Workload (*const makers[])() = {alu_loop, copy_loop, dispatch_loop, interpreter};
  for (auto make : makers) {
    const Workload w = make();
    if (prog != w.name) continue;
    for (int e = 0; e < ENGINES; ++e) {
      if (eng != kEngineNames[e]) continue;
      if (!load(w)) return 1;
      Runner r{&w};
      const uint32_t mc0 = mc_cnt;
      counted_run(static_cast<Engine>(e), steps / kSlice, r);
      std::printf("%s %s: %llu steps, %u Mcodes\n", w.name, kEngineNames[e],
                  static_cast<unsigned long long>(steps / kSlice * kSlice), mc_cnt - mc0);
      return 0;
    }
  }
  std::fprintf(stderr, "vandrel_bench: unknown program or engine in --count=%s\n", arg);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--count=", 8) == 0) return count_mode(argv[i] + 8);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
