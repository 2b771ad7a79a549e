// vandrel's command line: the files it names stay where the user typed them
// when the program runs in another directory (an installed program moves to
// its run directory), and -C DIR keeps them relative to DIR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/options.h"

namespace {

VandrelOptions parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "vandrel");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  VandrelOptions o;
  std::string error;
  EXPECT_TRUE(parse_options(static_cast<int>(args.size()), argv.data(), o, error)) << error;
  return o;
}

TEST(OptionFiles, RelativeNamesFollowTheDirectoryTypedIn) {
  VandrelOptions o = parsed({"--cmd", "mine.cmd", "--keys", "dir", "--screenshot", "out.png", "--restore",
                             "s/a.vst", "--record", "r.rec", "--do", "start.do", "--cmd", "/abs/x.cmd"});
  anchor_option_files(o, "/home/u/work");
  ASSERT_EQ(o.input.size(), 3u);
  EXPECT_EQ(o.input[0].text, "/home/u/work/mine.cmd");
  EXPECT_EQ(o.input[1].text, "dir") << "typed keys are not a file";
  EXPECT_EQ(o.input[2].text, "/abs/x.cmd") << "an absolute name stays";
  EXPECT_EQ(o.screenshot, "/home/u/work/out.png");
  EXPECT_EQ(o.restore, "/home/u/work/s/a.vst");
  EXPECT_EQ(o.record, "/home/u/work/r.rec");
  EXPECT_EQ(o.do_file, "/home/u/work/start.do");
  EXPECT_EQ(o.replay, "") << "an option not given stays empty";

  VandrelOptions r = parsed({"--replay", "r.rec"});
  anchor_option_files(r, "/home/u/work");
  EXPECT_EQ(r.replay, "/home/u/work/r.rec");
}

TEST(OptionFiles, NoDirectoryLeavesThemAsTyped) {
  VandrelOptions o = parsed({"-C", "elsewhere", "--screenshot", "out.png", "--cmd", "mine.cmd"});
  anchor_option_files(o, "");
  EXPECT_EQ(o.dir, "elsewhere");
  EXPECT_EQ(o.screenshot, "out.png");
  EXPECT_EQ(o.input.at(0).text, "mine.cmd");
}

} // namespace
