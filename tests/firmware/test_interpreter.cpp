// test_interpreter.cpp: the byte-code interpreter of the demo firmware, one
// instruction at a time, run by micro steps on the firmware the build
// assembled: each case boots a small program and looks at the expression
// stack, memory, the display and the devices when it reaches its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytecode.h"
#include "engine/cpu.h"
#include "firmware_machine.h"
#include "imgtools/img_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "pcf_font.h"
#include "shell/settings.h"
#include "support/micro_asm.h"

namespace {

struct StackCase {
  const char *name;
  const char *body;
  std::vector<unsigned> stack; // bottom first
};

void PrintTo(const StackCase &c, std::ostream *os) { *os << c.name; }

// The procedures CALL_RET_ENTER uses, given with every program.
const char *const kProcs = ".proc diff x y -> 1\n.local z\nLLW x\nLLW y\nSUB\nSLW z\nLLW z\nRET\n.endp\n"
                           ".proc twice x -> 1\nLLW x\nLLW x\nADD\nRET\n.endp\n";

class Instruction : public ::testing::TestWithParam<StackCase> {};

TEST_P(Instruction, LeavesTheStackItsDefinitionSays) {
  const StackCase &c = GetParam();
  TestProgram p = assemble_test(c.body, std::string(".var v, 4\n") + kProcs, "a, b");
  ASSERT_TRUE(run_to_done(p));
  EXPECT_EQ(stack_values(), c.stack);
}

// Each body is complete: the values it leaves are checked.
const StackCase kCases[] = {
    {"LI", "LI 0\nLI 7\nLI 15", {0, 7, 15}},
    {"LIB", "LIB 200\nLIB 16", {200, 16}},
    {"LIW", "LIW 0xBEEF\nLIW 0", {0xBEEF, 0}},
    {"ADD", "LIW 0xFFFF\nLI 2\nADD", {1}},
    {"SUB", "LI 5\nLI 3\nSUB\nLI 3\nLI 5\nSUB", {2, 0xFFFE}},
    {"AND_OR_XOR", "LIW 0x0FF0\nLIW 0x3C3C\nAND\nLIW 0x0FF0\nLIW 0x3C3C\nOR\nLIW 0x0FF0\nLIW 0x3C3C\nXOR", {0x0C30, 0x3FFC, 0x33CC}},
    {"NOT_NEG", "LIW 0x1234\nNOT\nLI 1\nNEG\nLI 0\nNEG", {0xEDCB, 0xFFFF, 0}},
    {"INC_DEC", "LIW 0xFFFF\nINC\nLI 0\nDEC", {0, 0xFFFF}},
    {"MUL", "LIW 300\nLIW 300\nMUL\nLIW 0xFFFF\nLIW 0xFFFF\nMUL\nLI 0\nLI 9\nMUL\nLIW 1234\nLI 1\nMUL", {90000 & 0xFFFF, 1, 0, 1234}},
    {"DIV_MOD", "LIW 1000\nLI 7\nDIV\nLIW 1000\nLI 7\nMOD\nLIW 0xFFFF\nLIW 0x8001\nDIV\nLIW 0xFFFF\nLIW 0x8001\nMOD",
     {142, 6, 1, 0x7FFE}},
    {"DIV_BY_ZERO", "LIW 77\nLI 0\nDIV\nLIW 77\nLI 0\nMOD", {0xFFFF, 77}},
    {"SHL", "LIW 0x8421\nSHL 0\nLIW 0x8421\nSHL 1\nLIW 0x8421\nSHL 15\nLI 3\nSHL 4", {0x8421, 0x0842, 0x8000, 0x30}},
    {"SHR", "LIW 0x8421\nSHR 0\nLIW 0x8421\nSHR 1\nLIW 0x8421\nSHR 15\nLIW 0xF000\nSHR 4", {0x8421, 0x4210, 1, 0x0F00}},
    {"SHLV_SHRV", "LIW 0x00FF\nLI 4\nSHLV\nLIW 0x00FF\nLIB 20\nSHLV\nLIW 0xFF00\nLI 12\nSHRV\nLIW 0xFF00\nLIB 16\nSHRV",
     {0x0FF0, 0x0FF0, 0x000F, 0xFF00}},
    {"EQ_NE", "LI 3\nLI 3\nEQ\nLI 3\nLI 4\nEQ\nLI 3\nLI 4\nNE\nLI 4\nLI 4\nNE", {1, 0, 1, 0}},
    {"LT_signed", "LIW -1\nLI 1\nLT\nLI 1\nLIW -1\nLT\nLIW 0x7FFF\nLIW 0x8000\nLT\nLI 2\nLI 2\nLT", {1, 0, 0, 0}},
    {"LE_GT_GE", "LI 2\nLI 2\nLE\nLI 3\nLI 2\nLE\nLI 3\nLI 2\nGT\nLIW -5\nLI 2\nGT\nLI 2\nLI 2\nGE\nLIW -5\nLI 2\nGE",
     {1, 0, 1, 0, 1, 0}},
    {"ULT_UGE", "LI 1\nLIW 0xFFFF\nULT\nLIW 0xFFFF\nLI 1\nULT\nLI 5\nLI 5\nUGE\nLI 4\nLI 5\nUGE", {1, 0, 1, 0}},
    {"DUP_DROP_SWAP_OVER", "LI 1\nLI 2\nDUP\nLI 3\nDROP\nLI 4\nSWAP\nOVER", {1, 2, 4, 2, 4}},
    {"LOCALS", "LI 9\nSLW a\nLIB 77\nSLW b\nLLW a\nLLW b\nLLA b\nLLA a\nSUB", {9, 77, 1}},
    {"LGW_SGW", "LIW 0x1234\nSGW v\nLGW v\nLI 0\nSGW v\nLGW v", {0x1234, 0}},
    {"LDI_STI", "PUSH v\nLI 1\nADD\nLIW 0xCAFE\nSTI\nLGW v + 1\nPUSH v + 1\nLDI", {0xCAFE, 0xCAFE}},
    {"LDB_STB", "PUSH v\nLIW 0x4142\nSTI\nPUSH v\nLI 0\nLDB\nPUSH v\nLI 1\nLDB\n"
                "PUSH v\nLI 3\nLIB 0x5A\nSTB\nPUSH v\nLI 2\nLIB 0x99\nSTB\nLGW v + 1\nLGW v", {0x41, 0x42, 0x995A, 0x4142}},
    {"LDX_STX", "LI 1\nLIW 0x2000\nLIW 0x5555\nSTX\nLI 1\nLIW 0x2000\nLDX\nLI 0\nLIW 0x2000\nLDX", {0x5555, 0}},
    // A skipped branch stores into a local, so every path holds the same depth.
    {"JMP_JZ_JNZ", "LI 0\nSLW a\nLI 0\nSLW b\nLI 1\nJMP skip\nLI 2\nSLW a\nskip:\nLI 0\nJZ zero\nLI 3\nSLW a\n"
                   "zero:\nLI 5\nJNZ five\nLI 4\nSLW a\nfive:\nLI 0\nJNZ never\nLI 6\nSLW b\nnever:\nLLW a\nLLW b",
     {1, 0, 6}},
    {"CALL_RET_ENTER", "LI 7\nLI 2\nCALL diff\nLIB 10\nCALL twice", {5, 20}},
    {"NOP", "LI 1\nNOP\nNOP", {1}},
    {"SYS_geometry", "SYS 1\nSYS 2\nSYS 9", {44, 928, 0}},
    {"IN_display_format", "LI 0\nIN", {1}},
};

INSTANTIATE_TEST_SUITE_P(Firmware, Instruction, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StackCase> &i) { return std::string(i.param.name); });

TEST(Interpreter, ProceduresKeepTheirFramesAndTheStackBelowTheirArguments) {
  TestProgram p = assemble_test("LIB 100\nLI 7\nLI 2\nCALL diff\nLIB 10\nCALL twice", kProcs);
  ASSERT_TRUE(run_to_done(p));
  EXPECT_EQ(stack_values(), (std::vector<unsigned>{100, 5, 20}));
  // Back in main: its frame is the first, right above the start's.
  EXPECT_EQ(static_cast<unsigned>(bs_mem[9]), BC_STACK_BASE + 2u); // SP: main has no locals
  EXPECT_EQ(static_cast<unsigned>(bs_mem[8]), BC_STACK_BASE + 2u); // FP
}

TEST(Interpreter, OutReachesTheDeviceOnce) {
  MouseX = 300;
  MouseY = 200;
  TestProgram p = assemble_test("LI 6\nLI 0\nOUT\nLI 6\nIN"); // mouse reset, then its X
  ASSERT_TRUE(run_to_done(p));
  EXPECT_EQ(MouseX, 0);
  EXPECT_EQ(MouseY, 0);
  EXPECT_EQ(stack_values(), (std::vector<unsigned>{0}));
}

TEST(Interpreter, TheTimerInterruptCountsSecondsBetweenInstructions) {
  // A loop that waits for the first second; the test raises the timer
  // request whenever the firmware has acknowledged the last one.
  TestProgram p = assemble_test("wait:\nSYS 0\nJZ wait\nSYS 0\nSYS 3");
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(load_firmware());
  put_boot_file(p.bc.image);
  ASSERT_TRUE(boot());
  int raised = 0;
  const int32_t stop = p.done + 1;
  for (int i = 0; i < 2000000 && Pc_reg != stop; ++i) {
    if (!flag_is_set(Tmr_intr) && raised < 50) {
      flag_set(Tmr_intr);
      ++raised;
    }
    micro_step();
  }
  ASSERT_EQ(Pc_reg, stop);
  EXPECT_EQ(stack_values(), (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(raised, 50); // each tick acknowledged; the fiftieth made the second
  // Every request was acknowledged (system register 3) before the next.
  EXPECT_FALSE(flag_is_set(Tmr_intr));
}

TEST(Interpreter, ReadsSectorsThroughTheInterleave) {
  // Logical sectors on a factor-12 cylinder, the last one, and one of a
  // factor-3 cylinder beyond the boot file.
  TestProgram p = assemble_test("LIW 1441\nPUSH v\nRDSEC\nLIW 37631\nPUSH v + 128\nRDSEC\nLIB 200\nPUSH v + 256\nRDSEC\n"
                                "LIW 37632\nPUSH v\nRDSEC",
                                ".var v, 384\n");
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(load_firmware());
  put_boot_file(p.bc.image);
  const int sectors[3] = {1441, 37631, 200};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) cartridge_sector(sectors[k])[i] = static_cast<unsigned char>(i * 7 + k * 31 + 1);
  ASSERT_TRUE(boot());
  ASSERT_TRUE(run_until([&] { return Pc_reg == p.done + 1; }, 20000000) < 20000000) << Pc_reg << " " << stack_ptr;
  EXPECT_EQ(stack_values(), (std::vector<unsigned>{0, 0, 0, 2})); // the last lies beyond the disk
  const unsigned v = static_cast<unsigned>(p.bc.symbols.at("v"));
  for (int k = 0; k < 3; ++k)
    for (int w = 0; w < 128; ++w) {
      const unsigned char *s = cartridge_sector(sectors[k]);
      ASSERT_EQ(read_mem(v + 128u * k + w), static_cast<unsigned>(s[2 * w] << 8 | s[2 * w + 1])) << k << " " << w;
    }
}

TEST(Interpreter, ReadSectorReportsADriveOffLine) {
  TestProgram p = assemble_test("LI 0\nPUSH v\nRDSEC", ".var v, 128\n");
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(load_firmware());
  put_boot_file(p.bc.image);
  ASSERT_TRUE(boot());
  SimDskOn = false;
  ASSERT_TRUE(run_until([&] { return Pc_reg == p.done + 1; }, 20000000) < 20000000);
  EXPECT_EQ(stack_values(), (std::vector<unsigned>{1}));
}

TEST(Interpreter, DrawsCharactersFromTheFontIntoTheirCells) {
  // 'A' at row 32, column 3 (the low byte of word 1); inverted 'g' at column
  // 4 (the high byte of word 2); a cell partly below the display is skipped.
  TestProgram p = assemble_test("LIB 32\nLI 3\nLIB 'A'\nDCH\nLIB 32\nLI 4\nLIW 0x100 + 'g'\nDCH\n"
                                "LIW 920\nLI 0\nLIB 'X'\nDCH\nLIB 32\nLIB 88\nLIB 'X'\nDCH");
  ASSERT_TRUE(p.ok);
  CellFont f;
  std::string err;
  ASSERT_TRUE(read_pcf_font(VANDREL_FONT, &f, &err)) << err;
  ASSERT_TRUE(run_to_done(p));
  for (int r = 0; r < 16; ++r) {
    const unsigned row = 8 + (32 + r) * 44;
    EXPECT_EQ(display_word(row + 1) & 0xFF, f.rows[unsigned('A')][r]) << r;
    EXPECT_EQ(display_word(row + 1) >> 8, 0u) << r; // column 2 untouched
    EXPECT_EQ(display_word(row + 2) >> 8, f.rows[unsigned('g')][r] ^ 0xFFu) << r;
    EXPECT_EQ(display_word(row + 2) & 0xFF, 0u) << r;
  }
  for (unsigned y = 912; y < 928; ++y) EXPECT_EQ(display_word(8 + y * 44), 0u) << y;
}

TEST(Interpreter, FillsAndMovesDisplayWords) {
  TestProgram p = assemble_test("LIB 100\nLIW 0xA5A5\nLI 10\nDFIL\nLIB 200\nLIB 96\nLI 14\nDMOV\nLIB 50\nLI 1\nLI 0\nDFIL");
  ASSERT_TRUE(run_to_done(p));
  for (unsigned w = 96; w < 120; ++w) {
    unsigned want = (w >= 100 && w < 110) ? 0xA5A5 : 0;
    EXPECT_EQ(display_word(w), want) << w;
    EXPECT_EQ(display_word(w + 104), want) << w + 104; // the copy at 200
  }
  EXPECT_EQ(display_word(50), 0u); // a count of 0 fills nothing
  EXPECT_EQ(display_word(214), 0u);
}

// ---- When the program or the boot file goes wrong ------------------------------

struct StopCase {
  const char *name;
  unsigned message;
};

TEST(Interpreter, StopAndUnknownInstructionsReturnToTheBootScreen) {
  for (const StopCase &c : {StopCase{"STOP", 1}, StopCase{"bad", 2}}) {
    // A few values on the stack, then STOP or the illegal byte 0xFF.
    TestProgram p = assemble_test("LI 1\nLI 2\nLI 3\nSTOP");
    ASSERT_TRUE(p.ok);
    std::vector<uint8_t> img = p.bc.image;
    const int main = p.bc.symbols.at("main");
    if (c.message == 2) {
      img[static_cast<size_t>(main) + 3] = 0xFF;
      fix_checksum(img);
    }
    ASSERT_TRUE(load_firmware());
    put_boot_file(img);
    ASSERT_TRUE(boot());
    ASSERT_TRUE(run_to_boot_screen()) << c.name;
    EXPECT_EQ(boot_message(), c.message) << c.name;
    EXPECT_EQ(stack_ptr, 0) << c.name; // the boot screen emptied the stack
    // Space boots the program again.
    KbVal = ' ';
    KbFlag = 1;
    uint64_t before = mc_cnt;
    ASSERT_LT(run_until([&] { return mc_cnt > before; }, 20000000), 20000000u) << c.name;
  }
}

TEST(Interpreter, AProcedureStackBeyondItsLimitStopsTheProgram) {
  // main calls itself for ever: the bytes of "CALL main" patched over its start.
  TestProgram p = assemble_test("LI 1\nDROP\nLI 1\nDROP");
  ASSERT_TRUE(p.ok);
  std::vector<uint8_t> img = p.bc.image;
  const int main = p.bc.symbols.at("main");
  img[static_cast<size_t>(main)] = 0x93;
  img[static_cast<size_t>(main) + 1] = static_cast<uint8_t>(main >> 8);
  img[static_cast<size_t>(main) + 2] = static_cast<uint8_t>(main);
  fix_checksum(img);
  ASSERT_TRUE(load_firmware());
  put_boot_file(img);
  ASSERT_TRUE(boot());
  ASSERT_TRUE(run_to_boot_screen());
  EXPECT_EQ(boot_message(), 3u);
  // The last frame that fitted ends at the limit (its return address is
  // main's second instruction); nothing was written beyond it.
  EXPECT_EQ(read_mem(BC_STACK_END - 2), static_cast<unsigned>(main + 3));
  EXPECT_EQ(read_mem(BC_STACK_END), 0u);
  EXPECT_EQ(read_mem(BC_STACK_END + 1), 0u);
}

TEST(Interpreter, TheBootLoaderRefusesWhatIsNoGoodBootFile) {
  TestProgram p = assemble_test("LI 1");
  ASSERT_TRUE(p.ok);
  struct Case {
    const char *name;
    int patch_word;   // -1: no boot file at all
    unsigned message;
  } cases[] = {{"empty cartridge", -1, 4}, {"wrong magic", 0, 4}, {"wrong version", 1, 4},
               {"checksum", 100, 6}, {"length beyond the file", 2, 6}};
  for (const Case &c : cases) {
    ASSERT_TRUE(load_firmware());
    if (c.patch_word >= 0) {
      std::vector<uint8_t> img = p.bc.image;
      if (c.patch_word == 2) {
        img[4] = 0x60, img[5] = 0x01; // 24,577 words
      } else {
        img[static_cast<size_t>(2 * c.patch_word)] ^= 0x01;
      }
      put_boot_file(img);
    }
    reset_cpu(true);
    KbVal = ' ';
    KbFlag = 1;
    ASSERT_TRUE(run_until([] { return KbFlag == 0; }, 20000000) < 20000000u) << c.name;
    ASSERT_TRUE(run_to_boot_screen()) << c.name;
    EXPECT_EQ(boot_message(), c.message) << c.name;
    EXPECT_EQ(mc_cnt, 0u) << c.name; // nothing was started
  }
}

TEST(Interpreter, TheBootLoaderSaysWhenTheCartridgeIsOffLine) {
  TestProgram p = assemble_test("LI 1");
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(load_firmware());
  put_boot_file(p.bc.image);
  SimDskOn = false;
  reset_cpu(true);
  KbVal = ' ';
  KbFlag = 1;
  ASSERT_TRUE(run_until([] { return KbFlag == 0; }, 20000000) < 20000000u);
  ASSERT_TRUE(run_to_boot_screen());
  EXPECT_EQ(boot_message(), 5u);
  EXPECT_EQ(mc_cnt, 0u);
}

TEST(Interpreter, OnlyTheSpaceBarBoots) {
  TestProgram p = assemble_test("LI 1");
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(load_firmware());
  put_boot_file(p.bc.image);
  reset_cpu(true);
  for (int key : {int('x'), 13, 27, 1}) {
    KbVal = static_cast<uint16_t>(key);
    KbFlag = 1;
    ASSERT_TRUE(run_until([] { return KbFlag == 0; }, 20000000) < 20000000u);
    run_steps(20000);
    EXPECT_EQ(mc_cnt, 0u) << key;
  }
  KbVal = ' ';
  KbFlag = 1;
  EXPECT_LT(run_until([] { return mc_cnt > 0; }, 20000000), 20000000u);
}

TEST(Interpreter, TheJumpTableAgreesWithTheInstructionTable) {
  ASSERT_TRUE(load_firmware());
  const unsigned bad = jump_table[0xFF];
  for (int b = 0; b < 256; ++b) {
    const BcInstr *in = bc_decode(static_cast<uint8_t>(b));
    if (in) EXPECT_NE(jump_table[b], bad) << in->name << " " << b;
    else EXPECT_EQ(jump_table[b], bad) << b;
  }
  // Every byte of a nibble block enters the same routine.
  for (int block : {0x00, 0x10, 0x20, 0x30, 0x40})
    for (int n = 1; n < 16; ++n) EXPECT_EQ(jump_table[block + n], jump_table[block]) << block + n;
}

} // namespace
