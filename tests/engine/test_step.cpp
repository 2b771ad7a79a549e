// Tests of the micro step: the phases in order, bus sources and destinations,
// the expression stack, reset, and microprograms run through micro_step.
#include "engine_test.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "support/cpu_state.h"

namespace {

class StepTest : public EngineTest {
 protected:
  // Loads a one-word program at address 0 (and a jump to itself at 1).
  void load_one(const MicroWord &w) {
    MicroProgram p;
    p.emit(w);
    p.emit(jump(SEQ_JUMP, 1));
    ASSERT_TRUE(p.load());
    bs_mcadr = 0;
  }
};

TEST_F(StepTest, JumpFormatChangesOnlyTheSequencer) {
  load_one(jump(SEQ_CALL, 0x234));
  bs_mem[3] = 0x33;
  bs_q = 0x44;
  C = 1;
  psw = 0x40;
  Pc_reg = 9;
  stack_ptr = 2;
  stack[2] = 0x55;
  amd2901_D = 0x66;
  amd2901_F = 0x77;
  micro_step();
  EXPECT_EQ(bs_mcadr, 0x234);
  EXPECT_EQ(mc_stack_ptr, 1);
  EXPECT_EQ(bs_mcstck[1], 1);
  EXPECT_EQ(bs_mem[3], 0x33);
  EXPECT_EQ(bs_q, 0x44);
  EXPECT_EQ(C, 1);
  EXPECT_EQ(psw, 0x40);
  EXPECT_EQ(Pc_reg, 9);
  EXPECT_EQ(stack_ptr, 2);
  EXPECT_EQ(amd2901_D, 0x66);
  EXPECT_EQ(amd2901_F, 0x77);
}

TEST_F(StepTest, DInput) {
  // Constant through the rotator.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP).konst(0x12).shift(8));
  micro_step();
  EXPECT_EQ(amd2901_D, 0x1200);
  EXPECT_EQ(amd2901_F, 0x1200);
  // Bus source 0 is register A.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP, 4).bus(BS_A, BD_NONE));
  bs_mem[4] = 0xA5A5;
  micro_step();
  EXPECT_EQ(amd2901_D, 0xA5A5);
  // Count from SR_reg, filling with ones.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP).konst(0x34).shift(2).shift_sr().fill_ones());
  SR_reg = 4;
  micro_step();
  EXPECT_EQ(amd2901_D, 0xF003);
  // A non-zero destination selects the stack top.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP, 4).bus(BS_A, BD_NOP15));
  stack_ptr = 3;
  stack[3] = 0x0BCD;
  micro_step();
  EXPECT_EQ(amd2901_D, 0x0BCD);
  EXPECT_EQ(stack_ptr, 3); // no stack operation without the stack bit
}

TEST_F(StepTest, SourceZeroSendsTheAluOutputToTheDestination) {
  // Bus source 0 with destination 14: F_reg := Y, while D was the stack top.
  load_one(alu(FN_ADD, SRC_DA, DST_NOP, 4).bus(BS_A, BD_F));
  bs_mem[4] = 0x0100;
  stack_ptr = 1;
  stack[1] = 0x0023;
  micro_step();
  EXPECT_EQ(amd2901_D, 0x0023);
  EXPECT_EQ(F_reg, 0x0123);
}

struct SourceCase {
  const char *name;
  int src;
  unsigned value;
};

TEST_F(StepTest, BusSourcesReachTheDestination) {
  // Each source is sent to the memory data register; word 0x400 of memory
  // holds 0x9C5A, and F_reg/Pc_reg address its low byte.
  const SourceCase cases[] = {
      {"A", BS_A, 0x0F0F},          {"Md", BS_MD, 0x1234},       {"Pc", BS_PC, 0x0201},
      {"nibble", BS_IFU_NIBBLE, 0x000A}, {"byte", BS_IFU, 0x005A}, {"negative", BS_IFU_NEG, 0xFF5A},
      {"byte 6", BS_IFU2, 0x005A},  {"mask", BS_INTMSK, 0x00F8}, {"frame", BS_F, 0x0100},
      {"stack", BS_STACK, 0x4444},
  };
  for (const SourceCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear_machine();
    load_one(alu(FN_OR, SRC_ZA, DST_NOP, 2).bus(c.src, BD_MD));
    bs_mem[2] = 0x0F0F;
    Md_reg = 0x1234;
    F_reg = 0x100;
    Pc_reg = 0x201;
    write_mem(0x300, 0x9C5A); // byte address 0x601: word 0x300, low byte
    int_msk_reg = 0xF8;
    stack_ptr = 1;
    stack[1] = 0x4444;
    micro_step();
    EXPECT_EQ(static_cast<unsigned>(Md_reg), c.value);
    EXPECT_EQ(wr_flg, 1);
    const bool fetch = c.src >= 3 && c.src <= 6;
    EXPECT_EQ(incr, fetch ? 1 : 0);
    EXPECT_EQ(Pc_reg, fetch ? 0x202 : 0x201);
    EXPECT_EQ(stack_ptr, 1);
  }
}

struct DestCase {
  const char *name;
  int dst;
  unsigned v;
};

TEST_F(StepTest, BusDestinations) {
  const DestCase cases[] = {
      {"Pc 15 bits", BD_PC, 0xFFFF}, {"SR 4 bits", BD_SR, 0x1237}, {"mask", BD_INTMSK, 0xABCD},
      {"bank", BD_BANK, 0x0006},     {"frame", BD_F, 0x8765},
  };
  for (const DestCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear_machine();
    load_one(alu(FN_OR, SRC_ZA, DST_NOP, 2).bus(BS_A, c.dst));
    bs_mem[2] = static_cast<int32_t>(c.v);
    micro_step();
    EXPECT_EQ(Pc_reg, c.dst == BD_PC ? 0x7FFF : 0);
    EXPECT_EQ(SR_reg, c.dst == BD_SR ? 7 : 0);
    EXPECT_EQ(int_msk_reg, c.dst == BD_INTMSK ? 0xABCDu : 0u);
    EXPECT_EQ(Bnk_reg, c.dst == BD_BANK ? 2 : 0);
    EXPECT_EQ(F_reg, c.dst == BD_F ? 0x8765 : 0);
  }
}

TEST_F(StepTest, ProgramCounterAfterFetchAndLoad) {
  // Source 4 and destination 2 in one step: the loaded value plus one.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU, BD_PC));
  write_mem(0, 0x4000);
  micro_step();
  EXPECT_EQ(Pc_reg, 0x41);
  // Source 2 to memory data: the program counter, and a pending write.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_PC, BD_MD));
  Pc_reg = 0x1777;
  micro_step();
  EXPECT_EQ(Md_reg, 0x1777);
  EXPECT_EQ(wr_flg, 1);
  // No masking of the increment.
  load_one(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU, BD_NONE));
  Pc_reg = 0x7FFF;
  micro_step();
  EXPECT_EQ(Pc_reg, 0x8000);
}

TEST_F(StepTest, ShiftCountFromSrRegister) {
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0).bus(BS_A, BD_SR));          // SR := r0
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).konst(0x12).shift_sr()); // r2 := 0x12 rotated
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 3).konst(0x12).shift(1));   // constant count
  ASSERT_TRUE(p.load());
  bs_mem[0] = 0x14; // only 4 bits reach SR_reg
  micro_step();
  EXPECT_EQ(SR_reg, 4);
  micro_step();
  EXPECT_EQ(bs_mem[2], 0x2001);
  micro_step();
  EXPECT_EQ(bs_mem[3], 0x0009);
}

TEST_F(StepTest, IllegalBusCodesAreFatal) {
  std::string out;
  for (int src = 9; src <= 13; ++src) {
    SCOPED_TRACE(src);
    load_one(alu(FN_OR, SRC_DZ, DST_NOP).bus(src, BD_NONE));
    EXPECT_FATAL(micro_step(), 12, "Illegal bus source", out);
  }
  for (int dst = 9; dst <= 12; ++dst) {
    SCOPED_TRACE(dst);
    load_one(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_A, dst));
    EXPECT_FATAL(micro_step(), 13, "Illegal bus target", out);
  }
  load_one(jump(2, 0));
  EXPECT_FATAL(micro_step(), 11, "Illegal microcode PC operation", out);
}

TEST_F(StepTest, ExpressionStackPushesPopsAndOverflows) {
  MicroProgram p;
  for (int i = 1; i <= 18; ++i) p.emit(alu(FN_OR, SRC_DZ, DST_NOP).konst(0x10 + i).push());
  ASSERT_TRUE(p.load());
  micro_step();
  EXPECT_EQ(psw & PSW_STK_EMPTY, 1u); // tested before the push
  EXPECT_EQ(stack_ptr, 1);
  run_steps(16);
  EXPECT_EQ(psw & PSW_STK_EMPTY, 0u);
  EXPECT_EQ(stack_ptr, 17);
  for (int i = 1; i <= 17; ++i) EXPECT_EQ(stack[i], 0x10 + i);
  std::string out;
  EXPECT_FATAL(micro_step(), 18, "CPU stack overflow", out);
  EXPECT_NE(out.find("stack_ptr=18 "), std::string::npos) << out;

  // Pops: D is the top, then the pointer goes down; on an empty stack, error 18.
  MicroProgram q;
  q.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).bus(BS_A, BD_NOP15).pop());
  q.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 6).bus(BS_A, BD_NOP15).pop());
  ASSERT_TRUE(q.load());
  reset_cpu(false);
  stack_ptr = 1;
  stack[1] = 0x2345;
  micro_step();
  EXPECT_EQ(bs_mem[5], 0x2345);
  EXPECT_EQ(stack_ptr, 0);
  EXPECT_FATAL(micro_step(), 18, "CPU stack overflow", out);
  EXPECT_NE(out.find("stack_ptr=65535 "), std::string::npos) << out;
}

TEST_F(StepTest, ResetKeepsRegistersAndClearsSequencerAndStacks) {
  bs_mem[5] = 0x55;
  bs_q = 0x66;
  Pc_reg = 7;
  F_reg = 8;
  SR_reg = 9;
  int_msk_reg = 10;
  mc_stack_ptr = 3;
  stack_ptr = 4;
  stack[4] = 0x44;
  C = 1;
  Req = 1;
  psw = 0xFF;
  bs_mcadr = 0x123;
  flag_set(Tmr_intr);
  mc_cnt = 17;
  reset_cpu(false);
  EXPECT_EQ(bs_mcadr, 0);
  EXPECT_EQ(mc_stack_ptr, 0);
  EXPECT_EQ(stack_ptr, 0);
  EXPECT_EQ(stack[4], 0);
  EXPECT_EQ(C, 0);
  EXPECT_EQ(Req, 0);
  EXPECT_EQ(psw, 0);
  EXPECT_EQ(bs_mem[5], 0x55);
  EXPECT_EQ(bs_q, 0x66);
  EXPECT_EQ(Pc_reg, 7);
  EXPECT_EQ(F_reg, 8);
  EXPECT_EQ(SR_reg, 9);
  EXPECT_EQ(int_msk_reg, 10u);
  EXPECT_TRUE(flag_is_set(Tmr_intr));
  EXPECT_EQ(mc_cnt, 17u);
}

TEST_F(StepTest, SequentialRunPastTheLastAddressWrapsToZero) {
  MicroProgram p;
  p.org(0).emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  ASSERT_TRUE(p.load());
  bs_mcadr = 4095;
  micro_step(); // an all-zero word: continue
  EXPECT_EQ(bs_mcadr, 0);
  micro_step();
  EXPECT_EQ(bs_mem[1], 1);
  EXPECT_EQ(bs_mcadr, 1);
  // An address register set beyond the store is taken modulo 4096.
  bs_mcadr = 4096;
  micro_step();
  EXPECT_EQ(bs_mem[1], 2);
}

// ---- Microprograms --------------------------------------------------------

TEST_F(StepTest, CountedLoopWithConditionalJump) {
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(10));          // r1 := 10
  p.emit(alu(FN_AND, SRC_DZ, DST_RAMF, 0, 2).konst(0));          // r2 := 0
  p.label("loop");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));  // r2 += 1
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1));                  // r1 -= 1
  p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));
  p.label("done");
  p.emit(jump(SEQ_JUMP, "done"));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  EXPECT_EQ(run_to(p.addr("done"), 1000), 2u + 10u * 3u);
  EXPECT_EQ(bs_mem[2], 10);
  EXPECT_EQ(bs_mem[1], 0);
  EXPECT_EQ(psw & PSW_ZERO, PSW_ZERO);
}

MicroProgram nested_calls(int depth) {
  MicroProgram p;
  p.emit(jump(SEQ_CALL, "s1"));
  p.label("end");
  p.emit(jump(SEQ_JUMP, "end"));
  for (int k = 1; k <= depth; ++k) {
    p.org(0x100 * k).label("s" + std::to_string(k));
    // r(k) := r(k) + 1, so each level shows it ran once.
    p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, k).carry(CARRY_ONE));
    if (k < depth) p.emit(jump(SEQ_CALL, "s" + std::to_string(k + 1)));
    p.emit(jump(SEQ_RET));
  }
  return p;
}

TEST_F(StepTest, SevenNestedCallsReturn) {
  MicroProgram p = nested_calls(7);
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  // Down to the deepest level: its first word is next.
  run_to(0x700, 100);
  EXPECT_EQ(mc_stack_ptr, 7);
  EXPECT_EQ(bs_mcstck[1], 1);
  for (int k = 2; k <= 7; ++k) EXPECT_EQ(bs_mcstck[k], 0x100 * (k - 1) + 2) << k;
  EXPECT_LT(run_to(p.addr("end"), 100), 100u);
  EXPECT_EQ(mc_stack_ptr, 0);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(bs_mem[k], 1) << k;
}

TEST_F(StepTest, EighthNestedCallIsFatal) {
  MicroProgram p = nested_calls(8);
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  run_to(0x800, 100); // the eighth call has been made
  EXPECT_EQ(mc_stack_ptr, 8);
  std::string out;
  EXPECT_FATAL(micro_step(), 19, "microcode stack overflow", out);
  EXPECT_NE(out.find("mc_stack_ptr=8 "), std::string::npos) << out;
}

TEST_F(StepTest, StoreAndLoadThroughBank1) {
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(0x12).shift(8));  // r1 := 0x1200
  p.emit(alu(FN_OR, SRC_DA, DST_RAMF, 1, 1).konst(0x34));           // r1 |= 0x34
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).konst(1));              // r5 := 1
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 6).konst(4));              // r6 := 4
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_BANK));        // bank 1
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1).bus(BS_A, BD_MD));          // Md := r1
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_MA));          // store at 1:0004
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_MA));          // load 0:0004
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 8).bus(BS_MD, BD_NONE));   // r8 := Md
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_BANK));        // bank 1
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_MA));          // load 1:0004
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 7).bus(BS_MD, BD_NONE));   // r7 := Md
  p.label("end");
  p.emit(jump(SEQ_JUMP, "end"));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  run_to(p.addr("end"), 100);
  EXPECT_EQ(read_mem(0x10004), 0x1234u);
  EXPECT_EQ(mem[0x10004], 0x2C48);
  EXPECT_EQ(read_mem(0x4), 0u);
  EXPECT_EQ(bs_mem[8], 0);
  EXPECT_EQ(bs_mem[7], 0x1234);
  EXPECT_EQ(Ma_reg, 4u);
  EXPECT_EQ(Bnk_reg, 0);
}

class DispatchLoopTest : public StepTest {
 protected:
  MicroProgram p;
  void SetUp() override {
    StepTest::SetUp();
    p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 10).konst(1).shift(8)); // r10 := 0x100
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 10).bus(BS_A, BD_F));        // F := r10
    p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0).bus(BS_A, BD_PC));        // Pc := r0 (0)
    p.label("next");
    // The dispatch point: r9 := low nibble of the Mcode byte.
    p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 9).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
    p.org(12).label("timer");
    p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 11).carry(CARRY_ONE));  // r11 += 1
    p.emit(jump(SEQ_JUMP, "next"));
    for (int op = 1; op <= 3; ++op) {
      p.org(0x100 * op).label("op" + std::to_string(op));
      p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, op).carry(CARRY_ONE)); // r(op) += 1
      p.emit(jump(SEQ_JUMP, "next"));
      p.jt(op, "op" + std::to_string(op));
    }
    ASSERT_TRUE(p.load());
    reset_cpu(true);
    // Code frame 0x100 (byte address 0x400): 01 02 03 01 02 01 ...
    const uint8_t code[] = {1, 2, 3, 1, 2, 1, 3, 3};
    for (int i = 0; i < 8; i += 2) write_mem(0x200 + i / 2, static_cast<unsigned>(code[i] << 8 | code[i + 1]));
    run_to(p.addr("next"), 10);
  }
};

TEST_F(DispatchLoopTest, DispatchesEachByteThroughTheJumpTable) {
  ASSERT_EQ(bs_mcadr, p.addr("next"));
  for (int i = 0; i < 8; ++i) {
    micro_step(); // the dispatch
    run_to(p.addr("next"), 10);
  }
  EXPECT_EQ(Pc_reg, 8);
  EXPECT_EQ(mc_cnt, 8u);
  EXPECT_EQ(bs_mem[1], 3);
  EXPECT_EQ(bs_mem[2], 2);
  EXPECT_EQ(bs_mem[3], 3);
  EXPECT_EQ(bs_mem[9], 3);
}

TEST_F(DispatchLoopTest, TimerDivertsToEntry12WithoutConsumingTheByte) {
  micro_step(); // byte 1
  run_to(p.addr("next"), 10);
  flag_set(Tmr_intr);
  micro_step(); // the dispatch of byte 2 becomes the interrupt
  EXPECT_EQ(bs_mcadr, 12);
  EXPECT_EQ(intrr, 1);
  EXPECT_EQ(incr, 1);
  EXPECT_EQ(Pc_reg, 1);
  EXPECT_EQ(mc_cnt, 1u);
  EXPECT_EQ(bs_mem[9], 2); // the bus still read the byte
  // A request that stays pending diverts again.
  run_to(p.addr("next"), 10);
  micro_step();
  EXPECT_EQ(bs_mcadr, 12);
  EXPECT_EQ(bs_mem[11], 1);
  // Acknowledged: the same byte is dispatched now.
  flag_clear(Tmr_intr);
  run_to(p.addr("next"), 10);
  micro_step();
  EXPECT_EQ(bs_mcadr, p.addr("op2"));
  EXPECT_EQ(Pc_reg, 2);
  EXPECT_EQ(mc_cnt, 2u);
  EXPECT_EQ(bs_mem[11], 2);
  // Masked, the request is not seen.
  flag_set(Tmr_intr);
  int_msk_reg = 8;
  run_to(p.addr("next"), 10);
  micro_step();
  EXPECT_EQ(bs_mcadr, p.addr("op3"));
  EXPECT_EQ(Pc_reg, 3);
}

TEST_F(DispatchLoopTest, DiskRequestHasPriority) {
  flag_set(Tmr_intr);
  Dsk_intr = 1;
  micro_step();
  EXPECT_EQ(bs_mcadr, 14);
  EXPECT_EQ(Pc_reg, 0);
  EXPECT_EQ(rec_textbox, std::vector<std::string>{"DSK-intr"});
}

// ---- The step against a reference built from the public operations --------

// One micro step composed of the Part operations, phase by phase.
void reference_step() {
  incr = 0;
  const unsigned short adr = bs_mcadr & 0xFFF;
  const MCODE mc = micro_code[adr];
  bs_mcadr = update_mcadr(adr, mc) & 0xFFF;
  if (!mc.alu_fmt) return;
  const int u = mc.bus_en ? (bus_source(mc) & 0xFFFF) : 0;
  const int d = mc.bus_dst ? stack[stack_ptr] : shifter(mc, mc.bus_en ? u : mc.const8);
  amd2901_D = d;
  const int y = bit_slice_opr(mc, d);
  amd2901_F = y;
  if (!mc.stack_off) {
    if (mc.bus_dst) {
      --stack_ptr;
    } else {
      ++stack_ptr;
      stack[stack_ptr] = y;
    }
  }
  if (mc.bus_en) bus_destination(mc.bus_dst, mc.bus_src ? u : y);
  if (incr && !intrr) ++Pc_reg;
}

using Snapshot = CpuState;
Snapshot snap() { return cpu_state_now(); }

// A word the step may run without ending the process: no stack overflow of
// either stack, no I/O (the devices keep state of their own).
bool safe_to_run(unsigned adr) {
  const MCODE &mc = micro_code[adr & 0xFFF];
  const bool seq_acts = mc.alu_fmt || !cond(mc.cond_sel);
  if (seq_acts && (mc.seq_op == 0 || mc.seq_op == 1) && mc_stack_ptr == 0) return false;
  if (seq_acts && mc.seq_op == 3 && mc_stack_ptr == 7) return false;
  if (mc.alu_fmt && !mc.stack_off) {
    if (mc.bus_dst && stack_ptr == 0) return false;
    if (!mc.bus_dst && stack_ptr == 17) return false;
  }
  return true;
}

void random_machine(std::mt19937 &rng) {
  clear_machine();
  for (int a = 0; a < MICRO_CODE_SIZE; ++a) {
    unsigned b[5];
    for (unsigned &x : b) x = rng() & 0xFF;
    // Plain bus values and dispatch points are rare in random words; make
    // them common enough that every kind of word runs.
    if ((rng() & 3) == 0) b[3] &= 0xF0;                       // shift count 0
    if ((rng() & 3) == 0) b[2] &= static_cast<unsigned>(~0x18); // no rotator control
    if ((rng() & 7) == 0) b[3] = (b[3] | 0x40) & ~0x10u, b[4] = (b[4] & 0xF0) | 3;
    MCODE m = decode_microword(b[0], b[1], b[2], b[3], b[4]);
    if (m.seq_op == 2 || m.seq_op == 5 || m.seq_op == 6) m.seq_op = (rng() & 1) ? 4 : 7;
    if (m.bus_en && (m.bus_src == 7 || (m.bus_src >= 9 && m.bus_src <= 13))) m.bus_src = static_cast<short>(rng() % 7);
    if (m.bus_en && (m.bus_dst == 6 || m.bus_dst == 7 || (m.bus_dst >= 9 && m.bus_dst <= 12)))
      m.bus_dst = static_cast<short>((rng() & 1) ? 13 : 14);
    micro_code[a] = m;
  }
  for (auto &e : jump_table) e = static_cast<uint16_t>(rng() & 0xFFF);
  prepare_micro_code();
  random_registers(rng);
}

template <typename Step>
std::vector<Snapshot> run_random(uint32_t seed, int steps, Step step, std::vector<uint16_t> *mem_out) {
  std::mt19937 rng(seed);
  random_machine(rng);
  std::vector<Snapshot> trace;
  trace.reserve(static_cast<size_t>(steps));
  for (int i = 0; i < steps; ++i) {
    // The requests change over the run, the same way in every run.
    if (i % 50 == 0) (i % 150 == 0) ? flag_set(Tmr_intr) : flag_clear(Tmr_intr);
    Dsk_intr = (i % 400) < 20;
    int guard = 0;
    while (!safe_to_run(bs_mcadr) && guard++ < 4096) bs_mcadr = static_cast<uint16_t>((bs_mcadr + 1) & 0xFFF);
    step();
    trace.push_back(snap());
  }
  mem_out->assign(mem, mem + MEM_WORDS);
  return trace;
}

TEST_F(StepTest, MatchesTheReferenceStepOnRandomMicrocode) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<uint16_t> mem_ref, mem_fast, mem_run;
    const int steps = 20000;
    auto ref = run_random(seed, steps, reference_step, &mem_ref);
    auto fast = run_random(seed, steps, micro_step, &mem_fast);
    auto runs = run_random(seed, steps, [] { micro_run(1); }, &mem_run);
    for (int i = 0; i < steps; ++i) {
      ASSERT_TRUE(ref[static_cast<size_t>(i)] == fast[static_cast<size_t>(i)]) << "micro_step differs at step " << i;
      ASSERT_TRUE(ref[static_cast<size_t>(i)] == runs[static_cast<size_t>(i)]) << "micro_run differs at step " << i;
    }
    EXPECT_TRUE(mem_ref == mem_fast);
    EXPECT_TRUE(mem_ref == mem_run);
  }
  rec_clear();
}

TEST_F(StepTest, MicroRunEqualsRepeatedMicroStep) {
  std::mt19937 rng(99);
  // A loop that never overflows a stack: the dispatch fixture's program.
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 2, 1));
  p.emit(alu(FN_EXOR, SRC_DA, DST_RAMQU, 1, 3).konst(0x5A).shift(3).carry(CARRY_C));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 3).bus(BS_A, BD_MA));
  p.emit(alu(FN_SUBS, SRC_DQ, DST_RAMQD, 0, 4).bus(BS_MD, BD_NONE).carry(CARRY_NOT_C));
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  p.fill_jt(0);
  ASSERT_TRUE(p.load());
  for (unsigned a = 0; a < MEM_WORDS; ++a) mem[a] = static_cast<uint16_t>(rng());
  std::vector<uint16_t> mem0(mem, mem + MEM_WORDS);
  bs_mem[2] = 3;
  run_steps(100000);
  const Snapshot a = snap();
  std::vector<uint16_t> mem_a(mem, mem + MEM_WORDS);
  clear_machine();
  ASSERT_TRUE(p.load());
  std::copy(mem0.begin(), mem0.end(), mem);
  bs_mem[2] = 3;
  micro_run(60000);
  micro_run(40000);
  EXPECT_TRUE(a == snap());
  EXPECT_TRUE(mem_a == std::vector<uint16_t>(mem, mem + MEM_WORDS));
}

} // namespace
