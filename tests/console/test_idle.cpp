// test_idle.cpp: idle skipping changes nothing the machine does. The demo,
// deterministic, booted, typing commands and waiting long at its prompt, with
// idling on and off: the same state files, screens and step counts at every
// input, and after going back in time; recordings made with idling on replay
// without it and the other way round, to the same steps, Mcodes and screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console_test.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string from(const std::string &text, const std::string &start) {
  const size_t at = text.find(start);
  return at == std::string::npos ? std::string() : text.substr(at);
}

class DemoIdle : public ::testing::Test {
 protected:
  TempDir d;
  std::string out, err;
  void SetUp() override {
    std::filesystem::copy(VANDREL_RUN_DIR, d.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  int run(std::vector<std::string> args, const std::string &input = "") {
    return run_vandrel(d.path(), args, input, &out, &err);
  }
};

// Boot, the monitor's prompt, a command, a long wait, another command, then
// back into the wait through the history and back some Mcodes more: at each
// a state file, a screenshot and the counts, with idling on and off. The run
// with idling on skipped most of its steps, and says so.
TEST_F(DemoIdle, OnAndOffGiveTheSameStatesScreensAndCounts) {
  const std::string script = "step 6000000\nsave a.vst\nscreenshot a.png\nstats\n"
                             "keys  dir\\r\nstep 15000000\nsave b.vst\nscreenshot b.png\nstats\n"
                             "step 60000000\nsave c.vst\nscreenshot c.png\nstats\n"
                             "keys help\\r\nstep 10000000\nsave d.vst\nscreenshot d.png\nstats\n"
                             "back 40000000\nsave e.vst\nscreenshot e.png\nstats\nback mcode 200000\nsave f.vst\nstats\n"
                             "show idle\nquit\n";
  const char *const files[] = {"a.vst", "a.png", "b.vst", "b.png", "c.vst", "c.png", "d.vst", "d.png", "e.vst", "e.png", "f.vst"};
  std::string counts[2];
  for (int idle = 0; idle < 2; ++idle) {
    std::vector<std::string> args = {"--headless", "--deterministic", "--console"};
    if (!idle) args.push_back("--no-idle");
    ASSERT_EQ(run(args, script), 0) << err;
    for (const char *f : files)
      std::filesystem::rename(d.file(f), d.file(std::string(idle ? "on-" : "off-") + f));
    // The counts of every stats, without the host's rates and the idle lines.
    for (size_t at = out.find("steps "); at != std::string::npos; at = out.find("\nsteps ", at + 1))
      counts[idle] += out.substr(at, out.find('\n', at + 1) - at) + "\n";
    if (idle) {
      EXPECT_TRUE(has(out, "idle on: ")) << out;
      EXPECT_FALSE(has(out, " 0 passes skipped")) << out;
    } else {
      EXPECT_TRUE(has(out, "idle off: 0 idle passes found, 0 passes skipped")) << out;
    }
  }
  EXPECT_TRUE(has(counts[0], "steps 91000000 ")) << counts[0];
  EXPECT_TRUE(has(counts[0], "steps 51000000 ")) << counts[0];
  EXPECT_EQ(counts[1], counts[0]);
  for (const char *f : files)
    EXPECT_EQ(d.read(std::string("on-") + f), d.read(std::string("off-") + f)) << f;
}

// The "passes skipped" of every idle line ("stats", "show idle") in text.
std::vector<unsigned long long> passes_skipped(const std::string &text) {
  std::vector<unsigned long long> v;
  for (size_t at = text.find("idle passes found, "); at != std::string::npos;
       at = text.find("idle passes found, ", at + 1))
    v.push_back(std::stoull(text.substr(at + 19)));
  return v;
}

// With the console's checks on: a breakpoint and a watch that the prompt's
// idle pass cannot reach leave it idle; a breakpoint on a word of the pass
// stops the machine at the step where running every step stops it; with the
// statistics on every step runs. The same states and counts with idling on
// and off.
TEST_F(DemoIdle, ChecksStopAtTheSameStepsWithAndWithoutIdling) {
  // Where the machine stands while it waits at the prompt: a word of the pass.
  ASSERT_EQ(run({"--headless", "--deterministic", "--console"}, "step 6000000\nkeys  dir\\r\nstep 15000000\nquit\n"), 0)
      << err;
  const size_t at = out.rfind("=> ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string word = out.substr(at + 3, 3);
  const std::string script = "break FFF\nwatch 10000\nstep 6000000\nkeys  dir\\r\nstep 60000000\nsave g.vst\nstats\n"
                             "break " + word + "\nstep 60000000\nsave h.vst\nstats\ndelete 3\nstats on\n"
                             "step 20000000\nsave i.vst\nstats\nquit\n";
  std::string counts[2];
  for (int idle = 0; idle < 2; ++idle) {
    std::vector<std::string> args = {"--headless", "--deterministic", "--console"};
    if (!idle) args.push_back("--no-idle");
    ASSERT_EQ(run(args, script), 0) << err;
    EXPECT_TRUE(has(out, "Breakpoint 3 at " + word)) << out;
    for (const char *f : {"g.vst", "h.vst", "i.vst"})
      std::filesystem::rename(d.file(f), d.file(std::string(idle ? "on-" : "off-") + f));
    for (size_t s = out.find("steps "); s != std::string::npos; s = out.find("\nsteps ", s + 1))
      counts[idle] += out.substr(s, out.find('\n', s + 1) - s) + "\n";
    const std::vector<unsigned long long> skipped = passes_skipped(out);
    ASSERT_EQ(skipped.size(), 3u) << out;
    EXPECT_EQ(skipped[0] > 0, idle == 1) << out;
    EXPECT_EQ(skipped[1], skipped[0]) << out;
    EXPECT_EQ(skipped[2], skipped[1]) << out;
  }
  EXPECT_EQ(counts[1], counts[0]);
  for (const char *f : {"g.vst", "h.vst", "i.vst"})
    EXPECT_EQ(d.read(std::string("on-") + f), d.read(std::string("off-") + f)) << f;
}

// At the prompt, a stretch of more than a timer tick after a command: with a
// check that sees every step (a trace, the statistics, mstep, the last N steps
// kept) nothing is skipped; with a breakpoint that cannot fire the passes are.
TEST_F(DemoIdle, ChecksThatSeeEveryStepStopIdling) {
  const struct {
    const char *stretch;
    bool skips;
  } cases[] = {{"break FFF\nstep 150000", true},      {"stats on\nstep 150000", false},
               {"trace on t.txt\nstep 150000", false}, {"mtrace on m.txt\nstep 150000", false},
               {"set history 100\nstep 150000", false}, {"mstep 30000", false}};
  for (const auto &c : cases) {
    const std::string script =
        std::string("step 6000000\nkeys  dir\\r\nstep 15000000\nstats\n") + c.stretch + "\nstats\nquit\n";
    ASSERT_EQ(run({"--headless", "--deterministic", "--console"}, script), 0) << err;
    const std::vector<unsigned long long> skipped = passes_skipped(out);
    ASSERT_GE(skipped.size(), 2u) << out;
    EXPECT_EQ(skipped.back() > skipped.front(), c.skips) << c.stretch << "\n" << out;
  }
}

// A run on the host's clock, recorded with idling on (its waits add passes as
// machine time goes by), replays with idling off to the same end; one
// recorded with idling off replays with it on.
TEST_F(DemoIdle, RecordingsReplayTheSameWithAndWithoutIdling) {
  const std::string shot[2] = {"with.png", "without.png"};
  for (int idle = 0; idle < 2; ++idle) {
    std::vector<std::string> rec = {"--headless", "--host-clock", "--keys", " dir\\r", "--steps", "6000000",
                                    "--record", "rec.txt", "--screenshot", "a.png"};
    if (!idle) rec.push_back("--no-idle");
    ASSERT_EQ(run(rec), 0) << err;
    const std::string first = from(out, "-- Vandrel : Stopped");
    ASSERT_FALSE(first.empty()) << out;
    std::vector<std::string> replay = {"--headless", "--replay", "rec.txt", "--screenshot", shot[idle]};
    if (idle) replay.push_back("--no-idle");
    ASSERT_EQ(run(replay), 0) << err;
    EXPECT_EQ(from(out, "-- Vandrel : Stopped"), first);
    EXPECT_EQ(d.read(shot[idle]), d.read("a.png"));
  }
}

} // namespace
