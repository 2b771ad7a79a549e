// The worked example of docs/microcode.md, taken from the page itself,
// assembled, loaded through the emulator's loaders and run on the engine.
#include "microtools_test.h"

#include "engine/cpu.h"
#include "io/io_proc.h"
#include "support/host_ui_double.h"
#include "support/micro_asm.h"

namespace {

// The program in the page's "A worked example" section.
std::string worked_example() {
  const std::string doc = read_file(std::string(VANDREL_SOURCE_DIR) + "/docs/microcode.md");
  size_t h = doc.find("## A worked example");
  size_t a = doc.find("```masm\n", h);
  if (h == std::string::npos || a == std::string::npos) return "";
  a += 8;
  return doc.substr(a, doc.find("```", a) - a);
}

class WorkedExample : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_machine();
    rec_clear();
    KbVal = 0;
    KbFlag = 0;
  }
};

TEST_F(WorkedExample, RunsAsThePageSays) {
  const std::string src = worked_example();
  ASSERT_FALSE(src.empty()) << "no worked example in docs/microcode.md";
  auto r = assemble(src, {}, "demo.mc");
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  const int wait = r->labels.at("wait"), halt = r->labels.at("halt");

  TempDir dir;
  std::string err;
  ASSERT_TRUE(write_micro_set(dir.path(), r->set, err)) << err;
  {
    ScopedChdir cd(dir.path());
    read_mcode_proms();
    read_jump_table();
    read_mnem_table();
  }
  EXPECT_STREQ(mnem[1], "ADD");
  EXPECT_STREQ(mnem[2], "HALT");
  EXPECT_STREQ(mnem[3], "-");

  reset_cpu(true);
  testing::internal::CaptureStdout();
  // Without a key it waits in the status loop.
  run_steps(5000);
  EXPECT_GE(bs_mcadr, wait);
  EXPECT_LE(bs_mcadr, wait + 4);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " f -1-\n f -1-\n");
  EXPECT_EQ(read_mem(0x0100), 15u); // the sum, stored
  EXPECT_EQ(bs_mem[4], 15);         // and read back

  KbVal = 'K';
  KbFlag = 1;
  testing::internal::CaptureStdout();
  EXPECT_LT(run_to(halt, 1000), 1000u);
  run_steps(10); // it stays there
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "4b -1-\n1e -1-\n");
  EXPECT_EQ(bs_mcadr, halt);
  EXPECT_EQ(bs_mem[2], 30);
  EXPECT_EQ(mc_cnt, 2u);      // ADD and HALT went through the jump table
  EXPECT_EQ(Pc_reg, 2);
  EXPECT_EQ(mc_stack_ptr, 0); // every call returned
  EXPECT_EQ(int_msk_reg, 0x0Au);
}

} // namespace
