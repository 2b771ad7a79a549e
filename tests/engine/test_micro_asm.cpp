// Tests of the test micro-assembler: every field value it encodes must come back
// unchanged from the real loaders' decoding.
#include "engine_test.h"

namespace {

class MicroAsmTest : public EngineTest {};

TEST_F(MicroAsmTest, EveryDataPathFieldValueSurvivesEncodeAndDecode) {
  // Each field walks through all its values while the others vary with it,
  // so a value landing in the wrong bits shows up in a neighbour.
  MicroProgram p;
  // sr and ones together form shift_ctl, stk asks for a push, and bus chooses between the
  // bsrc/bdst pair and the constant c8.
  struct Expect { int dst, fn, src, carry, a, b, sh, sr, ones, seq, c8, bsrc, bdst, bus, stk, aux; };
  std::vector<Expect> ex;
  for (int i = 0; i < 256; ++i) {
    // The divisors differ so that fields change at different rates. At i = 100 this gives dst 4,
    // fn 4, src 1, a 4, b 6 and bus on with bsrc 4 and bdst 6. Only sequencer codes 4 and 7 appear
    // here; the jump test below runs through all eight.
    Expect e{i % 8, (i / 8) % 8, (i / 3) % 8, i % 4, i % 16, (i / 16) % 16, (i / 5) % 16,
             (i / 2) % 2, (i / 7) % 2, (i % 2) ? 4 : 7, i, i % 16, (i / 16) % 16, (i / 11) % 2,
             (i / 13) % 2, (i / 17) % 2};
    MicroWord w = alu(e.fn, e.src, e.dst, e.a, e.b).carry(e.carry).shift(e.sh).shift_sr(e.sr).fill_ones(e.ones).seq(e.seq).aux(e.aux);
    // The bus codes and the constant occupy the same eight bits, so a word can carry only one of
    // them.
    if (e.bus)
      w.bus(e.bsrc, e.bdst);
    else
      w.konst(e.c8);
    if (e.stk) w.push();
    p.emit(w);
    ex.push_back(e);
  }
  ASSERT_TRUE(p.load());
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const MCODE &m = micro_code[i];
    const Expect &e = ex[static_cast<size_t>(i)];
    EXPECT_EQ(m.alu_fmt, 1);
    EXPECT_EQ(m.alu_dst, e.dst);
    EXPECT_EQ(m.alu_fn, e.fn);
    EXPECT_EQ(m.alu_src, e.src);
    EXPECT_EQ(m.carry_mode, e.carry);
    EXPECT_EQ(m.a_adr, e.a);
    EXPECT_EQ(m.b_adr, e.b);
    EXPECT_EQ(m.shift_cnt, e.sh);
    // Bit 1 selects the count from SR and bit 0 the fill with ones, so sr = 1 with ones = 0
    // decodes as 2.
    EXPECT_EQ(m.shift_ctl, e.sr * 2 + e.ones);
    EXPECT_EQ(m.seq_op, e.seq);
    EXPECT_EQ(m.aux_bit, e.aux);
    EXPECT_EQ(m.stack_off, e.stk ? 0 : 1);
    EXPECT_EQ(m.bus_en, e.bus);
    if (e.bus) {
      EXPECT_EQ(m.bus_src, e.bsrc);
      EXPECT_EQ(m.bus_dst, e.bdst);
      EXPECT_EQ(m.const8, e.bdst * 16 + e.bsrc);
    } else {
      EXPECT_EQ(m.const8, e.c8);
      // With the bus off the decoder forces the destination to 0, whatever the constant's upper
      // four bits hold.
      EXPECT_EQ(m.bus_dst, 0);
    }
    EXPECT_EQ(p.word(i) >> 40, 0u);
    MicroWord back;
    back.bits = p.word(i);
    // The next address overlaps the ALU fields, so in a data-path word its value follows from them
    // and is compared with the assembler's own bits.
    EXPECT_EQ(m.next_adr, back.next_adr());
  }
}

// The factor 37 is odd, so the 512 target addresses all differ, and i runs through every value of
// the nine-bit condition.
TEST_F(MicroAsmTest, JumpFormatFieldsLabelsAndJumpTable) {
  MicroProgram p;
  p.org(100).label("here");
  for (int i = 0; i < 512; ++i) p.emit(jump(i % 8, (i * 37) % 4096, i));
  p.org(4000).label("far");
  p.emit(jump(SEQ_CALL, "here", COND_CARRY));
  p.emit(jump(SEQ_JUMP, "far"));
  for (int op = 0; op < 256; ++op) p.jt(op, (op * 16 + 7) % 4096);
  // A later entry for the same opcode replaces the earlier one: slot 9 ends as 4000, not 9 * 16 +
  // 7 = 151.
  p.jt(9, "far");
  ASSERT_TRUE(p.load());
  for (int i = 0; i < 512; ++i) {
    SCOPED_TRACE(i);
    const MCODE &m = micro_code[100 + i];
    EXPECT_EQ(m.alu_fmt, 0);
    EXPECT_EQ(m.seq_op, i % 8);
    EXPECT_EQ(m.next_adr, (i * 37) % 4096);
    EXPECT_EQ(m.cond_sel, i);
  }
  EXPECT_EQ(micro_code[4000].next_adr, 100);
  EXPECT_EQ(micro_code[4000].seq_op, SEQ_CALL);
  EXPECT_EQ(micro_code[4000].cond_sel, COND_CARRY);
  EXPECT_EQ(micro_code[4001].next_adr, 4000);
  EXPECT_EQ(micro_code[4001].cond_sel, COND_ALWAYS);
  EXPECT_EQ(jump_table[0], 7);
  EXPECT_EQ(jump_table[255], (255 * 16 + 7) % 4096);
  EXPECT_EQ(jump_table[9], 4000);
  EXPECT_EQ(p.addr("far"), 4000);
  EXPECT_EQ(p.addr("nowhere"), -1);
}

TEST_F(MicroAsmTest, ImagesAreFullSizeRawBytes) {
  MicroProgram p;
  p.org(5).emit(alu(FN_OR, SRC_DZ, DST_RAMF, 3, 9).konst(0xA7));
  p.jt(2, 0xABC);
  TempDir dir;
  ASSERT_TRUE(p.write_images(dir.path()));
  std::string b01 = dir.read("mcode/r13-2-01a.rom");
  // The image is full size although only the word at address 5 was emitted.
  ASSERT_EQ(b01.size(), 4096u);
  EXPECT_EQ(static_cast<uint8_t>(b01[5]), 0xA7);
  std::string b02 = dir.read("mcode/r13-2-02a.rom");
  EXPECT_EQ(static_cast<uint8_t>(b02[5]), 0x70); // data path, stack off, bus off
  std::string j1 = dir.read("mcode/jt_01.rom"), j2 = dir.read("mcode/jt_02.rom"),
              j3 = dir.read("mcode/jt_03.rom");
  ASSERT_EQ(j1.size(), 256u);
  // Each jump table image holds one nibble of 0xABC in its low half, highest nibble first.
  EXPECT_EQ(j1[2], 0x0A);
  EXPECT_EQ(j2[2], 0x0B);
  EXPECT_EQ(j3[2], 0x0C);
}

TEST_F(MicroAsmTest, HeaderExampleCountsDown) {
  MicroProgram p;
  p.label("start");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(5));
  p.label("loop");
  // SUBR with R = 0 and no carry-in computes B - 0 - 1, a decrement.
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ZERO));
  p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));
  p.emit(jump(SEQ_JUMP, "done"));
  p.label("done");
  p.emit(jump(SEQ_JUMP, "done"));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  // One step loads 5, five passes take two steps each, and the final jump reaches address 4: 12
  // steps, well under the limit of 100.
  EXPECT_EQ(run_until([] { return bs_mcadr == 4; }, 100), 1u + 5u * 2u + 1u);
  EXPECT_EQ(bs_mem[1], 0);
}

} // namespace
