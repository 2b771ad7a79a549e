// Tests of the PROM image loaders and the decoding of the 40-bit microword.
#include "engine_test.h"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the string from the iterator range, so zero bytes inside an image survive and the file
// gets exactly b.size() bytes. An empty list gives a file of no bytes, which the loaders treat
// differently from a file that is absent.
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Writes the five microcode images (b05 first) into dir/mcode/.
void write_mcode(const TempDir &dir, const Bytes &b05, const Bytes &b04, const Bytes &b03,
                 const Bytes &b02, const Bytes &b01) {
  // The images run from the top byte of the 40-bit word to the bottom: 05a holds bits 39 to 32,
  // 04a bits 31 to 24, 03a bits 23 to 16, 02a bits 15 to 8 and 01a bits 7 to 0. Byte n of each
  // file belongs to address n.
  dir.write("mcode/r13-2-05a.rom", str(b05));
  dir.write("mcode/r13-2-04a.rom", str(b04));
  dir.write("mcode/r13-2-03a.rom", str(b03));
  dir.write("mcode/r13-2-02a.rom", str(b02));
  dir.write("mcode/r13-2-01a.rom", str(b01));
}

void write_jt(const TempDir &dir, const Bytes &j1, const Bytes &j2, const Bytes &j3) {
  // jt_01 gives the top nibble of an entry, jt_02 the middle one and jt_03 the bottom one.
  dir.write("mcode/jt_01.rom", str(j1));
  dir.write("mcode/jt_02.rom", str(j2));
  dir.write("mcode/jt_03.rom", str(j3));
}

void load_mcode(const TempDir &dir) {
  // The loader takes no directory and looks for mcode/ under the current one, so the working
  // directory must be changed before the call.
  ScopedChdir cd(dir.path());
  read_mcode_proms();
}

void load_jt(const TempDir &dir) {
  ScopedChdir cd(dir.path());
  read_jump_table();
}

// Expected values for one decoded record. The tests fill it with a plain brace list, so the order
// of the members is the order of the numbers in those lists; moving a member silently shifts the
// expectations.
struct Fields {
  int alu_fmt, bus_en, bus_dst, bus_src, const8, next_adr, cond_sel, seq_op, alu_dst, alu_fn,
      alu_src, carry_mode, a_adr, b_adr, shift_ctl, shift_cnt, stack_off, aux_bit;
};

void expect_fields(const MCODE &m, const Fields &f) {
  // EXPECT rather than ASSERT, so that one wrong field does not hide the state of the others.
  EXPECT_EQ(m.alu_fmt, f.alu_fmt);
  EXPECT_EQ(m.bus_en, f.bus_en);
  EXPECT_EQ(m.bus_dst, f.bus_dst);
  EXPECT_EQ(m.bus_src, f.bus_src);
  EXPECT_EQ(m.const8, f.const8);
  EXPECT_EQ(m.next_adr, f.next_adr);
  EXPECT_EQ(m.cond_sel, f.cond_sel);
  EXPECT_EQ(m.seq_op, f.seq_op);
  EXPECT_EQ(m.alu_dst, f.alu_dst);
  EXPECT_EQ(m.alu_fn, f.alu_fn);
  EXPECT_EQ(m.alu_src, f.alu_src);
  EXPECT_EQ(m.carry_mode, f.carry_mode);
  EXPECT_EQ(m.a_adr, f.a_adr);
  EXPECT_EQ(m.b_adr, f.b_adr);
  EXPECT_EQ(m.shift_ctl, f.shift_ctl);
  EXPECT_EQ(m.shift_cnt, f.shift_cnt);
  EXPECT_EQ(m.stack_off, f.stack_off);
  EXPECT_EQ(m.aux_bit, f.aux_bit);
}

// True for a record that no word was decoded into. A word of forty zero bits does not pass: its
// bit 12 is clear, which decodes to bus_en 1. This is how the tests tell a cleared slot from a
// loaded zero word.
bool all_zero(const MCODE &m) {
  static const MCODE zero{};
  return std::memcmp(&m, &zero, sizeof m) == 0;
}

class PromTest : public EngineTest {};

TEST_F(PromTest, DecodesEdgeCaseWordsThroughTheLoader) {
  TempDir dir;
  // Address 0: all ones but b02 bit 4 clear; 1: all ones; 2: 0x12 0x34 0x56.
  write_mcode(dir, {0xFF, 0xFF, 0x12}, {0xFF, 0xFF, 0x34}, {0xFF, 0xFF, 0x56},
              {0xEF, 0xFF, 0x00}, {0xFF, 0xFF, 0x00});
  load_mcode(dir);
  // The low byte 0xFF shows up twice, as const8 255 and as bus_dst 15 with bus_src 15: the record
  // holds both readings of the same bits.
  expect_fields(micro_code[0],
                {1, 1, 15, 15, 255, 4095, 511, 7, 7, 7, 7, 3, 15, 15, 3, 15, 1, 1});
  // b02 bit 4 set: the bus is off and the destination forced to 0.
  expect_fields(micro_code[1],
                {1, 0, 0, 15, 255, 4095, 511, 7, 7, 7, 7, 3, 15, 15, 3, 15, 1, 1});
  // The word at address 2 is 0x1234560000.
  const MCODE &m = micro_code[2];
  // The top twelve bits of the word, 0x123.
  EXPECT_EQ(m.next_adr, 0x123);
  // Bits 27 to 19: 0x123456 shifted right by 3 is 0x2468A, whose low nine bits are 0x08A. The
  // three bits shifted out are seq_op, 6.
  EXPECT_EQ(m.cond_sel, 0x08A);
  EXPECT_EQ(m.seq_op, 6);
  // The data-path fields cut the same bytes elsewhere. 0x12 is 000 100 10: destination 0, function
  // 4, and the last two bits join the top bit of 0x34 to make source 100, which is 4.
  EXPECT_EQ(m.alu_dst, 0);
  EXPECT_EQ(m.alu_fn, 4);
  EXPECT_EQ(m.alu_src, 4);
  // 0x34 is 0 01 1010 0: after the source bit come carry mode 1 and a_adr 10. Its last bit and the
  // top three bits of 0x56 (010) give b_adr 0010, and the next two bits (10) give shift_ctl 2.
  EXPECT_EQ(m.carry_mode, 1);
  EXPECT_EQ(m.a_adr, 10);
  EXPECT_EQ(m.b_adr, 2);
  EXPECT_EQ(m.shift_ctl, 2);
  // b02 = 0: jump format, bus on, stack on.
  EXPECT_EQ(m.alu_fmt, 0);
  // The bus bit is inverted: bit 12 clear means bus_en 1.
  EXPECT_EQ(m.bus_en, 1);
  EXPECT_EQ(m.stack_off, 0);
  // The 05a image ended after three bytes, so address 3 was never decoded.
  EXPECT_TRUE(all_zero(micro_code[3]));
}

TEST_F(PromTest, SingleBitsLandInTheirFields) {
  // One bit set in each of the 40 positions; the decoded record must change in
  // exactly the field(s) the bit belongs to.
  Bytes b[5];
  // Forty addresses, one for each bit: the word at address n has bit n set and no other.
  for (auto &v : b) v.assign(40, 0);
  // b[0] is the 05a image, hence the 4 minus. Bit 12, for example, becomes the value 0x10 at
  // address 12 of b[3], the 02a image.
  for (int bit = 0; bit < 40; ++bit) b[4 - bit / 8][static_cast<size_t>(bit)] = static_cast<uint8_t>(1u << (bit % 8));
  TempDir dir;
  write_mcode(dir, b[0], b[1], b[2], b[3], b[4]);
  load_mcode(dir);
  auto at = [](int bit) -> const MCODE & { return micro_code[bit]; };
  for (int bit = 0; bit < 8; ++bit) {
    // The constant overlaps the two bus fields, so one bit must appear in both readings: bit 5
    // gives const8 32, bus_src 0 and bus_dst 2.
    EXPECT_EQ(at(bit).const8, 1 << bit);
    EXPECT_EQ(at(bit).bus_src, bit < 4 ? 1 << bit : 0);
    EXPECT_EQ(at(bit).bus_dst, bit >= 4 ? 1 << (bit - 4) : 0); // bus on (bit 12 clear)
  }
  for (int bit = 8; bit < 12; ++bit) EXPECT_EQ(at(bit).shift_cnt, 1 << (bit - 8));
  // The only word of the forty with bit 12 set, and so the only one with the bus off; address 11
  // next to it still has it on.
  EXPECT_EQ(at(12).bus_en, 0);
  EXPECT_EQ(at(11).bus_en, 1);
  EXPECT_EQ(at(13).stack_off, 1);
  EXPECT_EQ(at(14).alu_fmt, 1);
  EXPECT_EQ(at(15).aux_bit, 1);
  for (int bit = 16; bit < 19; ++bit) EXPECT_EQ(at(bit).seq_op, 1 << (bit - 16));
  // From here on the ranges overlap on purpose. Bits 19 to 27 are the condition of a jump word and
  // also shift_ctl, b_adr and the low three bits of a_adr. The format bit 14 is clear in these
  // words, yet the data-path fields are expected as well: the decoder fills both readings.
  for (int bit = 19; bit < 28; ++bit) EXPECT_EQ(at(bit).cond_sel, 1 << (bit - 19));
  EXPECT_EQ(at(19).shift_ctl, 1);
  EXPECT_EQ(at(20).shift_ctl, 2);
  for (int bit = 21; bit < 25; ++bit) EXPECT_EQ(at(bit).b_adr, 1 << (bit - 21));
  for (int bit = 25; bit < 29; ++bit) EXPECT_EQ(at(bit).a_adr, 1 << (bit - 25));
  // Bit 28 is the lowest bit of next_adr and also the top bit of a_adr, so both loops cover it.
  for (int bit = 28; bit < 40; ++bit) EXPECT_EQ(at(bit).next_adr, 1 << (bit - 28));
  for (int bit = 29; bit < 31; ++bit) EXPECT_EQ(at(bit).carry_mode, 1 << (bit - 29));
  for (int bit = 31; bit < 34; ++bit) EXPECT_EQ(at(bit).alu_src, 1 << (bit - 31));
  for (int bit = 34; bit < 37; ++bit) EXPECT_EQ(at(bit).alu_fn, 1 << (bit - 34));
  for (int bit = 37; bit < 40; ++bit) EXPECT_EQ(at(bit).alu_dst, 1 << (bit - 37));
}

TEST_F(PromTest, ShortFollowersReadAsOnesAndTheDriverDecidesTheLength) {
  TempDir dir;
  // The driving image has 3 bytes; 01a has one, 02a none.
  write_mcode(dir, {0x00, 0x00, 0x00}, {0, 0, 0}, {0, 0, 0}, {}, {0x42});
  load_mcode(dir);
  // Address 0 still has its own 01a byte; at address 1 that file has ended and 0xFF takes its
  // place.
  EXPECT_EQ(micro_code[0].const8, 0x42);
  EXPECT_EQ(micro_code[1].const8, 0xFF);
  EXPECT_EQ(micro_code[0].shift_cnt, 15); // b02 missing: 0xFF
  EXPECT_EQ(micro_code[0].alu_fmt, 1);
  // The padding byte of 02a has bit 4 set, which turns the bus off.
  EXPECT_EQ(micro_code[2].bus_en, 0);
  EXPECT_TRUE(all_zero(micro_code[3]));

  // A longer follower does not extend the store beyond the driver.
  TempDir dir2;
  // 05a has one byte and the others ten, so one word is stored. The word 0x0100004000 has 0x010 as
  // its top twelve bits.
  write_mcode(dir2, {0x01}, Bytes(10, 0), Bytes(10, 0), Bytes(10, 0x40), Bytes(10, 0));
  load_mcode(dir2);
  EXPECT_EQ(micro_code[0].next_adr, 0x010);
  EXPECT_TRUE(all_zero(micro_code[1]));
}

TEST_F(PromTest, LongImagesStopAt4096AndReloadClearsTheRest) {
  TempDir dir;
  // More bytes than the 4096 addresses that a 12-bit next_adr can reach; the surplus must be
  // ignored.
  Bytes big(5000, 0xFF);
  write_mcode(dir, big, big, big, big, big);
  load_mcode(dir);
  EXPECT_EQ(micro_code[4095].next_adr, 4095);
  EXPECT_EQ(micro_code[4095].bus_en, 0);
  // A shorter set loaded afterwards leaves no old records behind.
  TempDir dir2;
  write_mcode(dir2, {0}, {0}, {0}, {0}, {0});
  load_mcode(dir2);
  // The new set has one word, so this slot must be cleared by the reload. Had a zero word been
  // decoded here instead, bus_en would be 1 and the check would fail.
  EXPECT_TRUE(all_zero(micro_code[1]));
  EXPECT_TRUE(all_zero(micro_code[4095]));
}

TEST_F(PromTest, JumpTableEntriesFromThreeNibbles) {
  TempDir dir;
  Bytes j1(300, 0x01), j2(300, 0x02), j3(300, 0x03);
  // The high nibbles differ from the low ones here to show that they are dropped: 0xA5, 0x3C and
  // 0xF1 give 5, C and 1, hence 0x5C1. The images are 300 bytes long for 256 entries.
  j1[7] = 0xA5;
  j2[7] = 0x3C;
  j3[7] = 0xF1;
  write_jt(dir, j1, j2, j3);
  load_jt(dir);
  EXPECT_EQ(jump_table[7], 0x5C1);
  EXPECT_EQ(jump_table[0], 0x123);
  EXPECT_EQ(jump_table[255], 0x123);

  // Short followers contribute nibble 15; the driver's end decides.
  TempDir dir2;
  write_jt(dir2, {0x0A, 0x0B, 0x0C}, {0x01}, {});
  load_jt(dir2);
  // Entry 0 takes A from jt_01, 1 from jt_02 and F for the empty jt_03. Entry 1 has lost jt_02
  // too, and entry 3 lies past the end of jt_01.
  EXPECT_EQ(jump_table[0], 0xA1F);
  EXPECT_EQ(jump_table[1], 0xBFF);
  EXPECT_EQ(jump_table[2], 0xCFF);
  EXPECT_EQ(jump_table[3], 0);
}

TEST_F(PromTest, MissingMicrocodeImageIsFatalError1) {
  const char *names[] = {"r13-2-05a.rom", "r13-2-04a.rom", "r13-2-03a.rom", "r13-2-02a.rom",
                         "r13-2-01a.rom"};
  for (const char *missing : names) {
    SCOPED_TRACE(missing);
    TempDir dir;
    // The other four images are present with one byte each, so the absent file alone must cause
    // the error, whichever of the five it is.
    for (const char *n : names)
      if (std::string(n) != missing) dir.write(std::string("mcode/") + n, "\x01");
    std::string out;
    EXPECT_FATAL(load_mcode(dir), 1, "Cannot open microcode PROM images", out);
  }
}

TEST_F(PromTest, MissingJumpTableImageIsFatalError2AfterTheMicrocodeLoaded) {
  // The block below exits with status 3 if the microcode did not load. The macro demands status 1,
  // so such a failure cannot pass for the jump table error. The 2 it is given is the code in the
  // printed text, not the exit status.
  TempDir dir;
  write_mcode(dir, {0x12}, {0x34}, {0x56}, {0x78}, {0x9A});
  dir.write("mcode/jt_01.rom", "\x01");
  dir.write("mcode/jt_03.rom", "\x01");
  std::string out;
  EXPECT_FATAL(
      {
        ScopedChdir cd(dir.path());
        read_mcode_proms();
        if (micro_code[0].next_adr != 0x123) std::exit(3);
        read_jump_table();
      },
      2, "Cannot open jump table PROM images", out);
}

TEST_F(PromTest, MnemonicListFillsSlotsAndCutsLongWords) {
  TempDir dir;
  // Mixes spaces, a line end and a tab as separators. The long word is cut to its first 19
  // letters, A to S, and the rest is skipped: the following slot holds NEXT, not the leftover
  // letters.
  dir.write("mcode/mnemo.txt", "LI0  LI1\n\tADD  ABCDEFGHIJKLMNOPQRSTUVWXYZ NEXT\n");
  {
    ScopedChdir cd(dir.path());
    read_mnem_table();
  }
  EXPECT_STREQ(mnem[0], "LI0");
  EXPECT_STREQ(mnem[1], "LI1");
  EXPECT_STREQ(mnem[2], "ADD");
  EXPECT_STREQ(mnem[3], "ABCDEFGHIJKLMNOPQRS");
  EXPECT_STREQ(mnem[4], "NEXT");
  EXPECT_STREQ(mnem[5], "");
}

TEST_F(PromTest, MnemonicListAtMost256WordsAndEmptyFileWarns) {
  TempDir dir;
  std::string many;
  // 300 words for 256 slots: W255 must land in the last one and the remaining words are dropped.
  for (int i = 0; i < 300; ++i) many += "W" + std::to_string(i) + " ";
  dir.write("mcode/mnemo.txt", many);
  {
    ScopedChdir cd(dir.path());
    read_mnem_table();
  }
  EXPECT_STREQ(mnem[255], "W255");

  TempDir empty;
  empty.write("mcode/mnemo.txt", "  \n");
  {
    ScopedChdir cd(empty.path());
    // A list without words is only a warning on standard output, so the load can run in this
    // process. A file that cannot be opened is fatal and needs the child process used at the end
    // of this test.
    testing::internal::CaptureStdout();
    read_mnem_table();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "-- Vandrel : Cannot read Mcode mnemonic names --\n\n");
  }
  // Slot 0 held W0 from the first load, so an empty list must also clear the old names.
  EXPECT_STREQ(mnem[0], "");

  TempDir none;
  std::string out;
  EXPECT_FATAL(
      {
        ScopedChdir cd(none.path());
        read_mnem_table();
      },
      3, "Cannot open Mcode mnemonics list", out);
}

} // namespace

// ---- The field table --------------------------------------------------------

namespace {

// The fields an assembler writes in a word of each format, with the bus on and
// off. Together they must hold every one of the 40 bits exactly once.
struct Layout {
  const char *what;
  std::vector<MicroFieldId> fields;
};

TEST(MicroFieldTable, EachFormatsFieldsHoldEveryBitOnce) {
  const std::vector<Layout> layouts = {
      {"jmp, bus on", {MF_NEXT, MF_COND, MF_SEQ, MF_AUX, MF_FMT, MF_STACK, MF_BUSOFF, MF_SHIFT, MF_TO, MF_FROM}},
      {"jmp, bus off", {MF_NEXT, MF_COND, MF_SEQ, MF_AUX, MF_FMT, MF_STACK, MF_BUSOFF, MF_SHIFT, MF_CONST}},
      {"alu, bus on", {MF_DST, MF_FN, MF_SRC, MF_CARRY, MF_A, MF_B, MF_SR, MF_FILL, MF_SEQ, MF_AUX,
                       MF_FMT, MF_STACK, MF_BUSOFF, MF_SHIFT, MF_TO, MF_FROM}},
      {"alu, bus off", {MF_DST, MF_FN, MF_SRC, MF_CARRY, MF_A, MF_B, MF_SR, MF_FILL, MF_SEQ, MF_AUX,
                        MF_FMT, MF_STACK, MF_BUSOFF, MF_SHIFT, MF_CONST}},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    uint64_t seen = 0;
    for (MicroFieldId f : l.fields) {
      // Setting a field to its largest value in an empty word yields the mask of the bits it owns.
      uint64_t bits = micro_set(0, f, micro_max(f));
      EXPECT_EQ(seen & bits, 0u) << micro_fields[f].name << " overlaps";
      seen |= bits;
    }
    // The overlap check in the loop and this one together prove the claim: no bit is held twice
    // and none is left out. In the first layout the widths add up as 12+9+3+1+1+1+1+4+4+4 = 40.
    EXPECT_EQ(seen, MICROWORD_MASK);
  }
  // The next address of a data-path word is the top twelve bits of its ALU fields.
  uint64_t alu_top = 0;
  // These four fields are 3+3+3+2 = 11 bits wide, bits 39 to 29, one short of the twelve of the
  // next address.
  for (MicroFieldId f : {MF_DST, MF_FN, MF_SRC, MF_CARRY}) alu_top |= micro_set(0, f, micro_max(f));
  alu_top |= uint64_t{1} << 28; // the top bit of a
  EXPECT_EQ(micro_set(0, MF_NEXT, micro_max(MF_NEXT)), alu_top);
}

TEST(MicroFieldTable, ValueNamesSitAtTheEnginesCodes) {
  struct Case { MicroFieldId f; const char *name; int code; };
  const Case cases[] = {
      {MF_SEQ, "pop", SEQ_POP},       {MF_SEQ, "ret", SEQ_RET},        {MF_SEQ, "call", SEQ_CALL},
      {MF_SEQ, "cont", SEQ_CONT},     {MF_SEQ, "jump", SEQ_JUMP},      {MF_FN, "add", FN_ADD},
      {MF_FN, "subr", FN_SUBR},       {MF_FN, "subs", FN_SUBS},        {MF_FN, "or", FN_OR},
      {MF_FN, "and", FN_AND},         {MF_FN, "notrs", FN_NOTRS},      {MF_FN, "exor", FN_EXOR},
      {MF_FN, "exnor", FN_EXNOR},     {MF_SRC, "aq", SRC_AQ},          {MF_SRC, "ab", SRC_AB},
      {MF_SRC, "zq", SRC_ZQ},         {MF_SRC, "zb", SRC_ZB},          {MF_SRC, "za", SRC_ZA},
      {MF_SRC, "da", SRC_DA},         {MF_SRC, "dq", SRC_DQ},          {MF_SRC, "dz", SRC_DZ},
      {MF_DST, "qreg", DST_QREG},     {MF_DST, "nop", DST_NOP},        {MF_DST, "rama", DST_RAMA},
      {MF_DST, "ramf", DST_RAMF},     {MF_DST, "ramqd", DST_RAMQD},    {MF_DST, "ramd", DST_RAMD},
      {MF_DST, "ramqu", DST_RAMQU},   {MF_DST, "ramu", DST_RAMU},      {MF_CARRY, "c", CARRY_C},
      {MF_CARRY, "notc", CARRY_NOT_C}, {MF_CARRY, "one", CARRY_ONE},   {MF_CARRY, "zero", CARRY_ZERO},
      {MF_FROM, "a", BS_A},           {MF_FROM, "md", BS_MD},          {MF_FROM, "pc", BS_PC},
      {MF_FROM, "dispatch", BS_IFU_NIBBLE}, {MF_FROM, "ifu", BS_IFU},  {MF_FROM, "ifuneg", BS_IFU_NEG},
      {MF_FROM, "ifu2", BS_IFU2},     {MF_FROM, "io", BS_IO},          {MF_FROM, "intmsk", BS_INTMSK},
      {MF_FROM, "f", BS_F},           {MF_FROM, "tos", BS_STACK},      {MF_TO, "none", BD_NONE},
      {MF_TO, "md", BD_MD},           {MF_TO, "pc", BD_PC},            {MF_TO, "ma", BD_MA},
      {MF_TO, "sr", BD_SR},           {MF_TO, "csrc", BD_CSRC},        {MF_TO, "ioadr", BD_IOADR},
      {MF_TO, "io", BD_IOWR},         {MF_TO, "intmsk", BD_INTMSK},    {MF_TO, "bank", BD_BANK},
      {MF_TO, "f", BD_F},             {MF_TO, "drop", BD_NOP15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(micro_fields[c.f].name) + "=" + c.name);
    // Checked in both directions against the engine's own constants, so a renumbered constant or a
    // misplaced name in the table shows up here.
    EXPECT_EQ(micro_value_code(c.f, c.name), c.code);
    EXPECT_STREQ(micro_value_name(c.f, static_cast<unsigned>(c.code)), c.name);
  }
  // Illegal codes have no name; names are case-insensitive; fields by name.
  for (unsigned code : {2u, 5u, 6u}) EXPECT_EQ(micro_value_name(MF_SEQ, code), nullptr);
  // Eleven source names are listed above for a 4-bit field, which leaves these five codes; the
  // destinations have twelve names and leave four.
  for (unsigned code = 9; code <= 13; ++code) EXPECT_EQ(micro_value_name(MF_FROM, code), nullptr);
  for (unsigned code = 9; code <= 12; ++code) EXPECT_EQ(micro_value_name(MF_TO, code), nullptr);
  EXPECT_EQ(micro_value_code(MF_FN, "EXNOR"), FN_EXNOR);
  // The start of both exor and exnor: a name must match whole, and -1 means not found.
  EXPECT_EQ(micro_value_code(MF_FN, "ex"), -1);
  EXPECT_EQ(micro_field_by_name("Const"), MF_CONST);
  // MF_COUNT is the answer for a name that is not accepted.
  EXPECT_EQ(micro_field_by_name("format"), MF_COUNT); // set by the keyword, not by name
  const char *conds[8] = {"empty", "bit7", "less", "sign", "ovf", "zero", "carry", "req"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(micro_cond_names[i], conds[i]);
}

TEST(MicroFieldTable, EncodingGivesBackTheWordOfEveryDecodedRecord) {
  // A fixed start makes every run test the same words, so a failure can be repeated.
  uint64_t w = 0x9E3779B97Full;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps at 64 bits, which is the modulus of this generator. Its low bits
    // repeat with short periods, so the next line takes the word from bit 11 upwards.
    w = (w * 6364136223846793005ull + 1442695040888963407ull);
    uint64_t word = (w >> 11) & MICROWORD_MASK;
    // Decoding must lose nothing. With the bus off bus_dst is forced to 0, so bits 4 to 7 survive
    // in const8 and the encoder has to get them back from there.
    ASSERT_EQ(encode_microword(decode_microword_bits(word)), word) << std::hex << word;
  }
  // The all-zero record of an unreached address is the decoding of 0x0000001000.
  MCODE zero{};
  // bus_en 0 means bit 12 set, and 1 shifted left by 12 is 0x1000.
  EXPECT_EQ(encode_microword(zero), 0x0000001000u);
  EXPECT_TRUE(all_zero(decode_microword_bits(0x0000001000u)));
}

// ---- Missing, short and empty images ----------------------------------------

const std::string kFatal1 = "\nError code 1 : Cannot open microcode PROM images\n-- Vandrel : Fatal error --\n\n";
const std::string kFatal2 = "\nError code 2 : Cannot open jump table PROM images\n-- Vandrel : Fatal error --\n\n";

// Runs a loader in dir in a child process that must end with exit status 1;
// hands back what it wrote to standard output and standard error.
void expect_refused(const TempDir &dir, void (*loader)(), std::string &out, std::string &err) {
  // A directory of its own, so the two logs do not land among the images under test.
  TempDir logs;
  const std::string o = logs.file("out"), e = logs.file("err");
  // The streams are redirected before the directory changes. Unlike EXPECT_FATAL, no state dump is
  // registered at exit, so callers can compare the whole output for equality. A loader that
  // returns reaches exit(0) and fails the status check.
  EXPECT_EXIT(
      {
        if (!std::freopen(o.c_str(), "wb", stdout) || !std::freopen(e.c_str(), "wb", stderr))
          std::abort();
        ScopedChdir cd(dir.path());
        loader();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  // The child shares no memory with the test, so its output comes back through the files.
  out = read_file(o);
  err = read_file(e);
}

TEST_F(PromTest, MissingImagesAreNamedOnStandardErrorBeforeTheFatalLine) {
  TempDir dir;
  write_mcode(dir, Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0));
  // Two files are removed to show that the loader does not stop at the first: both are reported,
  // in the order 05a to 01a, before the single fatal line.
  std::remove(dir.file("mcode/r13-2-03a.rom").c_str());
  std::remove(dir.file("mcode/r13-2-01a.rom").c_str());
  std::string out, err;
  expect_refused(dir, read_mcode_proms, out, err);
  EXPECT_EQ(out, kFatal1); // standard output exactly as before
  EXPECT_EQ(err,
            "-- Vandrel : " + dir.path() + "/mcode/r13-2-03a.rom cannot be opened (No such file or directory): "
            "expected 4096 bytes, found none --\n"
            "-- Vandrel : " + dir.path() + "/mcode/r13-2-01a.rom cannot be opened (No such file or directory): "
            "expected 4096 bytes, found none --\n");

  write_jt(dir, Bytes(256, 1), Bytes(100, 2), Bytes(256, 3));
  std::remove(dir.file("mcode/jt_01.rom").c_str());
  expect_refused(dir, read_jump_table, out, err);
  EXPECT_EQ(out, kFatal2);
  // A short file of a set that cannot load is named without a word on padding.
  EXPECT_EQ(err,
            "-- Vandrel : " + dir.path() + "/mcode/jt_01.rom cannot be opened (No such file or directory): "
            "expected 256 bytes, found none --\n"
            "-- Vandrel : " + dir.path() + "/mcode/jt_02.rom is short: expected 256 bytes, found 100 --\n");
}

// The program's start reads both sets before it ends: all eight files are
// named, with the directory looked in whole, then the first fatal line.
TEST_F(PromTest, AStartNamesEveryMissingFileOfBothSets) {
  TempDir dir;
  // The directory exists but is empty, so it is the files that are missing.
  dir.mkdir("mcode");
  std::string out, err;
  expect_refused(dir, read_all_proms, out, err);
  // Both sets fail, but only the microcode error is printed as fatal; the jump table files appear
  // on standard error alone.
  EXPECT_EQ(out, kFatal1);
  std::string want;
  for (const char *n : {"r13-2-05a.rom", "r13-2-04a.rom", "r13-2-03a.rom", "r13-2-02a.rom", "r13-2-01a.rom"})
    want += "-- Vandrel : " + dir.path() + "/mcode/" + n +
            " cannot be opened (No such file or directory): expected 4096 bytes, found none --\n";
  for (const char *n : {"jt_01.rom", "jt_02.rom", "jt_03.rom"})
    want += "-- Vandrel : " + dir.path() + "/mcode/" + n +
            " cannot be opened (No such file or directory): expected 256 bytes, found none --\n";
  EXPECT_EQ(err, want);

  // A whole microcode set with a short jump table: the second fatal line.
  write_mcode(dir, Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0));
  // The files exist but hold no bytes, which counts as a set that cannot load. The microcode is
  // whole, so error 2 is the first one reached.
  write_jt(dir, {}, {}, {});
  expect_refused(dir, read_all_proms, out, err);
  EXPECT_EQ(out, kFatal2);
}

TEST_F(PromTest, AllEmptySetsAreRefusedLikeMissingOnes) {
  TempDir dir;
  write_mcode(dir, {}, {}, {}, {}, {});
  write_jt(dir, {}, {}, {});
  std::string out, err;
  expect_refused(dir, read_mcode_proms, out, err);
  EXPECT_EQ(out, kFatal1);
  for (const char *n : {"05a", "04a", "03a", "02a", "01a"})
    EXPECT_NE(err.find(std::string("-- Vandrel : " + dir.path() + "/mcode/r13-2-") + n +
                       ".rom is empty: expected 4096 bytes, found 0 --\n"),
              std::string::npos)
        << err;
  expect_refused(dir, read_jump_table, out, err);
  EXPECT_EQ(out, kFatal2);
  EXPECT_NE(err.find("-- Vandrel : " + dir.path() + "/mcode/jt_03.rom is empty: expected 256 bytes, found 0 --\n"),
            std::string::npos)
      << err;

  // One byte in any file is a set that loads (the driver's end decides).
  write_jt(dir, {}, {}, {0x05});
  // This set loads, so it runs in the test process; the capture keeps its warnings out of the test
  // log.
  testing::internal::CaptureStderr();
  load_jt(dir);
  testing::internal::GetCapturedStderr();
  // jt_01 is empty, so no entry is built and the 5 in jt_03 is never used.
  EXPECT_EQ(jump_table[0], 0);
}

TEST_F(PromTest, ShortImagesArePaddedWithAWarningPerFile) {
  TempDir dir;
  write_mcode(dir, Bytes(10, 0), Bytes(4096, 0), Bytes(4, 0), Bytes(4096, 0x40), Bytes(20, 0x42));
  // Both streams are captured: the warnings belong on standard error and standard output must stay
  // empty.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  load_mcode(dir);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Three cases with three endings. 05a sets the length, so its end leaves the store empty from
  // address 10. 03a stops at 4, before that, and is padded. 01a has 20 bytes, short of 4096 but
  // enough for the ten words, so no padding is mentioned.
  EXPECT_EQ(err,
            "-- Vandrel : " + dir.path() + "/mcode/r13-2-05a.rom is short: expected 4096 bytes, found 10; the rest "
            "of the store stays empty --\n"
            "-- Vandrel : " + dir.path() + "/mcode/r13-2-03a.rom is short: expected 4096 bytes, found 4; padded "
            "with 0xFF --\n"
            "-- Vandrel : " + dir.path() + "/mcode/r13-2-01a.rom is short: expected 4096 bytes, found 20 --\n");
  // Address 3 takes the last real byte of 03a and address 4 the first padding byte, whose low
  // three bits give 7.
  EXPECT_EQ(micro_code[3].seq_op, 0);
  EXPECT_EQ(micro_code[4].seq_op, 7); // 03a padded with ones
  EXPECT_EQ(micro_code[9].const8, 0x42);
  EXPECT_TRUE(all_zero(micro_code[10]));

  write_jt(dir, Bytes(256, 1), Bytes(3, 2), Bytes(256, 3));
  testing::internal::CaptureStderr();
  load_jt(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "-- Vandrel : " + dir.path() + "/mcode/jt_02.rom is short: expected 256 bytes, found 3; padded with "
            "nibble 15 --\n");
  EXPECT_EQ(jump_table[2], 0x123);
  // The middle nibble is the padding 15: 1, F and 3.
  EXPECT_EQ(jump_table[3], 0x1F3);

  // A full set loads without a word.
  write_mcode(dir, Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(4096, 0), Bytes(5000, 0));
  // 01a has 5000 bytes here; a file that is too long draws no warning either.
  testing::internal::CaptureStderr();
  load_mcode(dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
