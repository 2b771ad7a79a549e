// test_idle.cpp: the idle detector on small microprograms, on machine time.
// A pass that leaves the whole machine as it found it is skipped, with every
// engine, to the same state and counts as running it; a loop that counts (in
// a register or only in memory, in any bank) or writes a device is run as before; a loop
// that polls a device register without an effect is idle.
#include <gtest/gtest.h>

#include <string>

#include "engine/cpu.h"
#include "io/io_proc.h"
#include "shell/idle.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "support/micro_asm.h"

namespace {

// Every row of every device but the run's counters, as bytes.
std::string machine_rows() {
  std::string s;
  for (size_t d = 0; d < machine_state_count; ++d) {
    if (machine_state[d] == &run_state) continue;
    for (size_t k = 0; k < machine_state[d]->count; ++k) state_append(machine_state[d]->rows[k], s);
  }
  return s;
}

enum Loop {
  PARK, MEMORY_SAME, MEMORY_COUNTS, BANK_COUNTS, REGISTER_COUNTS, DEVICE_WRITE, DEVICE_POLL, MEMORY_ADDS, REGISTER_ADDS
};

// r2 holds the address 0x40, r3 the address 0, r4 the I/O address, r7 the
// bank 1 for BANK_COUNTS; the ADDS loops add r6 (0 after the reset) to a
// memory word or to r1.
void emit_loop(MicroProgram &p, Loop loop) {
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).konst(0x40));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 4).konst(loop == DEVICE_WRITE ? 0x03 : 0x01));
  if (loop == BANK_COUNTS) p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 7).konst(1));
  p.label("loop");
  switch (loop) {
  case PARK: break;
  case MEMORY_SAME:
  case MEMORY_COUNTS:
  case MEMORY_ADDS:
  case BANK_COUNTS:
    // mem[0x40] (for BANK_COUNTS word 0x10040) read, plus one (or not, or
    // r6), written back; then Md and r1 made the same every pass, so that
    // only the memory word can tell passes apart.
    if (loop == BANK_COUNTS) p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 7, 0).bus(BS_A, BD_BANK));
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 2, 0).bus(BS_A, BD_MA));
    if (loop == MEMORY_ADDS)
      p.emit(alu(FN_ADD, SRC_DA, DST_RAMF, 6, 1).bus(BS_MD, BD_NONE));
    else
      p.emit(alu(FN_ADD, SRC_DZ, DST_RAMF, 0, 1).carry(loop == MEMORY_SAME ? CARRY_ZERO : CARRY_ONE).bus(BS_MD, BD_NONE));
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1, 0).bus(BS_A, BD_MD));
    if (loop == BANK_COUNTS) p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 7, 0).bus(BS_A, BD_BANK));
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 2, 0).bus(BS_A, BD_MA));
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 3, 0).bus(BS_A, BD_MA));
    p.emit(alu(FN_AND, SRC_DZ, DST_RAMF, 0, 1).konst(0));
    break;
  case REGISTER_COUNTS: p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE)); break;
  case REGISTER_ADDS: p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 6, 1)); break;
  case DEVICE_WRITE: // the timer acknowledge, the second transfer after the address
  case DEVICE_POLL:  // the keyboard's status, read
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 4, 0).bus(BS_A, BD_IOADR));
    for (int i = 0; i < 2; ++i)
      p.emit(loop == DEVICE_WRITE ? alu(FN_OR, SRC_ZA, DST_NOP, 4, 0).bus(BS_A, BD_IOWR)
                                  : alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).bus(BS_IO, BD_NONE));
    break;
  }
  p.emit(jump(SEQ_JUMP, "loop"));
}

class Idle : public ::testing::TestWithParam<RunEngine> {
 protected:
  RunOptions saved_options;
  bool saved_idle = SimIdle;
  void SetUp() override {
    saved_options = run_options;
    run_options = RunOptions();
    run_options.deterministic = true;
    idle_wake(); // whatever looks of earlier tests left
  }
  void TearDown() override {
    run_options = saved_options;
    SimIdle = saved_idle;
    set_run_engine(RunEngine::BLOCKS);
  }
  // Loads the loop and runs it for steps, with idling on or off: the rows
  // after it, and whether passes were skipped.
  std::string run(Loop loop, bool idle, uint64_t steps, uint64_t &skipped) {
    clear_machine();
    io_power_on();
    MicroProgram p;
    emit_loop(p, loop);
    EXPECT_TRUE(p.load());
    reset_cpu(true);
    SimIdle = idle;
    set_run_engine(GetParam());
    const uint64_t before = idle_stats.steps_skipped, at = total_steps();
    EXPECT_EQ(run_machine(steps), steps);
    EXPECT_EQ(total_steps() - at, steps);
    skipped = idle_stats.steps_skipped - before;
    return machine_rows();
  }
};

TEST_P(Idle, APassThatChangesNothingIsSkippedToTheSameState) {
  if (GetParam() == RunEngine::NATIVE && !native_available()) GTEST_SKIP() << "no native engine in this build";
  for (Loop loop : {PARK, MEMORY_SAME, DEVICE_POLL}) {
    uint64_t on = 0, off = 0;
    // Several timer ticks: each runs its request into the sequencer, which
    // this firmware never takes (no dispatch), so the rows show the request.
    const std::string with = run(loop, true, 700001, on);
    const std::string without = run(loop, false, 700001, off);
    EXPECT_EQ(with, without) << loop;
    EXPECT_GT(on, 600000u) << loop;
    EXPECT_EQ(off, 0u) << loop;
  }
}

TEST_P(Idle, ALoopThatCountsOrWritesADeviceIsRun) {
  if (GetParam() == RunEngine::NATIVE && !native_available()) GTEST_SKIP() << "no native engine in this build";
  for (Loop loop : {MEMORY_COUNTS, BANK_COUNTS, REGISTER_COUNTS, DEVICE_WRITE}) {
    uint64_t on = 0, off = 0;
    const std::string with = run(loop, true, 300001, on);
    EXPECT_EQ(on, 0u) << loop;
    EXPECT_EQ(with, run(loop, false, 300001, off)) << loop;
  }
  // The word in memory counted every pass.
  uint64_t skipped = 0;
  run(MEMORY_COUNTS, true, 70000, skipped);
  EXPECT_EQ(read_mem(0x40), 10000u);
  run(BANK_COUNTS, true, 90000, skipped);
  EXPECT_EQ(read_mem(0x10040), 10000u);
}

// The pass found last is tried again wherever the machine comes back to its
// micro addresses, from the state it has there. A pass that goes the same way
// through the same words but moves one memory word or one register each time
// (here once r6 is 1) is no idle pass: it runs, to the same state as with
// idling off.
TEST_P(Idle, APassOfTheSameShapeThatMovesAWordOrARegisterIsRun) {
  if (GetParam() == RunEngine::NATIVE && !native_available()) GTEST_SKIP() << "no native engine in this build";
  for (Loop loop : {MEMORY_ADDS, REGISTER_ADDS}) {
    std::string rows[2];
    for (int idle = 0; idle < 2; ++idle) {
      uint64_t skipped = 0;
      run(loop, idle, 300001, skipped);
      EXPECT_EQ(skipped > 200000, idle == 1) << loop;
      bs_mem[6] = 1;
      idle_wake();
      const uint64_t before = idle_stats.steps_skipped;
      EXPECT_EQ(run_machine(300001), 300001u);
      EXPECT_EQ(idle_stats.steps_skipped, before) << loop;
      rows[idle] = machine_rows();
    }
    EXPECT_EQ(rows[1], rows[0]) << loop;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Idle, ::testing::Values(RunEngine::NATIVE, RunEngine::BLOCKS, RunEngine::STEP),
                         [](const ::testing::TestParamInfo<RunEngine> &i) { return run_engine_name(i.param); });

} // namespace
