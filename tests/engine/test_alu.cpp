// Tests of the Am2901 ALU: operands, functions, status word, carry-in, the
// destinations with their shift linkage, the conditional-source step and the
// D-input rotator.
#include "engine_test.h"

namespace {

// Builds a data-path record by hand, without a PROM image or the loaders. Fields left at zero by
// the braces include bus_en, so the conditional-source step stays off unless a test turns it on.
// Arguments are stored unchecked, which lets IllegalFieldsAreFatal plant codes that a three-bit
// PROM field could not hold.
MCODE word(int fn, int src, int dst, int a = 1, int b = 2, int carry = CARRY_ZERO) {
  MCODE m{};
  m.alu_fmt = 1;
  m.alu_fn = static_cast<short>(fn);
  m.alu_src = static_cast<short>(src);
  m.alu_dst = static_cast<short>(dst);
  m.a_adr = static_cast<short>(a);
  m.b_adr = static_cast<short>(b);
  m.carry_mode = static_cast<short>(carry);
  m.stack_off = 1;
  m.seq_op = SEQ_CONT;
  return m;
}

class AluTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Set after the base SetUp so that the clearing there cannot undo it. With stack_ptr at 0 the
    // status word gains 0x01, and each psw value in the tables below would be off by one.
    stack_ptr = 1; // status bit 0 out of the way
  }
};

// One ALU operation: r arrives on the D input and s sits in register 1. c_before is the stored
// carry flag going in; f, psw and c_after are the result, status word and carry flag expected
// afterwards.
struct FnCase {
  const char *name;
  int fn, carry, c_before;
  unsigned r, s; // R from D, S from A (source 5)
  unsigned f, psw, c_after;
};

// The status word holds bit 7 of F at 0x02, sign xor overflow at 0x04, sign at 0x08, overflow at
// 0x10, zero at 0x20 and carry at 0x40. For 0x8000 - 1 = 0x7FFF that gives 0x40 + 0x10 + 0x04 +
// 0x02 = 0x56. Logic functions set overflow too: EXOR of 0x8000 with itself has two negative
// operands and a positive result, hence 0x34.
TEST_F(AluTest, FunctionsFlagsAndCarry) {
  const FnCase cases[] = {
      {"ADD overflow", FN_ADD, CARRY_ZERO, 0, 0x7FFF, 1, 0x8000, 0x18, 0},
      {"ADD wrap", FN_ADD, CARRY_ONE, 0, 0xFFFF, 0, 0x0000, 0x60, 1},
      {"ADD 0xFFFF+1", FN_ADD, CARRY_ZERO, 0, 0xFFFF, 1, 0x0000, 0x60, 1},
      {"ADD carry C", FN_ADD, CARRY_C, 1, 1, 1, 0x0003, 0x00, 0},
      {"ADD carry not C", FN_ADD, CARRY_NOT_C, 1, 1, 1, 0x0002, 0x00, 0},
      {"ADD carry not C, C clear", FN_ADD, CARRY_NOT_C, 0, 1, 1, 0x0003, 0x00, 0},
      {"ADD bit 7", FN_ADD, CARRY_ZERO, 0, 0x0040, 0x0040, 0x0080, 0x02, 0},
      {"SUBS equal", FN_SUBS, CARRY_ONE, 0, 5, 5, 0x0000, 0x60, 1},
      {"SUBR equal", FN_SUBR, CARRY_ONE, 0, 5, 5, 0x0000, 0x60, 1},
      {"SUBS 3-5", FN_SUBS, CARRY_ONE, 0, 3, 5, 0xFFFE, 0x0E, 0},
      {"SUBR 5-3", FN_SUBR, CARRY_ONE, 0, 3, 5, 0x0002, 0x40, 1},
      {"SUBS overflow", FN_SUBS, CARRY_ONE, 0, 0x8000, 1, 0x7FFF, 0x56, 1},
      {"SUBR no carry-in", FN_SUBR, CARRY_ZERO, 0, 0, 0, 0xFFFF, 0x0E, 0},
      {"OR", FN_OR, CARRY_ONE, 1, 0x8000, 0x8000, 0x8000, 0x0C, 0},
      {"EXOR", FN_EXOR, CARRY_ZERO, 0, 0x8000, 0x8000, 0x0000, 0x34, 0},
      {"EXNOR zero", FN_EXNOR, CARRY_ZERO, 0, 0, 0, 0xFFFF, 0x5A, 1},
      {"EXNOR ones", FN_EXNOR, CARRY_ZERO, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0x4E, 1},
      {"AND", FN_AND, CARRY_ONE, 0, 0xFF80, 0x0180, 0x0180, 0x02, 0},
      {"AND zero", FN_AND, CARRY_ZERO, 0, 0x00F0, 0x0F0F, 0x0000, 0x20, 0},
      {"NOTRS", FN_NOTRS, CARRY_ZERO, 0, 0x00F0, 0x0FF0, 0x0F00, 0x00, 0},
      // V follows the adder rule on R and S (not on the complement of R).
      {"NOTRS overflow", FN_NOTRS, CARRY_ZERO, 0, 0x0000, 0x0001, 0x0001, 0x00, 0},
      {"NOTRS sign", FN_NOTRS, CARRY_ZERO, 0, 0x0000, 0x8000, 0x8000, 0x0C, 0},
  };
  for (const FnCase &c : cases) {
    SCOPED_TRACE(c.name);
    bs_mem[1] = static_cast<int32_t>(c.s);
    // Each operation overwrites C, so it is set anew for every row. CARRY_C and CARRY_NOT_C read
    // this old value: 1 + 1 with C = 1 gives 3 in the first mode and 2 in the second.
    C = static_cast<unsigned char>(c.c_before);
    MCODE m = word(c.fn, SRC_DA, DST_NOP, 1, 2, c.carry);
    EXPECT_EQ(static_cast<unsigned>(bit_slice_opr(m, static_cast<int>(c.r))), c.f);
    EXPECT_EQ(psw, c.psw);
    EXPECT_EQ(C, c.c_after);
    EXPECT_EQ(bs_mem[1], static_cast<int32_t>(c.s)); // NOP writes nothing
  }
}

// Each operand owns one distinct bit, so the OR shows which two reached the ALU. Source 0 gives
// 0x0001 | 0x0100 = 0x0101, meaning A and Q.
TEST_F(AluTest, SourcesSelectOperands) {
  bs_mem[1] = 0x0001; // A
  bs_mem[2] = 0x0010; // B
  bs_q = 0x0100;
  const unsigned d = 0x1000;
  // R | S for each source code.
  const unsigned expect[8] = {0x0101, 0x0011, 0x0100, 0x0010, 0x0001, 0x1001, 0x1100, 0x1000};
  for (int src = 0; src < 8; ++src) {
    SCOPED_TRACE(src);
    EXPECT_EQ(static_cast<unsigned>(bit_slice_opr(word(FN_OR, src, DST_NOP), d)), expect[src]);
  }
  // SUBR/SUBS complement the right operand: 0 - A and A - 0 with source 4 (0, A).
  EXPECT_EQ(bit_slice_opr(word(FN_SUBR, SRC_ZA, DST_NOP, 1, 2, CARRY_ONE), 0), 0x0001);
  // Here R is 0 and S is r1 = 1, so SUBS computes 0 - 1 and wraps to 0xFFFF, while SUBR above
  // computes 1 - 0. CARRY_ONE supplies the 1 that completes the two's complement; without it both
  // results would be one lower.
  EXPECT_EQ(bit_slice_opr(word(FN_SUBS, SRC_ZA, DST_NOP, 1, 2, CARRY_ONE), 0), 0xFFFF);
}

// The operand 0x0101 is non-zero, positive and has bit 7 clear, so the OR raises no result flag
// and only the stack and Req bits remain visible.
TEST_F(AluTest, StatusBit0IsTheEmptyStackAndBit7IsReq) {
  stack_ptr = 0;
  bit_slice_opr(word(FN_OR, SRC_DZ, DST_NOP), 0x0101);
  EXPECT_EQ(psw, 0x01);
  Req = 1;
  bit_slice_opr(word(FN_OR, SRC_DZ, DST_NOP), 0x0101);
  EXPECT_EQ(psw, 0x81);
}

// y is the value returned, b is register 2 and q is bs_q after the step.
struct DstCase {
  const char *name;
  int dst, carry, c_before;
  unsigned y, b, q;
};

// Down shifts put the carry-in into bit 15 of the register, and RAMQD moves F bit 0 into Q bit 15:
// 0x8003 becomes 0xC001 and Q 0x8001 becomes 0xC000. Up shifts use the old C instead. RAMQU feeds
// it into Q and Q bit 15 into the register, giving 0x0003 and 0x0007; RAMU feeds it into the
// register. The shift rows give carry-in and C opposite values, so mixing them up fails.
TEST_F(AluTest, DestinationsAndShiftLinkage) {
  // F = 0x8003 from OR of D with 0; A = r1 = 0x1111, B = r2 = 0x2222, Q = 0x8001.
  const DstCase cases[] = {
      {"QREG", DST_QREG, CARRY_ZERO, 1, 0x8003, 0x2222, 0x8003},
      {"NOP", DST_NOP, CARRY_ZERO, 1, 0x8003, 0x2222, 0x8001},
      {"RAMA", DST_RAMA, CARRY_ZERO, 1, 0x1111, 0x8003, 0x8001},
      {"RAMF", DST_RAMF, CARRY_ZERO, 1, 0x8003, 0x8003, 0x8001},
      {"RAMQD cin 1", DST_RAMQD, CARRY_ONE, 0, 0x8003, 0xC001, 0xC000},
      {"RAMQD cin 0", DST_RAMQD, CARRY_ZERO, 1, 0x8003, 0x4001, 0xC000},
      {"RAMD cin 1", DST_RAMD, CARRY_ONE, 0, 0x8003, 0xC001, 0x8001},
      {"RAMD cin 0", DST_RAMD, CARRY_ZERO, 1, 0x8003, 0x4001, 0x8001},
      {"RAMQU C 1", DST_RAMQU, CARRY_ZERO, 1, 0x8003, 0x0007, 0x0003},
      {"RAMQU C 0", DST_RAMQU, CARRY_ONE, 0, 0x8003, 0x0007, 0x0002},
      {"RAMU C 1", DST_RAMU, CARRY_ZERO, 1, 0x8003, 0x0007, 0x8001},
      {"RAMU C 0", DST_RAMU, CARRY_ONE, 0, 0x8003, 0x0006, 0x8001},
  };
  for (const DstCase &c : cases) {
    SCOPED_TRACE(c.name);
    bs_mem[1] = 0x1111;
    bs_mem[2] = 0x2222;
    bs_q = 0x8001;
    C = static_cast<unsigned char>(c.c_before);
    EXPECT_EQ(static_cast<unsigned>(bit_slice_opr(word(FN_OR, SRC_DZ, c.dst, 1, 2, c.carry), 0x8003)), c.y);
    EXPECT_EQ(static_cast<unsigned>(bs_mem[2]), c.b);
    EXPECT_EQ(static_cast<unsigned>(bs_q), c.q);
    EXPECT_EQ(bs_mem[1], 0x1111);
    EXPECT_EQ(C, 0); // OR carries nothing out, whatever came before
  }
}

TEST_F(AluTest, DoubleShiftExamples) {
  // RAMQD with F = 1, Q = 2, cin 1.
  bs_q = 0x0002;
  // F = 1 shifts to 0 and takes the carry-in at the top, giving 0x8000. Q = 2 shifts to 1 and
  // takes the bit that left F, giving 0x8001.
  bit_slice_opr(word(FN_OR, SRC_DZ, DST_RAMQD, 0, 3, CARRY_ONE), 0x0001);
  EXPECT_EQ(bs_mem[3], 0x8000);
  EXPECT_EQ(bs_q, 0x8001);
  // RAMQU with F = 0x8000 (ADD without carry), Q = 0x8000, C = 1 before.
  bs_q = 0x8000;
  C = 1;
  // Both top bits move out: Q bit 15 enters the register and the old C enters Q, so each ends as
  // 1. C must be read before the ADD replaces it with 0.
  bit_slice_opr(word(FN_ADD, SRC_DZ, DST_RAMQU, 0, 3, CARRY_ZERO), 0x8000);
  EXPECT_EQ(bs_mem[3], 0x0001);
  EXPECT_EQ(bs_q, 0x0001);
  EXPECT_EQ(C, 0);
}

// A and B name the same register, so the returned value must be taken before 0x0AAA + 0x0111 =
// 0x0BBB is stored.
TEST_F(AluTest, RamaReturnsAFromBeforeTheWrite) {
  bs_mem[4] = 0x0AAA;
  EXPECT_EQ(bit_slice_opr(word(FN_ADD, SRC_DA, DST_RAMA, 4, 4), 0x0111), 0x0AAA);
  EXPECT_EQ(bs_mem[4], 0x0BBB);
}

// effective is the source code the ALU should end up using for the given src, dst, carry flag and
// Q bit 0.
struct CsrcCase {
  int src, dst, c, q;
  int effective;
};

TEST_F(AluTest, ConditionalSourceStep) {
  // With bus destination 5, source bit 1 follows the test: carry for
  // destinations with bit 1 set, Q bit 0 clear otherwise.
  const CsrcCase cases[] = {
      {SRC_AB, DST_RAMQD, 0, 1, SRC_AB}, {SRC_AB, DST_RAMQD, 0, 0, SRC_ZB},
      {SRC_AQ, DST_NOP, 1, 0, SRC_ZQ},   {SRC_ZQ, DST_NOP, 0, 1, SRC_AQ},
      {SRC_DA, DST_RAMF, 1, 1, SRC_DZ},  {SRC_DA, DST_RAMF, 0, 0, SRC_DA},
      {SRC_ZA, DST_RAMU, 1, 0, SRC_DQ},  {SRC_DZ, DST_RAMA, 0, 0, SRC_DA},
      {SRC_DQ, DST_QREG, 1, 1, SRC_ZA},  {SRC_ZB, DST_RAMD, 0, 0, SRC_ZB},
  };
  // For example SRC_AB with RAMQD looks at Q bit 0: with Q0 = 1 the source stays AB, with Q0 = 0
  // bit 1 is set and it becomes ZB.
  for (const CsrcCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "src " << c.src << " dst " << c.dst << " C " << c.c << " Q0 " << c.q);
    // Work out the expected result with the plain source on the same state.
    auto setup = [&] {
      bs_mem[1] = 0x0010;
      bs_mem[2] = 0x0200;
      bs_q = 0x3000 | c.q;
      C = static_cast<unsigned char>(c.c);
    };
    setup();
    MCODE plain = word(FN_ADD, c.effective, c.dst);
    const int y_plain = bit_slice_opr(plain, 0x4000);
    const int32_t b_plain = bs_mem[2], q_plain = bs_q;
    // The plain run has changed C and possibly r2 and Q, so the state is rebuilt; otherwise the
    // second run would test different conditions.
    setup();
    MCODE m = word(FN_ADD, c.src, c.dst);
    m.bus_en = 1;
    m.bus_dst = 5;
    EXPECT_EQ(bit_slice_opr(m, 0x4000), y_plain);
    EXPECT_EQ(bs_mem[2], b_plain);
    EXPECT_EQ(bs_q, q_plain);
  }
}

// Rows are the stored C, columns the modes: C, its inverse, constant one, constant zero.
TEST_F(AluTest, GetCarry) {
  const int expect[2][4] = {{0, 1, 1, 0}, {1, 0, 1, 0}};
  for (int c = 0; c < 2; ++c)
    for (int mode = 0; mode < 4; ++mode) {
      C = static_cast<unsigned char>(c);
      EXPECT_EQ(get_carry(mode), expect[c][mode]) << "C " << c << " mode " << mode;
    }
}

struct ShiftCase {
  unsigned v;
  int n, ctl, sr;
  unsigned result;
};

// The word rotates right: 0x1234 by 4 gives 0x4123. Control bit 0 replaces the bits that wrap
// round with ones, giving 0xF123. Control bit 1 takes the count from SR_reg instead of the
// microword, so n = 8 with SR = 4 still moves by 4. A count of 0 leaves the word unchanged, even
// with ones selected.
TEST_F(AluTest, Shifter) {
  const ShiftCase cases[] = {
      {0x1234, 4, 0, 0, 0x4123},  {0x1234, 4, 1, 0, 0xF123}, {0x00AB, 8, 0, 0, 0xAB00},
      {0x1234, 0, 0, 0, 0x1234},  {0x1234, 0, 1, 0, 0x1234}, {0x0001, 15, 0, 0, 0x0002},
      {0x8000, 15, 1, 0, 0xFFFF}, {0x0002, 1, 1, 0, 0x8001}, {0x0001, 1, 0, 0, 0x8000},
      {0x1234, 8, 2, 4, 0x4123},  {0x1234, 0, 3, 4, 0xF123}, {0x1234, 4, 2, 0, 0x1234},
      {0xFFFF, 7, 0, 0, 0xFFFF},
  };
  for (const ShiftCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.v << " n " << c.n << " ctl " << c.ctl);
    MCODE m{};
    m.shift_cnt = static_cast<short>(c.n);
    m.shift_ctl = static_cast<short>(c.ctl);
    SR_reg = c.sr;
    EXPECT_EQ(static_cast<unsigned>(shifter(m, static_cast<int>(c.v))), c.result);
  }
}

// EXPECT_FATAL runs its statement in a child process, so the exit does not end the test and m can
// be rebuilt for the next case. Each bad record has just one illegal field, which ties the error
// code to that field.
TEST_F(AluTest, IllegalFieldsAreFatal) {
  std::string out;
  EXPECT_FATAL(get_carry(4), 14, "Illegal carry mode", out);
  MCODE m = word(FN_ADD, SRC_AB, DST_NOP);
  m.carry_mode = 5;
  EXPECT_FATAL(bit_slice_opr(m, 0), 14, "Illegal carry mode", out);
  m = word(FN_ADD, 8, DST_NOP);
  EXPECT_FATAL(bit_slice_opr(m, 0), 15, "Illegal 2901 data source", out);
  m = word(9, SRC_AB, DST_NOP);
  EXPECT_FATAL(bit_slice_opr(m, 0), 16, "Illegal 2901 operation", out);
  m = word(FN_ADD, SRC_AB, 8);
  EXPECT_FATAL(bit_slice_opr(m, 0), 17, "Illegal 2901 target", out);
  // The same guards hold inside the micro step.
  micro_code[0] = word(FN_ADD, SRC_AB, 12);
  prepare_micro_code();
  EXPECT_FATAL(micro_step(), 17, "Illegal 2901 target", out);
}

} // namespace
