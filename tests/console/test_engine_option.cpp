// test_engine_option.cpp: vandrel's --engine: the three ways micro_run runs
// its steps give the same run, a wrong name is a usage error, and the
// console's stats line names the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_test.h"
#include "engine/cpu.h"
#include "gui/lilith_programs.h"
#include "support/scratch.h"

namespace {

// Each test starts vandrel in a fresh temporary run directory holding the tick program and judges
// it by its exit status and the text it prints. native_available(), asked in the test's own
// process, decides which checks on the native engine apply: its run and its stats line where it
// exists, the refusal of its name where it does not.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(EngineOption, EveryEngineGivesTheSameDeterministicRun) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::vector<std::string> engines = {"blocks", "step"};
  if (native_available()) engines.push_back("native");
  std::string first;
  for (const std::string &e : engines) {
    SCOPED_TRACE(e);
    std::string out, err;
    ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--deterministic", "--steps", "600000", "--engine=" + e}, "",
                          &out, &err),
              0)
        << err;
    // 4 x 133,333 = 533,332 fits into 600,000 steps; a fifth tick would need 666,665.
    EXPECT_EQ(lines_ending(out, " -1-").size(), 4u) << out; // the timer every 133,333 steps
    // The blocks run comes first and becomes the reference; later engines must match its whole
    // output, not only the ticks.
    if (first.empty())
      first = out;
    else
      EXPECT_EQ(out, first);
  }
}

TEST(EngineOption, UnknownEngineIsAUsageError) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--engine=fast"}, "", &out, &err), 2);
  EXPECT_TRUE(has(err, "--engine: 'fast' is not native, blocks or step")) << err;
  if (!native_available()) {
    EXPECT_EQ(run_vandrel(d.path(), {"--headless", "--engine=native"}, "", &out, &err), 2);
    EXPECT_TRUE(has(err, "--engine: this build has no native code")) << err;
  }
}

TEST(EngineOption, StatsNamesTheEngine) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  std::string out, err;
  ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console", "--engine=blocks"}, "stats\nquit\n", &out, &err), 0)
      << err;
  EXPECT_TRUE(has(out, "engine blocks\n")) << out;
  // Without --engine, a build that has native code picks it.
  if (native_available()) {
    ASSERT_EQ(run_vandrel(d.path(), {"--headless", "--console"}, "stats\nquit\n", &out, &err), 0) << err;
    EXPECT_TRUE(has(out, "engine native: ")) << out;
  }
}

} // namespace
