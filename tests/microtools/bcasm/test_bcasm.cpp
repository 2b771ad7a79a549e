// test_bcasm.cpp: the byte-code assembler: the bytes of every operand form, the
// boot file's header and checksum, data and variables, the proof that the
// expression stack and the procedure stack suffice, and its error messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bcasm.h"
#include "bytecode.h"
#include "pcf_font.h"
#include "support/scratch.h"

namespace {

// Assembles src under the file name t.bc, which is why the expected messages start with it. A
// result other than expect_ok fails the test but does not stop it, and the first error is shown,
// so a source refused by mistake explains itself.
BcResult assemble(const std::string &src, bool expect_ok = true, const BcOptions &opt = {}) {
  BcResult r;
  bool ok = bc_assemble_text(src, "t.bc", opt, &r);
  EXPECT_EQ(ok, expect_ok) << (r.errors.empty() ? std::string("(no errors)") : r.errors[0]);
  return r;
}

// The bytes of the image from a symbol's byte address on.
std::vector<int> bytes_at(const BcResult &r, const std::string &sym, int n) {
  std::vector<int> v;
  // For a code symbol the table holds a byte address, used here directly as an index. Data symbols
  // hold word addresses and belong with word(). A name that is not in the table makes at() throw.
  int a = r.symbols.at(sym);
  for (int i = 0; i < n; ++i) v.push_back(r.image[static_cast<size_t>(a + i)]);
  return v;
}

// The image is big-endian: word w has its high byte at 2 * w and its low byte at 2 * w + 1.
unsigned word(const BcResult &r, int w) { return r.image[static_cast<size_t>(2 * w)] << 8 | r.image[static_cast<size_t>(2 * w + 1)]; }

// A substring in any one of the messages is enough, so the tests do not depend on the order of
// errors or on further ones that follow from the first.
bool has_error(const BcResult &r, const std::string &text) {
  for (const std::string &e : r.errors)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

std::string in_main(const std::string &body) {
  return ".entry main\n.proc main\n" + body + "\n  STOP\n.endp\n";
}

TEST(Bcasm, EncodesEveryOperandForm) {
  struct Case {
    const char *src;
    std::vector<int> bytes;
  } cases[] = {
      {"LI 7\nDROP", {0x07, 0x81}},
      {"LIB 200\nDROP", {0x50, 200, 0x81}},
      {"LIW 0x1234\nDROP", {0x51, 0x12, 0x34}},
      {"LIW 0X1234\nDROP", {0x51, 0x12, 0x34}}, // the prefixes in either case
      {"LIB 0x10\nLIB 0X10\nDROP\nDROP", {0x50, 16, 0x50, 16, 0x81, 0x81}},
      {"LIB 0b101\nLIB 0B101\nDROP\nDROP", {0x50, 5, 0x50, 5, 0x81, 0x81}},
      {"LIW -2\nDROP", {0x51, 0xFF, 0xFE}},
      {"PUSH 15\nPUSH 16\nPUSH 256\nDROP\nDROP\nDROP", {0x0F, 0x50, 16, 0x51, 0x01, 0x00}},
      {"LGW 0x6001\nSGW 0x6002", {0x52, 0x60, 0x01, 0x53, 0x60, 0x02}},
      {"LI 1\nSHL 3\nSHR 15\nDROP", {0x01, 0x33, 0x4F, 0x81}},
      {"SYS 2\nDROP", {0xA2, 2, 0x81}},
      {"LI 1\nLI 2\nADD\nLI 3\nMUL\nDROP", {0x01, 0x02, 0x60, 0x03, 0x69, 0x81}},
      {"LIB 'A'\nLIB '\\n'\nDROP\nDROP", {0x50, 65, 0x50, 10, 0x81, 0x81}},
      {"PUSH (3 + 4) * 2 << 1\nDROP", {0x50, 28, 0x81}},
  };
  for (const Case &c : cases) {
    BcResult r = assemble(in_main(c.src));
    // Only as many bytes as the case lists are compared, so a case may leave out its tail: "LIW
    // -2" gives just 51 FF FE, without its DROP. PUSH takes the shortest form that holds the
    // value: 15 becomes 0F, 16 becomes 50 10 and 256 becomes 51 01 00.
    EXPECT_EQ(bytes_at(r, "main", static_cast<int>(c.bytes.size())), c.bytes) << c.src;
  }
}

TEST(Bcasm, LocalsAreNumberedArgumentsFirstAndEnterIsMadeForThem) {
  BcResult r = assemble(".entry main\n"
                        ".proc main\n  LI 1\n  LI 2\n  CALL f\n  DROP\n  STOP\n.endp\n"
                        ".proc f a b -> 1\n.local x\n  LLW a\n  LLW b\n  ADD\n  SLW x\n  LLA x\n  DROP\n  LLW x\n  RET\n.endp\n");
  // ENTER 2 args, 3 locals; a = 0, b = 1, x = 2.
  EXPECT_EQ(bytes_at(r, "f", 12), (std::vector<int>{0x94, 2, 3, 0x10, 0x11, 0x60, 0x22, 0x54, 2, 0x81, 0x12, 0x95}));
  int f = r.symbols.at("f");
  // main has neither arguments nor locals, so no ENTER comes before its first instruction. CALL is
  // 0x93 followed by the byte address of f, high byte first.
  EXPECT_EQ(bytes_at(r, "main", 6), (std::vector<int>{0x01, 0x02, 0x93, f >> 8, f & 0xFF, 0x81}));
  // Locals beyond 15 use the byte forms.
  std::string many = ".entry main\n.proc main\n.local";
  // Twenty locals, v0 to v19, lie on both sides of the limit of the short form: v15 still fits in
  // the single byte 1F, while v16 needs 5B 16.
  for (int i = 0; i < 20; ++i) many += " v" + std::to_string(i);
  many += "\n  LLW v3\n  LLW v15\n  LLW v16\n  LLW v17\n  SLW v19\n  DROP\n  DROP\n  DROP\n  STOP\n.endp\n";
  BcResult m = assemble(many);
  EXPECT_EQ(bytes_at(m, "main", 14),
            (std::vector<int>{0x94, 0, 20, 0x13, 0x1F, 0x5B, 16, 0x5B, 17, 0x5C, 19, 0x81, 0x81, 0x81}));
}

TEST(Bcasm, JumpsGoToLabelsOfTheirOwnProcedure) {
  BcResult r = assemble(".entry main\n.proc main\nloop:\n  LI 0\n  JZ done\n  JMP loop\ndone:\n  STOP\n.endp\n"
                        ".proc other\nloop:\n  JMP loop\n.endp\n");
  // Labels enter the symbol table as procedure.label, so main and other can each have a loop of
  // their own.
  int loop = r.symbols.at("main.loop"), done = r.symbols.at("main.done");
  // No ENTER is made here, so a label in front of the first instruction has the address of the
  // procedure itself.
  EXPECT_EQ(loop, r.symbols.at("main"));
  EXPECT_EQ(bytes_at(r, "main", 7), (std::vector<int>{0x00, 0x91, done >> 8, done & 0xFF, 0x90, loop >> 8, loop & 0xFF}));
  EXPECT_NE(r.symbols.at("other.loop"), loop);

  // The label there does exist, but in p. The jump in main must be refused for crossing into
  // another procedure, which is a different error from a name that is defined nowhere.
  BcResult bad = assemble(".entry main\n.proc main\n  JMP there\n.endp\n.proc p\nthere:\n  STOP\n.endp\n", false);
  EXPECT_TRUE(has_error(bad, "t.bc:3: jump to 'there' outside this procedure")) << bad.errors[0];
}

TEST(Bcasm, HeaderStartAndChecksumAreWhatTheFirmwareChecks) {
  BcResult r = assemble(".entry main\n.string hello, \"hi\"\n.proc main\n  STOP\n.endp\n");
  ASSERT_EQ(r.image.size(), static_cast<size_t>(BC_IMAGE_BYTES));
  EXPECT_EQ(word(r, BC_H_MAGIC), BC_MAGIC);
  EXPECT_EQ(word(r, BC_H_VERSION), BC_VERSION);
  EXPECT_EQ(word(r, BC_H_ENTRY), static_cast<unsigned>(BC_HEADER_BYTES));
  EXPECT_EQ(word(r, BC_H_STACK), BC_STACK_BASE);
  EXPECT_EQ(word(r, BC_H_LIMIT), BC_STACK_END);
  EXPECT_EQ(word(r, BC_H_FONT), 0u);
  const unsigned len = word(r, BC_H_LENGTH);
  // The length counts words and an odd last byte takes a whole one: 21 program bytes would give 11
  // words.
  EXPECT_EQ(len, static_cast<unsigned>((r.program_bytes + 1) / 2));
  unsigned sum = 0;
  // The checksum word is itself among the words added up. It is chosen so that the sum over the
  // whole program, header included, is 0 modulo 65536.
  for (unsigned w = 0; w < len; ++w) sum += word(r, static_cast<int>(w));
  EXPECT_EQ(sum & 0xFFFF, 0u);
  // The start calls the entry and stops.
  int main = r.symbols.at("main");
  EXPECT_EQ(r.image[16], 0x93);
  EXPECT_EQ(r.image[17] << 8 | r.image[18], main);
  EXPECT_EQ(r.image[19], 0x97);
  // Nothing beyond the program.
  for (size_t i = static_cast<size_t>(2 * len); i < r.image.size(); ++i) ASSERT_EQ(r.image[i], 0) << i;
}

TEST(Bcasm, DataIsWordAlignedAndVariablesLieInTheirArea) {
  BcResult r = assemble(".entry main\n.proc main\n  LI 1\n  DROP\n  STOP\n.endp\n"
                        ".string s, \"abc\"\n.words w, 0x1234, -1, s\n.bytes b, 1, \"xy\", 255\n"
                        ".var one\n.var buf, 128\n.var two\n.equ N, buf + 2\n");
  // Data symbols are word addresses. The string takes one word for its length and two for "abc",
  // whose last low byte is filled with 0, so w follows at s + 3.
  int s = r.symbols.at("s");
  EXPECT_EQ(word(r, s), 3u);                   // the length
  EXPECT_EQ(word(r, s + 1), unsigned('a' << 8 | 'b'));
  EXPECT_EQ(word(r, s + 2), unsigned('c' << 8));
  int w = r.symbols.at("w");
  EXPECT_EQ(w, s + 3);
  EXPECT_EQ(word(r, w), 0x1234u);
  EXPECT_EQ(word(r, w + 1), 0xFFFFu);
  EXPECT_EQ(word(r, w + 2), static_cast<unsigned>(s));
  int b = r.symbols.at("b");
  // Bytes and characters are packed in pairs, high byte first: 1 and 'x' (0x78) give 0x0178, 'y'
  // (0x79) and 255 give 0x79FF.
  EXPECT_EQ(word(r, b), 0x0178u);
  EXPECT_EQ(word(r, b + 1), 0x79FFu);
  EXPECT_EQ(r.symbols.at("one"), static_cast<int>(BC_VAR_BASE));
  EXPECT_EQ(r.symbols.at("buf"), static_cast<int>(BC_VAR_BASE + 1));
  // buf starts one word after one and takes 128 words, so two comes at 1 + 128 = 129.
  EXPECT_EQ(r.symbols.at("two"), static_cast<int>(BC_VAR_BASE + 129));
  EXPECT_EQ(r.symbols.at("N"), static_cast<int>(BC_VAR_BASE + 3));

  // The area's last word is the last a variable takes.
  BcResult exact = assemble(".entry main\n.proc main\n  STOP\n.endp\n.var big, 0x1FFF\n.var last\n");
  // big fills 0x1FFF words and leaves exactly one, which last takes. In the next program more asks
  // for two words and must be refused.
  EXPECT_EQ(exact.symbols.at("last"), static_cast<int>(BC_VAR_END - 1));
  BcResult full = assemble(".entry main\n.proc main\n  STOP\n.endp\n.var big, 0x1FFF\n.var more, 2\n", false);
  EXPECT_TRUE(has_error(full, "no room for variable 'more'"));
}

TEST(Bcasm, TheFontHoldsEveryGlyphRowInTheLowByte) {
  BcOptions opt;
  opt.font_path = VANDREL_FONT;
  BcResult r = assemble(".entry main\n.proc main\n  STOP\n.endp\n.font glyphs\n", true, opt);
  CellFont f;
  std::string err;
  // The same font file is read directly here, to give the rows that the image is compared with.
  ASSERT_TRUE(read_pcf_font(VANDREL_FONT, &f, &err));
  int base = r.symbols.at("glyphs");
  EXPECT_EQ(word(r, BC_H_FONT), static_cast<unsigned>(base));
  // A glyph takes 16 words, one for each row, and is found by its character code: 'A' (65) starts
  // at base + 1040. 0xE9 checks a code beyond ASCII.
  for (int ch : {int('A'), int('g'), int('~'), 0xE9})
    for (int row = 0; row < 16; ++row) EXPECT_EQ(word(r, base + ch * 16 + row), f.rows[ch][row]) << ch << " " << row;

  BcResult none = assemble(".entry main\n.proc main\n  STOP\n.endp\n.font glyphs\n", false);
  EXPECT_TRUE(has_error(none, ".font needs a font file"));
}

TEST(Bcasm, ProvesTheExpressionStackBoundThroughCalls) {
  // f takes its 2 arguments into locals and then holds up to 5 values.
  const std::string f = ".proc f a b -> 1\n  LLW a\n  LLW b\n  LI 1\n  LI 2\n  LI 3\n"
                        "  ADD\n  ADD\n  ADD\n  ADD\n  RET\n.endp\n";
  // Builds a main that holds below values under the two arguments of the call. f replaces its
  // arguments by one result, so below + 1 DROPs empty the stack again.
  auto prog = [&](int below) {
    std::string s = ".entry main\n.proc main\n";
    for (int i = 0; i < below; ++i) s += "  LI 1\n";
    s += "  LI 2\n  LI 3\n  CALL f\n";
    for (int i = 0; i <= below; ++i) s += "  DROP\n";
    return s + "  STOP\n.endp\n" + f;
  };
  BcResult ok = assemble(prog(12));
  EXPECT_EQ(ok.stack_need, 17); // 12 below, then f's 5
  // One value more gives 13 + 5 = 18. Accepting 17 and refusing 18 pins the limit from both sides.
  BcResult over = assemble(prog(13), false);
  EXPECT_TRUE(has_error(over, "the expression stack may have to hold 18 values")) << over.errors[0];
}

TEST(Bcasm, RefusesCodeWhoseStackDepthIsNotTheSameOnEveryPath) {
  struct Case {
    std::string src, error;
  } cases[] = {
      {in_main("  ADD"), "t.bc:3: ADD takes 2 values from a stack that holds 0"},
      {in_main("  LI 5\n  LI 0\n  JZ l\n  DROP\nl:\n  DROP"), "t.bc:8: the stack holds 1 values here on one path and 0"},
      {".entry main\n.proc main\n  CALL f\n  STOP\n.endp\n.proc f -> 1\n  RET\n.endp\n", "t.bc:7: RET with 0 values"},
      {".entry main\n.proc main\n  CALL f\n  STOP\n.endp\n.proc f\n  CALL f\n  RET\n.endp\n", "recursive call of f"},
      {".entry main\n.proc main\n  LI 1\n  DROP\n.endp\n", "procedure main runs past its end"},
      {".entry main\n.proc main\nl:\n  LI 1\n  JMP l\n.endp\n", "the stack holds 0 values here on one path and 1"},
  };
  for (const Case &c : cases) {
    BcResult r = assemble(c.src, false);
    EXPECT_TRUE(has_error(r, c.error)) << c.src << "\n-> " << (r.errors.empty() ? "" : r.errors[0]);
  }
}

TEST(Bcasm, BoundsTheProcedureStack) {
  // Each level: return address, frame pointer and its locals.
  std::string s = ".entry main\n.proc main\n.local a, b\n  CALL f\n  STOP\n.endp\n"
                  ".proc f\n.local x\n  CALL g\n  RET\n.endp\n.proc g\n  RET\n.endp\n";
  BcResult r = assemble(s);
  // The sum runs along the call chain: main with two locals needs 4 words, f with one needs 3 and
  // g with none needs 2, together 9.
  EXPECT_EQ(r.frame_words, (2 + 2) + (2 + 1) + 2);
  std::string deep = ".entry main\n.proc main\n  CALL f0\n  STOP\n.endp\n";
  // Each procedure stays within the 256 locals that a byte can number, so only the depth of the
  // chain is at fault: 20 levels of 2 + 250 words, and 2 for main, make 5042.
  for (int i = 0; i < 20; ++i) {
    deep += ".proc f" + std::to_string(i) + "\n.local";
    for (int k = 0; k < 250; ++k) deep += " x" + std::to_string(k);
    // f19 calls nothing. The chain has to end there, or it would be refused for another reason
    // than its depth.
    deep += "\n" + (i < 19 ? "  CALL f" + std::to_string(i + 1) + "\n" : std::string()) + "  RET\n.endp\n";
  }
  BcResult d = assemble(deep, false);
  EXPECT_TRUE(has_error(d, "the procedure stack may need")) << (d.errors.empty() ? "" : d.errors[0]);
}

TEST(Bcasm, ReportsMistakesWithFileAndLine) {
  struct Case {
    std::string src, error;
  } cases[] = {
      {in_main("  LI 16"), "t.bc:3: value 16 out of range 0..15"},
      {in_main("  LIB nothing"), "t.bc:3: undefined symbol 'nothing'"},
      {in_main("  FROB"), "t.bc:3: unknown instruction 'FROB'"},
      {in_main("  LLW q"), "'q' is no local variable"},
      {in_main("  LLW 256"), "t.bc:3: local 256 out of range 0..255"},
      {in_main("  ADD 3"), "ADD takes no operand"},
      {".entry main\n  LI 1\n.proc main\n  STOP\n.endp\n", "t.bc:2: instruction outside a procedure"},
      {".entry main\n.proc main\n  STOP\n.endp\n.proc main\n  STOP\n.endp\n", "t.bc:5: 'main' is defined twice"},
      {".entry main\n.proc main\n  STOP\n", "procedure without .endp"},
      {".proc main\n  STOP\n.endp\n", "no .entry procedure"},
      {"", "t.bc:0: no .entry procedure"}, // an empty source still names its file
      {".entry main\n.proc main\n  LI 1\n.local late\n  STOP\n.endp\n", ".local after the first instruction"},
      {".entry main\n.proc main\n  STOP\n.endp\n.frob\n", "unknown directive '.frob'"},
      {".entry main\n.proc main\n  CALL nowhere\n  STOP\n.endp\n", "'nowhere' is no code label"},
      {".entry main\n.proc main\n  STOP\n.endp\n.include \"/nonexistent/x.bc\"\n", "t.bc:5: cannot open /nonexistent/x.bc"},
      {".entry add\n.proc add\n  STOP\n.endp\n", "'add' is an instruction name"},
  };
  for (const Case &c : cases) {
    BcResult r = assemble(c.src, false);
    EXPECT_TRUE(has_error(r, c.error)) << c.src << "\n-> " << (r.errors.empty() ? "(none)" : r.errors[0]);
  }
  // A program larger than the boot file.
  std::string big = ".entry main\n.proc main\n  STOP\n.endp\n";
  // Each string takes a length word and 1000 characters, 1002 bytes. Fifty make 50100, more than
  // the file holds, while 49 would come to only 49098.
  for (int i = 0; i < 50; ++i) big += ".string s" + std::to_string(i) + ", \"" + std::string(1000, 'a') + "\"\n";
  BcResult r = assemble(big, false);
  EXPECT_TRUE(has_error(r, "the boot file holds 49152")) << (r.errors.empty() ? "" : r.errors[0]);
}

TEST(Bcasm, IncludesAreReadRelativeToTheIncludingFile) {
  TempDir d;
  d.write("lib/util.bc", ".proc two -> 1\n  LI 2\n  RET\n.endp\n");
  d.write("lib/all.bc", ".include \"util.bc\"\n");
  // main.bc names lib/all.bc, which names util.bc without a directory. That file is found only if
  // the search starts from lib, where the including file lies, and not from the directory of
  // main.bc.
  d.write("main.bc", ".include \"lib/all.bc\"\n.entry main\n.proc main\n  CALL two\n  DROP\n  STOP\n.endp\n");
  BcResult r;
  ASSERT_TRUE(bc_assemble_file(d.file("main.bc"), BcOptions(), &r)) << r.errors[0];
  EXPECT_EQ(bytes_at(r, "two", 2), (std::vector<int>{0x02, 0x95}));
  d.write("bad.bc", ".entry main\n.proc main\n  JMP x\n.endp\n");
  EXPECT_FALSE(bc_assemble_file(d.file("bad.bc"), BcOptions(), &r));
  // With real files the messages carry the path that was handed to the assembler, in place of
  // t.bc.
  EXPECT_TRUE(has_error(r, d.file("bad.bc") + ":3: 'x' is no code label"));
}

TEST(Bytecode, EveryOpcodeDecodesToOneInstructionOfItsSize) {
  int defined = 0;
  for (int b = 0; b < 256; ++b) {
    const BcInstr *in = bc_decode(static_cast<uint8_t>(b));
    if (!in) continue;
    ++defined;
    // Comparing pointers shows that the name leads back to the same table entry, so no two
    // instructions that decode can share a name.
    EXPECT_EQ(bc_lookup(in->name), in);
  }
  // 5 blocks of 16 and the single instructions.
  EXPECT_EQ(defined, 5 * 16 + bc_instruction_count - 5);
  EXPECT_EQ(bc_decode(0xFF), nullptr);
  // The size includes the opcode: LIW adds a word, LIB adds a byte, and LLW in its short form has
  // the local's number inside the opcode.
  EXPECT_EQ(bc_size(*bc_lookup("LIW")), 3);
  EXPECT_EQ(bc_size(*bc_lookup("LIB")), 2);
  EXPECT_EQ(bc_size(*bc_lookup("LLW")), 1);
}

} // namespace
