// bench_engine.cpp: speed of the micro step on three microprograms that stand
// for the machine's work: an ALU-heavy loop, a memory copy through the memory
// registers, and an Mcode dispatch loop through the jump table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "engine/cpu.h"
#include "support/micro_asm.h"

namespace {

constexpr uint64_t kStepsPerIteration = 1u << 22;

// Register use: r1..r6 working values.
MicroProgram alu_loop() {
  MicroProgram p;
  p.label("loop");
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 2, 1));                              // r1 += r2
  p.emit(alu(FN_EXOR, SRC_AB, DST_RAMF, 1, 3));                             // r3 ^= r1
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMQU, 0, 4).carry(CARRY_C));             // r4, Q up
  p.emit(alu(FN_OR, SRC_DA, DST_RAMF, 3, 5).konst(0x5A).shift(4));          // r5 := D | r3
  p.emit(alu(FN_AND, SRC_AQ, DST_RAMQD, 5, 6).carry(CARRY_ONE));            // r6, Q down
  p.emit(alu(FN_ADD, SRC_DA, DST_RAMA, 6, 2).bus(BS_A, BD_SR));             // r2, SR_reg
  p.emit(alu(FN_EXNOR, SRC_DQ, DST_QREG, 1, 0).konst(0x33).shift_sr());     // Q
  p.emit(jump(SEQ_JUMP, "loop", COND_ALWAYS));
  return p;
}

// Copies 4096 words from 0x1000 to 0x9000 again and again.
// r1 source pointer, r2 destination pointer, r3 count.
MicroProgram copy_loop() {
  MicroProgram p;
  p.label("start");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(0x10).shift(8));  // r1 := 0x1000
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).konst(0x90).shift(8));  // r2 := 0x9000
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 3).konst(0x10).shift(8));  // r3 := 0x1000
  p.label("loop");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1, 0).bus(BS_A, BD_MA));        // load [r1]
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));      // r1 += 1
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP, 0, 0).bus(BS_MD, BD_MD));       // Md pending write
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 2, 0).bus(BS_A, BD_MA));        // store [r2]
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));      // r2 += 1
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 3).carry(CARRY_ZERO));    // r3 -= 1
  p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));
  p.emit(jump(SEQ_JUMP, "start", COND_ALWAYS));
  return p;
}

// An Mcode interpreter skeleton: every opcode but 255 adds to r1 and
// dispatches the next byte; 255 sets Pc_reg back to 0.
MicroProgram dispatch_loop() {
  MicroProgram p;
  p.label("reset");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0, 0).bus(BS_A, BD_PC));       // Pc := r0 (0)
  p.label("next");
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  p.org(0x100).label("op");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  p.fill_jt("op");
  p.jt(255, "reset");
  return p;
}

void fill_code() {
  // 8191 opcodes from a fixed pseudo-random sequence, then 255.
  uint32_t x = 12345;
  for (unsigned b = 0; b < 8191; ++b) {
    x = x * 1103515245u + 12345u;
    unsigned byte = (x >> 16) % 255;
    unsigned w = read_mem(b / 2);
    w = (b & 1) ? ((w & 0xFF00) | byte) : ((w & 0x00FF) | (byte << 8));
    write_mem(b / 2, w);
  }
  write_mem(4095, (read_mem(4095) & 0xFF00) | 0xFF);
}

// step_by_step: one micro_step() call per step, as a loop that checks
// something after every step would run; otherwise micro_run() in slices of
// 2,048 steps, the emulation loop's event rhythm.
void run(benchmark::State &state, const MicroProgram &p, bool code, bool step_by_step) {
  clear_machine();
  if (!p.load()) {
    state.SkipWithError("cannot load the microprogram");
    return;
  }
  reset_cpu(true);
  if (code) fill_code();
  for (auto _ : state) {
    if (step_by_step) {
      for (uint64_t i = 0; i < kStepsPerIteration; ++i) micro_step();
    } else {
      for (uint64_t i = 0; i < kStepsPerIteration; i += 2048) micro_run(2048);
    }
  }
  benchmark::DoNotOptimize(bs_mem[1]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStepsPerIteration));
}

void BM_AluLoop(benchmark::State &state) { run(state, alu_loop(), false, false); }
void BM_MemoryCopy(benchmark::State &state) { run(state, copy_loop(), false, false); }
void BM_McodeDispatch(benchmark::State &state) { run(state, dispatch_loop(), true, false); }
void BM_AluLoop_StepByStep(benchmark::State &state) { run(state, alu_loop(), false, true); }
void BM_MemoryCopy_StepByStep(benchmark::State &state) { run(state, copy_loop(), false, true); }
void BM_McodeDispatch_StepByStep(benchmark::State &state) { run(state, dispatch_loop(), true, true); }

BENCHMARK(BM_AluLoop)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeDispatch)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluLoop_StepByStep)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy_StepByStep)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McodeDispatch_StepByStep)->MinTime(1.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
