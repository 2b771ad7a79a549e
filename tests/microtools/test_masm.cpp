// Tests of the micro-assembler: the fields and their bits, the directives,
// macros and include files, every error with its line, and the listing.
#include "microtools_test.h"

#include <functional>
#include <sstream>

#include "engine/proms.h"

namespace {

// Assembles short sources with assemble() and compares the MasmResult with what the text should
// give: the words, the jump table, the mnemonics, the placed flags, the error lines and the
// listing. Words are mostly read back through record_at(), which decodes them into MCODE fields,
// and word_at() gives the raw bits. Sources without .org put their words at 0, 1, 2 and so on, so
// many tests use the index of a table row as its address. Tests that read words check for an empty
// error list first, since fields of a failed program prove nothing.
uint64_t word_at(const MasmResult &r, int adr) { return r.set.word[adr]; }
// adr is not checked, so callers must keep it within the store. Going through
// decode_microword_bits lets the tests name fields instead of repeating bit positions.
MCODE record_at(const MasmResult &r, int adr) { return decode_microword_bits(r.set.word[adr]); }

// ---- The syntax's own examples ------------------------------------------------

TEST(Masm, TheExamplesOfTheSyntaxPageAssembleToTheirFields) {
  struct Case {
    const char *line;
    std::function<void(const MCODE &)> check;
  };
  // The position of a row is also its address: the .equ lines put before these rows produce no
  // words, so row i assembles to word i.
  const Case cases[] = {
      {"jmp next=loop cond=!zero",
       [](const MCODE &m) {
         EXPECT_EQ(m.alu_fmt, 0);
         EXPECT_EQ(m.next_adr, 0x10);
         // The exclamation mark adds COND_NOT to the mask; the condition bit itself stays as it is
         // without the mark.
         EXPECT_EQ(m.cond_sel, COND_NOT | COND_ZERO);
         EXPECT_EQ(m.seq_op, SEQ_JUMP);
       }},
      {"jmp seq=call next=putc",
       [](const MCODE &m) {
         EXPECT_EQ(m.seq_op, SEQ_CALL);
         EXPECT_EQ(m.next_adr, 0x20);
         EXPECT_EQ(m.cond_sel, COND_ALWAYS);
       }},
      {"jmp seq=ret",
       [](const MCODE &m) {
         EXPECT_EQ(m.seq_op, SEQ_RET);
         EXPECT_EQ(m.cond_sel, COND_ALWAYS);
       }},
      {"alu fn=or src=dz dst=ramf b=1 const=5",
       [](const MCODE &m) {
         EXPECT_EQ(m.alu_fmt, 1);
         EXPECT_EQ(m.alu_fn, FN_OR);
         EXPECT_EQ(m.alu_src, SRC_DZ);
         EXPECT_EQ(m.alu_dst, DST_RAMF);
         EXPECT_EQ(m.b_adr, 1);
         EXPECT_EQ(m.a_adr, 0);
         // Neither from nor to is given, so the bus stays off, which leaves the constant usable:
         // const and the bus exclude each other in one word.
         EXPECT_EQ(m.bus_en, 0);
         EXPECT_EQ(m.const8, 5);
         EXPECT_EQ(m.carry_mode, CARRY_ZERO);
         EXPECT_EQ(m.seq_op, SEQ_CONT);
         EXPECT_EQ(m.stack_off, 1);
         EXPECT_EQ(m.shift_ctl, 0);
         EXPECT_EQ(m.shift_cnt, 0);
       }},
      {"alu fn=subr src=zb dst=ramf b=1 carry=zero",
       [](const MCODE &m) {
         EXPECT_EQ(m.alu_fn, FN_SUBR);
         EXPECT_EQ(m.alu_src, SRC_ZB);
         EXPECT_EQ(m.carry_mode, CARRY_ZERO);
       }},
      {"alu fn=or src=za dst=nop a=2 to=ma",
       [](const MCODE &m) {
         EXPECT_EQ(m.alu_src, SRC_ZA);
         EXPECT_EQ(m.alu_dst, DST_NOP);
         EXPECT_EQ(m.a_adr, 2);
         // Naming just one end of the bus switches it on and leaves the other end at its default,
         // here BS_A as the source; the from=md row shows the same for the destination, BD_NONE.
         EXPECT_EQ(m.bus_en, 1);
         EXPECT_EQ(m.bus_dst, BD_MA);
         EXPECT_EQ(m.bus_src, BS_A);
       }},
      {"alu fn=or src=dz dst=ramf b=3 from=md",
       [](const MCODE &m) {
         EXPECT_EQ(m.bus_en, 1);
         EXPECT_EQ(m.bus_src, BS_MD);
         EXPECT_EQ(m.bus_dst, BD_NONE);
         EXPECT_EQ(m.b_adr, 3);
       }},
      {"alu fn=or src=dz dst=nop from=dispatch seq=jump",
       [](const MCODE &m) {
         EXPECT_EQ(m.bus_src, BS_IFU_NIBBLE);
         EXPECT_EQ(m.seq_op, SEQ_JUMP);
         EXPECT_EQ(m.stack_off, 1);
       }},
  };
  const std::string doc = read_file(std::string(VANDREL_SOURCE_DIR) + "/docs/microcode.md");
  ASSERT_FALSE(doc.empty());
  std::string src = ".equ loop, 0x10\n.equ putc, 0x20\n";
  for (const Case &c : cases) {
    // The four blanks are the indentation of a code block in the page, so an example that is
    // merely mentioned in running text does not count. EXPECT rather than ASSERT lets one run
    // report every example that is missing.
    EXPECT_NE(doc.find(std::string("    ") + c.line), std::string::npos) << "not in the page: " << c.line;
    src += std::string("        ") + c.line + "\n";
  }
  auto r = assemble(src);
  EXPECT_ASSEMBLES(r);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].line);
    cases[i].check(record_at(*r, static_cast<int>(i)));
  }
}

// ---- Every field, every value --------------------------------------------------

struct FieldCase {
  const char *fmt;       // "jmp" or "alu"
  MicroFieldId f;
  const char *base;      // the rest of the word
};

TEST(Masm, EveryValueOfEveryFieldLandsInItsBitsAndNothingElseMoves) {
  // An alu word must give fn, src and dst, so the base text supplies those that are not under
  // test. It has to spell the same values as dflt_alu, because the expected word below is built
  // from that table.
  const FieldCase cases[] = {
      {"jmp", MF_NEXT, ""},      {"jmp", MF_COND, ""},      {"jmp", MF_SEQ, ""},
      {"jmp", MF_AUX, ""},       {"jmp", MF_SHIFT, ""},     {"jmp", MF_FROM, ""},
      {"jmp", MF_TO, ""},        {"jmp", MF_CONST, ""},     {"alu", MF_FN, "src=aq dst=qreg"},
      {"alu", MF_SRC, "fn=add dst=qreg"}, {"alu", MF_DST, "fn=add src=aq"},
      {"alu", MF_CARRY, "fn=add src=aq dst=qreg"}, {"alu", MF_A, "fn=add src=aq dst=qreg"},
      {"alu", MF_B, "fn=add src=aq dst=qreg"},     {"alu", MF_SR, "fn=add src=aq dst=qreg"},
      {"alu", MF_FILL, "fn=add src=aq dst=qreg"},  {"alu", MF_SEQ, "fn=add src=aq dst=qreg"},
      {"alu", MF_AUX, "fn=add src=aq dst=qreg"},   {"alu", MF_SHIFT, "fn=add src=aq dst=qreg"},
      {"alu", MF_FROM, "fn=add src=aq dst=qreg"},  {"alu", MF_TO, "fn=add src=aq dst=qreg"},
      {"alu", MF_CONST, "fn=add src=aq dst=qreg"},
  };
  for (const FieldCase &c : cases) {
    const MicroField &d = micro_fields[c.f];
    const bool alu = std::string(c.fmt) == "alu";
    SCOPED_TRACE(std::string(c.fmt) + " " + d.name);
    // Each value twice: as a number, and by its name where it has one.
    std::string src;
    // Runs parallel to the lines of src: expect[i] is the value that the word at address i must
    // hold.
    std::vector<unsigned> expect;
    for (unsigned v = 0; v <= micro_max(c.f); ++v) {
      src += std::string(c.fmt) + " " + c.base + " " + d.name + "=" + std::to_string(v) + "\n";
      expect.push_back(v);
      const char *name = micro_value_name(c.f, v);
      // A value without a name gets its numeric line alone. The size test keeps the named line
      // from running past the end of the store, which would be an error of its own.
      if (name && expect.size() < MICRO_CODE_SIZE) {
        src += std::string(c.fmt) + " " + c.base + " " + d.name + "=" + name + "\n";
        expect.push_back(v);
      }
      // next has 4096 values and the store has 4096 addresses, so the numeric lines for that field
      // can fill it completely.
      if (expect.size() >= MICRO_CODE_SIZE) break;
    }
    auto r = assemble(src);
    ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
    // Giving from or to turns the bus on even when the value is 0, so the bus bit depends on which
    // field is tested and not on its value.
    const bool bus = c.f == MF_FROM || c.f == MF_TO;
    for (size_t i = 0; i < expect.size(); ++i) {
      const uint64_t w = r->set.word[i];
      ASSERT_EQ(micro_get(w, c.f), expect[i]) << i;
      // Every other field stays at its default: the word is the format's
      // default word with this field (and for the bus, the bus bit) changed.
      uint64_t dflt = 0;
      for (int k = 0; k < MF_COUNT; ++k) {
        const MicroFieldId g = static_cast<MicroFieldId>(k);
        // In an alu word the bits of next are those of dst, fn, src, carry and the top bit of a,
        // so writing a default for next would overwrite them.
        if (alu && g == MF_NEXT) continue;
        // An alu field such as dst lies on the bits of next, so its default must not be written
        // into a jmp word, unless the table marks the field as spare or implied there.
        if (!alu && (micro_fields[g].formats & MF_IN_JMP) == 0 && !micro_fields[g].spare_in_jmp &&
            !micro_fields[g].implied)
          continue;
        dflt = micro_set(dflt, g, alu ? micro_fields[g].dflt_alu : micro_fields[g].dflt_jmp);
      }
      // The format and the bus bit come after the loop, so that they replace whatever defaults it
      // wrote for them.
      dflt = micro_set(dflt, MF_FMT, alu);
      dflt = micro_set(dflt, MF_BUSOFF, bus ? 0 : 1);
      // The tested field was compared above, so it is cleared on both sides and any difference
      // left is a bit that moved elsewhere.
      ASSERT_EQ(micro_set(w, c.f, 0), micro_set(dflt, c.f, 0)) << std::hex << w;
    }
  }
}

TEST(Masm, DefaultsFlagsAndTheBusAndStackBits) {
  auto r = assemble(
      "jmp\n"                                                      // 0
      "alu fn=or src=dz dst=nop\n"                                 // 1
      "alu fn=or src=dz dst=nop push\n"                            // 2
      "alu fn=or src=dz dst=nop pop to=drop\n"                     // 3
      "alu fn=or src=dz dst=nop from=a\n"                          // 4
      "alu fn=or src=dz dst=nop to=none\n"                         // 5
      "alu fn=or src=dz dst=nop sr fill aux\n"                     // 6
      "alu fn=or src=dz dst=nop aux=0 sr=1\n"                      // 7
      "ALU FN=OR Src=DZ dst=Nop Const=7\n"                         // 8: keywords and names in any case
      "alu fn=or, src=dz, dst = ramf, b = 2\n");                   // 9: commas and blanks around '='
  EXPECT_ASSEMBLES(r);
  MCODE m = record_at(*r, 0);
  EXPECT_EQ(m.alu_fmt, 0);
  EXPECT_EQ(m.seq_op, SEQ_JUMP);
  EXPECT_EQ(m.cond_sel, COND_ALWAYS);
  EXPECT_EQ(m.stack_off, 1);
  EXPECT_EQ(m.bus_en, 0);
  m = record_at(*r, 1);
  EXPECT_EQ(m.seq_op, SEQ_CONT);
  EXPECT_EQ(m.carry_mode, CARRY_ZERO);
  EXPECT_EQ(m.stack_off, 1);
  EXPECT_EQ(record_at(*r, 2).stack_off, 0);
  m = record_at(*r, 3);
  EXPECT_EQ(m.stack_off, 0);
  // to=drop still counts as a bus destination, which is what makes pop legal in this word; pop
  // without one is an error.
  EXPECT_EQ(m.bus_dst, BD_NOP15);
  // from=a and to=none both encode as zero, so the bus bit is the one thing that tells these words
  // from word 1, where no bus field was given.
  for (int a : {4, 5}) {
    m = record_at(*r, a);
    EXPECT_EQ(m.bus_en, 1) << a;
    EXPECT_EQ(m.bus_src, 0) << a;
    EXPECT_EQ(m.bus_dst, 0) << a;
  }
  m = record_at(*r, 6);
  // sr and fill are the two bits of shift_ctl: both flags give 3, and sr alone gives 2 in word 7.
  // A flag without a value means 1.
  EXPECT_EQ(m.shift_ctl, 3);
  EXPECT_EQ(m.aux_bit, 1);
  m = record_at(*r, 7);
  EXPECT_EQ(m.shift_ctl, 2);
  EXPECT_EQ(m.aux_bit, 0);
  EXPECT_EQ(record_at(*r, 8).const8, 7);
  EXPECT_EQ(record_at(*r, 8).alu_dst, DST_NOP);
  EXPECT_EQ(record_at(*r, 9).b_adr, 2);
  EXPECT_EQ(record_at(*r, 9).alu_dst, DST_RAMF);
}

TEST(Masm, ConditionsByNameMaskAndNumber) {
  struct Case { const char *text; int sel; };
  // The selector is an eight-bit mask plus 0x100 for "not", and the mark negates the whole mask:
  // !req|empty is 0x100 | 0x80 | 0x01 = 0x181. An empty mask is never, and its negation is always.
  // A plain number may set the 0x100 bit itself, as 0x1FF does.
  const Case cases[] = {
      {"always", 0x100}, {"never", 0},          {"zero", 0x20},        {"!zero", 0x120},
      {"carry|zero", 0x60}, {"!req|empty", 0x181}, {"ovf", 0x10},     {"sign", 0x08},
      {"less", 0x04},    {"bit7", 0x02},        {"EMPTY", 0x01},       {"0x1FF", 0x1FF},
      {"!MASK", 0x1C0},  {"MASK", 0xC0},        {"!(1|2)", 0x103},     {"Carry|ZERO", 0x60},
  };
  std::string src = ".equ MASK, 0xC0\n";
  for (const Case &c : cases) src += std::string("jmp cond=") + c.text + "\n";
  auto r = assemble(src);
  EXPECT_ASSEMBLES(r);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(record_at(*r, static_cast<int>(i)).cond_sel, cases[i].sel) << cases[i].text;
}

TEST(Masm, ExpressionsFollowCsPrecedence) {
  struct Case { const char *expr; long long value; };
  // Two rows need care: 2+3<<1 is (2+3)<<1 = 10 because shifts bind looser than +, and 1|2^3&4 is
  // 1|(2^(3&4)) = 1|(2^0) = 3. The values are read back through next, so they must lie within 0 to
  // 4095, which is why the negative ones are masked or negated.
  const Case cases[] = {
      {"1+2*3", 7},      {"(1+2)*3", 9},    {"0x7B", 123},       {"0b1111011", 123},
      {"'c'", 99},       {"' '", 32},       {"'\\n'", 10},       {"1<<4|1", 17},
      {"~0 & 0xFF", 255}, {"10/3", 3},      {"10%3", 1},         {"-1 & 0xFFF", 4095},
      {"6^3", 5},        {"16>>2", 4},      {"2+3<<1", 10},      {"1|2^3&4", 3},
      {"K*2+K", 300},    {"here+1", 6},     {"-(-7)", 7},        {"+5", 5},
  };
  // The .equ lines that follow take no address, so here stays 5 and the first jmp also lands at 5.
  std::string src = ".equ K, 100\n.org 5\nhere:\n";
  // The address of c less the start of the array is the row's index, which gives each constant a
  // name of its own, E0, E1 and so on. This needs c to be a reference, not a copy.
  for (const Case &c : cases) src += std::string(".equ E") + std::to_string(&c - cases) + ", " + c.expr + "\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    src += "jmp next=E" + std::to_string(i) + "\n";
  auto r = assemble(src);
  EXPECT_ASSEMBLES(r);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(record_at(*r, 5 + static_cast<int>(i)).next_adr, cases[i].value) << cases[i].expr;
}

TEST(Masm, LabelsOrgAndForwardReferences) {
  auto r = assemble(
      "        jmp next=later\n"          // 0: a forward reference
      "a: b:\n"                           // both name address 1
      "        jmp next=a\n"              // 1
      "        .org 0x100\n"
      "later:  jmp next=b+1 seq=call\n"   // 0x100
      "Later:  jmp next=Later\n");        // names are case-sensitive
  EXPECT_ASSEMBLES(r);
  EXPECT_EQ(record_at(*r, 0).next_adr, 0x100);
  EXPECT_EQ(record_at(*r, 1).next_adr, 1);
  // b is 1, as it shares its address with a, so b+1 is 2; that address holds no word, and a jump
  // to it is accepted all the same.
  EXPECT_EQ(record_at(*r, 0x100).next_adr, 2);
  EXPECT_EQ(record_at(*r, 0x101).next_adr, 0x101);
  // placed is what tells an address that was written from one that was not, since an unused word
  // simply reads as zero.
  EXPECT_TRUE(r->placed[0] && r->placed[1] && r->placed[0x100] && r->placed[0x101]);
  EXPECT_FALSE(r->placed[2]);
  EXPECT_EQ(word_at(*r, 2), 0u); // addresses without a word are zero
}

TEST(Masm, DataPathJumpsTakeTheirAluFieldsFromTheTarget) {
  // 0x6FC = 011 011 111 10 0: dst=ramf(3) fn=or(3) src=dz(7) carry=one(2), a's top bit 0.
  auto r = assemble(
      "        alu seq=jump next=target\n"
      "        alu fn=or src=dz dst=ramf carry=one a=7 b=5 seq=call next=target const=9\n"
      "        .org 0x6FC\n"
      "target: alu fn=or src=dz dst=ramf seq=jump next=0x6FF b=1\n" // a's top bit from next
      "        alu fn=add src=aq dst=qreg\n");
  EXPECT_ASSEMBLES(r);
  for (int a : {0, 1}) {
    MCODE m = record_at(*r, a);
    EXPECT_EQ(m.next_adr, 0x6FC);
    EXPECT_EQ(m.alu_dst, DST_RAMF);
    EXPECT_EQ(m.alu_fn, FN_OR);
    EXPECT_EQ(m.alu_src, SRC_DZ);
    EXPECT_EQ(m.carry_mode, CARRY_ONE);
    EXPECT_EQ(m.alu_fmt, 1);
  }
  EXPECT_EQ(record_at(*r, 1).a_adr, 7);
  EXPECT_EQ(record_at(*r, 1).b_adr, 5);
  EXPECT_EQ(record_at(*r, 1).seq_op, SEQ_CALL);
  // Here next is 0x6FF = 011 011 111 11 1, so the top bit of a is 1 and a becomes 8 although it is
  // not given. The carry bits are 11, which is CARRY_ZERO.
  EXPECT_EQ(record_at(*r, 0x6FC).a_adr, 8);
  EXPECT_EQ(record_at(*r, 0x6FC).b_adr, 1);
  EXPECT_EQ(record_at(*r, 0x6FC).carry_mode, CARRY_ZERO);
  EXPECT_EQ(record_at(*r, 0x6FC).next_adr, 0x6FF);
}

TEST(Masm, MacrosWithArgumentsUniqueLabelsAndNesting) {
  auto r = assemble(
      ".macro setr R, V\n"
      "        alu fn=or src=dz dst=ramf b=\\R const=\\V\n"
      ".endm\n"
      ".macro count R N\n"                        // blanks between parameters work too
      "        setr \\R, \\N\n"
      "top\\@: alu fn=subr src=zb dst=ramf b=\\R\n"
      "        jmp next=top\\@ cond=!zero\n"
      ".endm\n"
      "        count 1, 3\n"                      // 0..2
      "start:  count 2, (1+1)*2\n"                // 3..5, with a label before the call
      "        setr 3, ','\n");                   // 6: a comma inside quotes is one argument
  EXPECT_ASSEMBLES(r);
  EXPECT_EQ(record_at(*r, 0).b_adr, 1);
  EXPECT_EQ(record_at(*r, 0).const8, 3);
  // count expands to three words, one from the nested setr and two of its own, so the first top
  // label is at 1 and the jump at 2 returns to it.
  EXPECT_EQ(record_at(*r, 2).next_adr, 1);
  EXPECT_EQ(record_at(*r, 3).b_adr, 2);
  EXPECT_EQ(record_at(*r, 3).const8, 4);
  // The second call starts at 3, so its label is at 4. Without a fresh number for \@ in each call,
  // the label would be defined twice.
  EXPECT_EQ(record_at(*r, 5).next_adr, 4); // its own top label
  EXPECT_EQ(record_at(*r, 6).const8, ',');
}

TEST(Masm, IncludeFilesAreFoundBesideTheFileThatIncludesThem) {
  // more.mc is named without a directory inside lib/defs.mc, so it can be found only if the search
  // starts from lib and not from the current directory. Neither of these two files produces a
  // word, so the jmp is still at address 0.
  auto r = assemble(".include \"lib/defs.mc\"\n"
                    "        jmp next=entry\n"
                    "        .org 0x40\n"
                    "        .include \"lib/code.mc\"\n",
                    {{"lib/defs.mc", ".equ ENTRY_ADR, 0x40\n.include \"more.mc\"\n"},
                     {"lib/more.mc", ".equ TWO, 2\n"},
                     {"lib/code.mc", "entry: jmp next=ENTRY_ADR+TWO\n"}});
  EXPECT_ASSEMBLES(r);
  EXPECT_EQ(record_at(*r, 0).next_adr, 0x40);
  EXPECT_EQ(record_at(*r, 0x40).next_adr, 0x42);
}

TEST(Masm, JumpTableEntriesRangesAndMnemonics) {
  auto r = assemble(
      "        .jt 0x0E, add\n"            // a single entry before a range ...
      "        .jt 0..0x0F, illegal\n"     // the default of these bytes ...
      "        .jt 3, add, ADD\n"          // ... and one after it
      "        .jt 0x10..0x12, add\n"
      "        .jt 0x13..255, illegal\n"
      "        .jt 255, 5, \"a;b,c\"\n"
      "        .org 5\n"
      "illegal: jmp next=illegal\n"
      "add:    jmp\n");
  EXPECT_ASSEMBLES(r);
  EXPECT_EQ(r->set.jt[0], 5);
  EXPECT_EQ(r->set.jt[3], 6);
  // illegal is at 5 and add follows at 6, so 0x0E with 6 shows the earlier single entry surviving
  // the later range.
  EXPECT_EQ(r->set.jt[0x0E], 6);
  EXPECT_EQ(r->set.jt[0x0F], 5);
  EXPECT_EQ(r->set.jt[0x10], 6);
  EXPECT_EQ(r->set.jt[0x12], 6);
  EXPECT_EQ(r->set.jt[0x13], 5);
  EXPECT_EQ(r->set.jt[255], 5);
  EXPECT_EQ(r->set.mnemonic[3], "ADD");
  EXPECT_EQ(r->set.mnemonic[255], "a;b,c");
  EXPECT_EQ(r->set.mnemonic[4], "");

  auto empty = assemble("jmp\n");
  // A program without .jt lines is accepted, and its table is all zero.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) EXPECT_EQ(empty->set.jt[b], 0);
}

// ---- Errors ---------------------------------------------------------------------

TEST(Masm, EveryErrorNamesItsLineTheFieldOrNameAndTheReason) {
  struct Case {
    const char *source;
    const char *error; // the whole first error line
  };
  // Some rows depend on bits. next=0x6FE starts with 011, which is dst=ramf, so qreg contradicts
  // it. next=0x001 ends in 1, so a would have to be 8 to 15 and a=0 is refused. After ! a
  // condition has just the eight mask bits left, so !256 is out of range although 256 alone is
  // not. Errors inside a macro name the line of the call first and then the line in the macro's
  // body.
  const Case cases[] = {
      {"jmp\njmp nxt=1\n", "t.mc:2: unknown field 'nxt'"},
      {"\nalu fn=orr src=dz dst=ramf\n",
       "t.mc:2: field 'fn': unknown value 'orr' (add subr subs or and notrs exor exnor, or a number)"},
      {"alu fn=or src=dz dst=ramf a=16\n", "t.mc:1: field 'a': value 16 out of range (0-15)"},
      {"alu fn=or src=dz dst=ramf const=256\n", "t.mc:1: field 'const': value 256 out of range (0-255)"},
      {"jmp next=4096\n", "t.mc:1: field 'next': value 4096 out of range (0-4095)"},
      {"jmp cond=512\n", "t.mc:1: field 'cond': value 512 out of range (0-511)"},
      {"jmp cond=!256\n", "t.mc:1: field 'cond': value 256 out of range (0-255)"},
      {"jmp seq=8\n", "t.mc:1: field 'seq': value 8 out of range (0-7)"},
      {"jmp cond=zeroo\n",
       "t.mc:1: field 'cond': unknown condition 'zeroo' (always, never, or [!] with req carry zero "
       "ovf sign less bit7 empty joined by |)"},
      {"jmp next=nowhere\n", "t.mc:1: field 'next': undefined label or constant 'nowhere'"},
      {".jt 1, nowhere\n", "t.mc:1: .jt target: undefined label or constant 'nowhere'"},
      {"x: jmp\n\nx: jmp\n", "t.mc:3: duplicate label 'x' (first defined at t.mc:1)"},
      {".equ x, 1\nx: jmp\n", "t.mc:2: duplicate label 'x' (first defined at t.mc:1)"},
      {"x: jmp\n.equ x, 1\n", "t.mc:2: duplicate constant 'x' (first defined at t.mc:1)"},
      {"1x: jmp\n", "t.mc:1: '1x' is not a name (letters, digits and '_', not starting with a digit)"},
      {"x y: jmp\n", "t.mc:1: unknown instruction or macro 'x' (a word starts with jmp or alu)"},
      {".equ 1x, 1\n", "t.mc:1: '1x' is not a name (letters, digits and '_', not starting with a digit)"},
      {"jmp\n.org 0\n\njmp\n", "t.mc:4: two words at address 0x000 (the first at t.mc:1)"},
      {".org 4095\njmp\njmp\n", "t.mc:3: address 0x1000 is beyond the microcode store (0-4095)"},
      {".org 4096\n", "t.mc:1: .org address: value 4096 out of range (0-4095)"},
      {"alu fn=or src=dz dst=ramf cond=zero\n", "t.mc:1: field 'cond' is not part of the alu format"},
      {"jmp fn=or\n", "t.mc:1: field 'fn' is not part of the jmp format"},
      {"jmp carry=one\n", "t.mc:1: field 'carry' is not part of the jmp format"},
      {"alu fn=or src=dz\n",
       "t.mc:1: field(s) dst missing: an alu word gives fn, src and dst (or next)"},
      {"alu fn=or src=dz dst=ramf a=1 a=2\n", "t.mc:1: field 'a' given twice"},
      {"alu fn=or src=dz dst=ramf push push\n",
       "t.mc:1: field 'push' given twice (push and pop are one bit)"},
      {"alu fn=or src=dz dst=ramf push=1\n", "t.mc:1: field 'push' takes no value"},
      {"alu fn=or src=dz dst=ramf shift\n", "t.mc:1: field 'shift' needs a value (shift=...)"},
      {"alu fn=or src=dz dst=ramf const=1 from=md\n",
       "t.mc:1: field 'const' and the bus (from, to) exclude each other"},
      {"alu fn=or src=dz dst=ramf push to=ma\n",
       "t.mc:1: field 'push': the word drives bus destination 'ma', so its stack operation is a pop"},
      {"alu fn=or src=dz dst=ramf pop\n",
       "t.mc:1: field 'pop': the word drives no bus destination, so its stack operation is a push"},
      {"alu fn=or src=dz dst=qreg next=0x6FE\n",
       "t.mc:1: field 'dst': qreg disagrees with next=0x6FE (0x6FE), whose bits give dst=ramf"},
      {"alu a=0 next=0x001\n",
       "t.mc:1: field 'a': 0 disagrees with next=0x001 (0x001), whose lowest bit is the top bit of a"},
      {"jmp next=(1+\n", "t.mc:1: field 'next': expression ends too early"},
      {"jmp next=1/0\n", "t.mc:1: field 'next': division by zero"},
      {"jmp next=0x1G\n", "t.mc:1: field 'next': bad number '0x1G'"},
      {"jmp next=0b2\n", "t.mc:1: field 'next': bad number '0b2'"}, // a digit equal to the base
      {"jmp next=0b1012\n", "t.mc:1: field 'next': bad number '0b1012'"},
      {"jmp next=1a\n", "t.mc:1: field 'next': bad number '1a'"},
      {"jmp next=1)\n", "t.mc:1: field 'next': unexpected ')' in expression"},
      {"jmp next='a\n", "t.mc:1: field 'next': unterminated character constant"},
      {".jt 256, 0\n", "t.mc:1: .jt byte: value 256 out of range (0-255)"},
      {".jt 5\n", "t.mc:1: .jt: expected BYTE, TARGET [, MNEMONIC] or LO..HI, TARGET"},
      {".jt 5, 0\n.jt 5, 1\n", "t.mc:2: .jt: jump-table entry 0x05 set twice (first at t.mc:1)"},
      {".jt 0..9, 0\n.jt 9..12, 1\n", "t.mc:2: .jt: jump-table entry 0x09 set twice (first at t.mc:1)"},
      {".jt 3..2, 0\n", "t.mc:1: .jt: range 3..2 runs backwards"},
      {".jt 2..3, 0, X\n", "t.mc:1: .jt: a range of bytes takes no mnemonic"},
      {".jt 2, 0, ABCDEFGHIJKLMNOPQRST\n",
       "t.mc:1: .jt: mnemonic 'ABCDEFGHIJKLMNOPQRST' must be 1 to 19 characters without blanks"},
      {".jt 2, 0, \"A B\"\n", "t.mc:1: .jt: mnemonic 'A B' must be 1 to 19 characters without blanks"},
      {".jt 2, 0, -\n", "t.mc:1: .jt: mnemonic '-' stands for no mnemonic in mnemo.txt"},
      {".equ K\n", "t.mc:1: .equ: expected NAME, EXPR"},
      {".equ K, L\nL: jmp\n", "t.mc:1: .equ K: undefined label or constant 'L'"},
      {".bogus 1\n", "t.mc:1: unknown directive '.bogus'"},
      {"frob 1\n", "t.mc:1: unknown instruction or macro 'frob' (a word starts with jmp or alu)"},
      {".endm\n", "t.mc:1: .endm without .macro"},
      {"\n.macro m\njmp\n", "t.mc:2: .macro m without .endm"},
      {".macro m\n.macro n\n.endm\n", "t.mc:2: .macro inside the definition of a macro (.endm missing?)"},
      {".macro jmp\n.endm\n", "t.mc:1: .macro: 'jmp' is a format keyword"},
      {".macro m\n.endm\n.macro m\n.endm\n", "t.mc:3: duplicate macro 'm' (first defined at t.mc:1)"},
      {".macro m A, A\n.endm\n", "t.mc:1: .macro m: parameter 'A' given twice"},
      {".macro m A\njmp next=\\B\n.endm\n", "t.mc:2: macro 'm': '\\B' is not one of its parameters"},
      {".macro m A, B\njmp\n.endm\nm 1\n", "t.mc:4: macro 'm' takes 2 argument(s), 1 given"},
      {".macro m V\n  jmp\n  jmp next=\\V\n.endm\n\n  m 5000\n",
       "t.mc:6: field 'next': value 5000 out of range (0-4095) (in macro 'm' at t.mc:3)"},
      {".macro m\nm\n.endm\nm\n",
       "t.mc:4: macro 'm' nested too deeply (a macro that calls itself?) (in macro 'm' at t.mc:2)"},
      {".include \"none.mc\"\n", "t.mc:1: .include: cannot open 'none.mc': No such file or directory"},
      {".include none.mc\n", "t.mc:1: .include: the file name must be in double quotes"},
      {".include \"t.mc\"\n", "t.mc:1: .include: 't.mc' includes itself"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    auto r = assemble(c.source);
    // ASSERT, because the next line reads errors[0], which does not exist in an empty list.
    ASSERT_FALSE(r->errors.empty());
    // The text is compared whole, so a change of wording in the assembler has to be made here too.
    // Further errors after the first are not looked at.
    EXPECT_EQ(r->errors[0], c.error);
  }
}

TEST(Masm, ErrorsInIncludedFilesNameThatFileAndAllErrorsComeInOrder) {
  auto r = assemble("jmp next=1\n.include \"inc.mc\"\njmp seq=9\n",
                    {{"inc.mc", "jmp\njmp cond=x\n"}});
  // Both errors appear, the included file's first, so assembly goes on after an error and keeps
  // the order in which the lines are read.
  EXPECT_EQ(errors_of(*r),
            "inc.mc:2: field 'cond': unknown condition 'x' (always, never, or [!] with req carry "
            "zero ovf sign less bit7 empty joined by |)\n"
            "t.mc:3: field 'seq': value 9 out of range (0-7)\n");
  // A word at an address already taken still has its fields checked.
  r = assemble("jmp\n.org 0\njmp seq=9\n");
  EXPECT_EQ(errors_of(*r),
            "t.mc:3: two words at address 0x000 (the first at t.mc:1)\n"
            "t.mc:3: field 'seq': value 9 out of range (0-7)\n");
  // A missing source is named with the system's reason.
  MasmResult none;
  EXPECT_FALSE(masm_assemble("/nonexistent/x.mc", none));
  EXPECT_EQ(errors_of(none), "/nonexistent/x.mc: No such file or directory\n");
  // A directory is no program, as source or as include file.
  TempDir dir;
  // none still holds the error of the call before. The exact comparison that follows passes only
  // if masm_assemble drops the old errors first.
  EXPECT_FALSE(masm_assemble(dir.path(), none));
  EXPECT_EQ(errors_of(none), dir.path() + ": Is a directory\n");
  // The extra file is there just to make the directory sub exist; it is never included itself.
  r = assemble("jmp\n.include \"sub\"\n", {{"sub/x.mc", "jmp\n"}});
  EXPECT_EQ(errors_of(*r), "t.mc:2: .include: cannot read 'sub': Is a directory\n");
}

// ---- The listing ------------------------------------------------------------------

TEST(Masm, ListingOfASmallProgram) {
  auto r = assemble(
      "; count down\n"
      ".macro dec R\n"
      "        alu fn=subr src=zb dst=ramf b=\\R\n"
      ".endm\n"
      "start:  alu fn=or src=dz dst=ramf b=1 const=5\n"
      "loop:   dec 1\n"
      "        jmp next=loop cond=!zero\n"
      "        .jt 0..255, start\n"
      "        .jt 7, loop, DEC\n"
      "        .org 0x10\n"
      "        jmp seq=ret\n");
  EXPECT_ASSEMBLES(r);
  // Words are printed as ten hex digits, the first three being the 12 bits of next: 6FE is 011 011
  // 111 11 0, that is dst=ramf, fn=or, src=dz, carry=zero and the top bit of a clear. A macro call
  // has no word on its own line; the expanded lines follow with a + and the call's line number.
  // The .jt lines show bytes and target as written, so jt00-FF still covers byte 7, which the next
  // line sets to 001.
  EXPECT_EQ(masm_listing(*r),
            "ADR  WORD        LINE     SOURCE\n"
            "                 t.mc:1   ; count down\n"
            "                 t.mc:2   .macro dec R\n"
            "                 t.mc:3           alu fn=subr src=zb dst=ramf b=\\R\n"
            "                 t.mc:4   .endm\n"
            "000  6FE0247005  t.mc:5   start:  alu fn=or src=dz dst=ramf b=1 const=5\n"
            "                 t.mc:6   loop:   dec 1\n"
            "001  65E0247000  t.mc:6   +         alu fn=subr src=zb dst=ramf b=1\n"
            "002  0019073000  t.mc:7           jmp next=loop cond=!zero\n"
            "     jt00-FF=000 t.mc:8           .jt 0..255, start\n"
            "     jt07=001    t.mc:9           .jt 7, loop, DEC\n"
            "                 t.mc:10          .org 0x10\n"
            "010  0008013000  t.mc:11          jmp seq=ret\n");
}

} // namespace
