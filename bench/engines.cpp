// engines.cpp: the three engines of the benchmark, the check that they agree
// and the timed rounds.
#include "engines.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "host/paths.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "plain_step.h"
#include "shell/loops.h"
#include "shell/settings.h"
#include "support/micro_asm.h"
#include "support/scratch.h"


const char *const kEngineNames[ENGINES] = {"run", "native", "step", "plain"};

// Only NATIVE asks for the native tier. If set_run_engine refuses it, the superblocks are selected
// instead, so the NATIVE figures then repeat RUN. STEP and PLAIN also end up with the superblocks
// selected, but they never enter micro_run.
void select_engine(Engine e) {
  if (e != NATIVE || !set_run_engine(RunEngine::NATIVE)) set_run_engine(RunEngine::BLOCKS);
}

// Not inlined, so that callgrind's --toggle-collect='*counted_run*' counts
// the engines' instructions and nothing of the set-up.
BENCH_NOINLINE void counted_run(Engine e, uint64_t slices, const BenchProgram &p) {
  for (uint64_t s = 0; s < slices; ++s) {
    switch (e) {
    case RUN:
    case NATIVE: micro_run(kSlice); break;
    case STEP:
      for (uint64_t i = 0; i < kSlice; ++i) micro_step();
      break;
    default:
      for (uint64_t i = 0; i < kSlice; ++i) plain_step();
      break;
    }
    // The hook runs after every slice, the last one included, for each engine alike. Its cost is
    // therefore part of every engine's timed round.
    if (p.between) p.between();
  }
}

void run_slices(Engine e, uint64_t slices, const BenchProgram &p) {
  select_engine(e);
  counted_run(e, slices, p);
}

namespace {

// With kSlice at 2,048, a timed round is 131,072 steps, the agreement check 327,680 and the
// warm-up 16,384.
constexpr uint64_t kSlicesPerRound = 64;
constexpr uint64_t kSlicesChecked = 160;
constexpr uint64_t kSlicesWarm = 8;

// FNV-1a over the whole machine state.
uint64_t machine_hash() {
  uint64_t h = 1469598103934665603ull;
  // h carries over from one call to the next, so the order of the regions is part of the result.
  auto add = [&h](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  add(mem, sizeof mem);
  add(bs_mem, sizeof bs_mem);
  add(stack, sizeof stack);
  add(bs_mcstck, sizeof bs_mcstck);
  // The registers are widened into one int32_t array, which has no padding bytes that could make
  // equal states hash differently.
  const int32_t regs[] = {bs_q, Pc_reg, F_reg, Md_reg, Bnk_reg, SR_reg, amd2901_D, amd2901_F,
                          static_cast<int32_t>(Ma_reg), static_cast<int32_t>(int_msk_reg),
                          static_cast<int32_t>(mc_cnt), bs_mcadr, mc_stack_ptr, stack_ptr, psw, C,
                          incr, intrr, wr_flg, flag_is_set(Tmr_intr)};
  add(regs, sizeof regs);
  return h;
}

} // namespace

// STEP is the reference for the check. Each engine starts again from setup, so a difference in the
// hashes can come only from how the steps were executed, provided setup is repeatable.
void bench_program(benchmark::State &state, const BenchProgram &p) {
  uint64_t h[ENGINES];
  std::string why;
  for (int e = 0; e < ENGINES; ++e) {
    if (!p.setup(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    run_slices(static_cast<Engine>(e), kSlicesChecked, p);
    h[e] = machine_hash();
  }
  if (h[RUN] != h[STEP] || h[NATIVE] != h[STEP] || h[PLAIN] != h[STEP]) {
    state.SkipWithError("the engines disagree on the program's result");
    return;
  }
  if (!p.setup(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  // After this one setup the machine is not reset again: each round carries on from the state the
  // previous engine left.
  double t[ENGINES] = {};
  uint64_t mcodes = 0;
  // Choosing micro_run's engine empties its blocks: a few slices untimed
  // build (and translate) them again before its round.
  for (auto _ : state) {
    for (int e : {PLAIN, STEP, RUN, NATIVE}) {
      if (e == RUN || e == NATIVE) {
        select_engine(static_cast<Engine>(e));
        counted_run(static_cast<Engine>(e), kSlicesWarm, p);
      }
      const uint32_t mc0 = mc_cnt;
      const auto t0 = std::chrono::steady_clock::now();
      counted_run(static_cast<Engine>(e), kSlicesPerRound, p);
      const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      t[e] += dt;
      if (e == NATIVE) {
        state.SetIterationTime(dt);
        // The unsigned 32-bit difference stays right when mc_cnt wraps: from 0xFFFFFFFE to 3 it
        // gives 5.
        mcodes += static_cast<uint32_t>(mc_cnt - mc0);
      }
    }
  }
  const double steps = static_cast<double>(state.iterations() * kSlicesPerRound * kSlice);
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["Mcodes/s"] = static_cast<double>(mcodes) / t[NATIVE];
  state.counters["step/s"] = steps / t[STEP];
  state.counters["plain/s"] = steps / t[PLAIN];
  state.counters["blocks/s"] = steps / t[RUN];
  state.counters["x_plain"] = t[PLAIN] / t[NATIVE];
  state.counters["x_step"] = t[STEP] / t[NATIVE];
  state.counters["blk_x_plain"] = t[PLAIN] / t[RUN];
}

std::string bench_run_dir() {
  if (const char *e = std::getenv("VANDREL_RUN_DIR")) return e;
  const std::string exe = executable_dir();
  return exe.empty() ? "build/run" : exe + "/../run";
}

bool power_on_with_proms(const std::string &dir) {
  stop_cmd_stream();
  io_power_on();
  clear_machine();
  {
    ScopedChdir in(dir);
    read_mcode_proms();
    read_jump_table();
  }
  return micro_code[0].next_adr != 0;
}

// The demo booted, "dir" run: false when the build has no firmware.
bool boot_demo(const std::string &dir) {
  if (!power_on_with_proms(dir)) return false;
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "dsk_1.img");
  SimDspLsc = false;
  reset_cpu(true);
  key_typed(' ');
  run_machine(8000000);
  for (char c : std::string("dir\r")) key_typed(static_cast<uint16_t>(c));
  run_machine(8000000);
  return SimDskRead;
}

void restart_demo_commands() {
  static const char commands[] = "dir\ntype LILITH.TXT\ntype README.TXT\nhelp\n";
  if (SimRdCmdf) return;
  std::FILE *f = std::tmpfile();
  if (!f) return;
  std::fputs(commands, f);
  std::rewind(f);
  start_cmd_stream(f);
}

RunEngine run_engine_of(int64_t arg) {
  return arg == 0 ? RunEngine::NATIVE : arg == 1 ? RunEngine::BLOCKS : RunEngine::STEP;
}

void label_run_engine(benchmark::State &state) {
  state.SetLabel(state.range(0) == 0 ? "native" : state.range(0) == 1 ? "blocks" : "step");
}
