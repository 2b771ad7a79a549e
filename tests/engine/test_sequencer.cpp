// Tests of the micro-sequencer: conditions, the sequencer operations with the
// micro stack, Mcode dispatch through the jump table, and the interrupt entry.
#include "engine_test.h"

namespace {

MCODE jmp(int seq, int next, int cond_sel) {
  MCODE m{};
  m.seq_op = static_cast<short>(seq);
  m.next_adr = static_cast<short>(next);
  m.cond_sel = static_cast<short>(cond_sel);
  return m;
}

MCODE data(int seq, int next) {
  MCODE m{};
  m.alu_fmt = 1;
  m.seq_op = static_cast<short>(seq);
  m.next_adr = static_cast<short>(next);
  m.cond_sel = 0; // no condition bits: the data path still sequences
  m.stack_off = 1;
  return m;
}

MCODE dispatch_point(int seq) {
  MCODE m = data(seq, 0x555);
  m.bus_en = 1;
  m.bus_src = BS_IFU_NIBBLE;
  return m;
}

class SequencerTest : public EngineTest {};

struct CondCase {
  int sel;
  unsigned psw;
  int fails;
};

TEST_F(SequencerTest, Cond) {
  const CondCase cases[] = {
      {0x040, 0x40, 0}, {0x140, 0x40, 1}, {0x040, 0x00, 1}, {0x140, 0x00, 0},
      {0x000, 0xFF, 1}, {0x100, 0x00, 0}, {0x100, 0xFF, 0}, {0x0FF, 0x01, 0},
      {0x1FF, 0x01, 1}, {0x1FF, 0x00, 0}, {0x030, 0x10, 0}, {0x030, 0x0F, 1},
      {0x080, 0x80, 0}, {0x001, 0x80, 1},
  };
  for (const CondCase &c : cases) {
    psw = static_cast<uint16_t>(c.psw);
    EXPECT_EQ(cond(c.sel), c.fails) << std::hex << "sel " << c.sel << " psw " << c.psw;
  }
}

struct SeqCase {
  const char *name;
  MCODE mc;
  unsigned psw;
  unsigned short result;
  uint16_t ptr_after;
};

TEST_F(SequencerTest, SequencerOperations) {
  // Stack: entries 1 and 2 hold 0x111 and 0x222, pointer 2; executing at 0x40.
  const SeqCase cases[] = {
      {"jump, condition holds", jmp(SEQ_JUMP, 0x300, 0x040), 0x40, 0x300, 2},
      {"jump, inverted condition", jmp(SEQ_JUMP, 0x300, 0x140), 0x40, 0x41, 2},
      {"cond_sel 0 never jumps", jmp(SEQ_JUMP, 0x300, 0x000), 0xFF, 0x41, 2},
      {"cond_sel 0x100 always jumps", jmp(SEQ_JUMP, 0x300, 0x100), 0x00, 0x300, 2},
      {"continue", jmp(SEQ_CONT, 0x300, 0x100), 0, 0x41, 2},
      {"pop and continue", jmp(SEQ_POP, 0x300, 0x100), 0, 0x41, 1},
      {"pop, condition fails", jmp(SEQ_POP, 0x300, 0x040), 0, 0x41, 2},
      {"return", jmp(SEQ_RET, 0x300, 0x100), 0, 0x222, 1},
      {"return, condition fails", jmp(SEQ_RET, 0x300, 0x020), 0, 0x41, 2},
      {"call", jmp(SEQ_CALL, 0x300, 0x100), 0, 0x300, 3},
      {"call, condition fails", jmp(SEQ_CALL, 0x300, 0x108), 0x08, 0x41, 2},
      {"illegal op, condition fails", jmp(5, 0x300, 0x000), 0, 0x41, 2},
      {"data path jump ignores psw", data(SEQ_JUMP, 0x300), 0x00, 0x300, 2},
      {"data path call", data(SEQ_CALL, 0x300), 0x00, 0x300, 3},
      {"data path return", data(SEQ_RET, 0x300), 0x00, 0x222, 1},
      {"data path pop", data(SEQ_POP, 0x300), 0x00, 0x41, 1},
      {"data path continue", data(SEQ_CONT, 0x300), 0x00, 0x41, 2},
  };
  for (const SeqCase &c : cases) {
    SCOPED_TRACE(c.name);
    bs_mcstck[1] = 0x111;
    bs_mcstck[2] = 0x222;
    bs_mcstck[3] = 0;
    mc_stack_ptr = 2;
    psw = static_cast<uint16_t>(c.psw);
    EXPECT_EQ(update_mcadr(0x40, c.mc), c.result);
    EXPECT_EQ(mc_stack_ptr, c.ptr_after);
    EXPECT_EQ(bs_mcstck[3], c.ptr_after == 3 ? 0x41 : 0);
    EXPECT_EQ(intrr, 0);
  }
}

TEST_F(SequencerTest, MicroStackEdges) {
  // A pop on an empty stack leaves 65,535; a return delivers entry 0.
  mc_stack_ptr = 0;
  EXPECT_EQ(update_mcadr(0x10, jmp(SEQ_POP, 0, 0x100)), 0x11);
  EXPECT_EQ(mc_stack_ptr, 65535);
  mc_stack_ptr = 0;
  EXPECT_EQ(update_mcadr(0x10, jmp(SEQ_RET, 0, 0x100)), 0);
  EXPECT_EQ(mc_stack_ptr, 65535);
  // A call with seven entries raises the pointer to 8 and stores nothing.
  mc_stack_ptr = 7;
  for (int i = 0; i < 8; ++i) bs_mcstck[i] = static_cast<uint16_t>(0x700 + i);
  EXPECT_EQ(update_mcadr(0x10, jmp(SEQ_CALL, 0x20, 0x100)), 0x20);
  EXPECT_EQ(mc_stack_ptr, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bs_mcstck[i], 0x700 + i);
}

TEST_F(SequencerTest, StackCheckAndIllegalOperationsAreFatal) {
  std::string out;
  for (uint16_t ptr : {uint16_t(8), uint16_t(65535)}) {
    mc_stack_ptr = ptr;
    EXPECT_FATAL(update_mcadr(0, jmp(SEQ_CONT, 0, 0)), 19, "microcode stack overflow", out);
    EXPECT_NE(out.find("mc_stack_ptr=" + std::to_string(ptr)), std::string::npos) << out;
  }
  mc_stack_ptr = 0;
  for (int op : {2, 5, 6}) {
    SCOPED_TRACE(op);
    EXPECT_FATAL(update_mcadr(0, jmp(op, 0, 0x100)), 11, "Illegal microcode PC operation", out);
    EXPECT_FATAL(update_mcadr(0, data(op, 0)), 11, "Illegal microcode PC operation", out);
  }
}

class DispatchTest : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    for (int i = 0; i < 256; ++i) jump_table[i] = static_cast<uint16_t>(0x800 + i);
    write_mem(0x201, 0x1357); // F_reg 0x100: bytes 2 and 3 of the frame
    F_reg = 0x100;
    Pc_reg = 3;
  }
};

TEST_F(DispatchTest, JumpsThroughTheTableAndConsumesTheByte) {
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_JUMP)), 0x857); // low byte of word 0x201
  EXPECT_EQ(incr, 1);
  EXPECT_EQ(intrr, 0);
  EXPECT_EQ(mc_cnt, 1u);
  EXPECT_EQ(Pc_reg, 3); // the step moves it, not the sequencer
  // With seq_op 4 the byte is consumed and counted, and the next address is adr + 1.
  incr = 0;
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_CONT)), 0x41);
  EXPECT_EQ(incr, 1);
  EXPECT_EQ(mc_cnt, 2u);
  // With seq_op 3 it calls the routine.
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_CALL)), 0x857);
  EXPECT_EQ(mc_stack_ptr, 1);
  EXPECT_EQ(bs_mcstck[1], 0x41);
  // Beyond memory the byte reads 0xFF.
  F_reg = 0x10000;
  Pc_reg = 0;
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_JUMP)), 0x8FF);
}

TEST_F(DispatchTest, NotADispatchPointWithoutAllThreeFields) {
  MCODE m = dispatch_point(SEQ_JUMP);
  m.bus_src = BS_IFU; // bus source 4 fetches too, but does not dispatch
  EXPECT_EQ(update_mcadr(0x40, m), 0x555);
  m = dispatch_point(SEQ_JUMP);
  m.bus_en = 0;
  EXPECT_EQ(update_mcadr(0x40, m), 0x555);
  EXPECT_EQ(incr, 0);
  EXPECT_EQ(mc_cnt, 0u);
}

TEST_F(DispatchTest, Interrupts) {
  flag_set(Tmr_intr);
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_JUMP)), 12);
  EXPECT_EQ(intrr, 1);
  EXPECT_EQ(incr, 0);
  EXPECT_EQ(mc_cnt, 0u);
  EXPECT_TRUE(flag_is_set(Tmr_intr)); // taking it does not clear the request
  // Masked: the same step dispatches through the table.
  int_msk_reg = 8;
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_JUMP)), 0x857);
  EXPECT_EQ(intrr, 0);
  EXPECT_EQ(mc_cnt, 1u);
  // The disk request comes first and writes its line.
  int_msk_reg = 0;
  Dsk_intr = 1;
  rec_clear();
  EXPECT_EQ(update_mcadr(0x40, dispatch_point(SEQ_JUMP)), 14);
  EXPECT_EQ(rec_textbox, std::vector<std::string>{"DSK-intr"});
  EXPECT_EQ(interrupt(), 14);
  int_msk_reg = 2; // disk masked: the timer wins
  EXPECT_EQ(interrupt(), 12);
  int_msk_reg = 10;
  EXPECT_EQ(interrupt(), 0);
  int_msk_reg = 0xFFF5; // other bits have no effect
  EXPECT_EQ(interrupt(), 14);
  // Interrupts are seen only at dispatch points.
  flag_set(Tmr_intr);
  EXPECT_EQ(update_mcadr(0x40, jmp(SEQ_JUMP, 0x123, 0x100)), 0x123);
  EXPECT_EQ(intrr, 0);
}

} // namespace
