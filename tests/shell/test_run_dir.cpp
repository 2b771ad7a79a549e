// The run directory of an installed vandrel and the hint of one in a build
// tree: the XDG rules for the user's directory, the first start's copy that
// never replaces a file, and where the data of a program in bin/ is found.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/fs.h"
#include "host/paths.h"
#include "shell/run_dir.h"
#include "support/scratch.h"

namespace {

TEST(RunDir, UserRunDirFollowsTheXdgRules) {
  struct Case {
    const char *xdg, *home, *want;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/vandrel"},
      {nullptr, "/home/u", "/home/u/.local/share/vandrel"},
      {"", "/home/u", "/home/u/.local/share/vandrel"},        // empty: the default
      {"rel/data", "/home/u", "/home/u/.local/share/vandrel"}, // relative: ignored
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
      {"rel", "also/rel", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(user_run_dir(c.xdg, c.home), c.want)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

// A demo tree as the install carries it, with a subdirectory two deep.
void make_demo(const TempDir &d) {
  d.write("demo/mcode/r13-2-01a.rom", "prom");
  d.write("demo/mcode/mnemo.txt", "NOP");
  d.write("demo/img/dsk_1.img", "disk");
  d.write("demo/floppy/sub/NOTE.TXT", "note");
  d.write("demo/demo.cmd", "dir\r");
}

TEST(RunDir, FillCopiesTheTreeAndMakesTheParents) {
  TempDir d;
  make_demo(d);
  RunDirFill fill;
  std::string error;
  ASSERT_TRUE(fill_run_dir(d.file("demo"), d.file("home/.local/share/vandrel"), fill, error)) << error;
  EXPECT_EQ(fill.copied, 5);
  EXPECT_EQ(fill.kept, 0);
  EXPECT_EQ(d.read("home/.local/share/vandrel/mcode/r13-2-01a.rom"), "prom");
  EXPECT_EQ(d.read("home/.local/share/vandrel/img/dsk_1.img"), "disk");
  EXPECT_EQ(d.read("home/.local/share/vandrel/floppy/sub/NOTE.TXT"), "note");
  EXPECT_EQ(d.read("home/.local/share/vandrel/demo.cmd"), "dir\r");
  // The copies are the user's to write: the disk image is written back there.
  struct stat s;
  ASSERT_EQ(stat(d.file("home/.local/share/vandrel/img/dsk_1.img").c_str(), &s), 0);
  EXPECT_TRUE(s.st_mode & S_IWUSR);
}

TEST(RunDir, FillNeverReplacesAFileThatIsThere) {
  TempDir d;
  make_demo(d);
  d.write("run/img/dsk_1.img", "my own cartridge");
  d.write("run/demo.cmd", "my commands");
  d.mkdir("run/mcode");
  d.mkdir("run/mcode/mnemo.txt"); // not even a directory in a file's place
  RunDirFill fill;
  std::string error;
  ASSERT_TRUE(fill_run_dir(d.file("demo"), d.file("run"), fill, error)) << error;
  EXPECT_EQ(fill.copied, 2);
  EXPECT_EQ(fill.kept, 3);
  EXPECT_EQ(d.read("run/img/dsk_1.img"), "my own cartridge");
  EXPECT_EQ(d.read("run/demo.cmd"), "my commands");
  EXPECT_EQ(d.read("run/mcode/r13-2-01a.rom"), "prom");
  // Filling again copies nothing and leaves no temporary file behind.
  ASSERT_TRUE(fill_run_dir(d.file("demo"), d.file("run"), fill, error)) << error;
  EXPECT_EQ(fill.copied, 0);
  EXPECT_EQ(fill.kept, 5);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(d.file("run/img").c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"dsk_1.img"});
}

TEST(RunDir, FillFailsWithTheFileThatCouldNotBeMade) {
  TempDir d;
  make_demo(d);
  d.write("run/img", "a file where the directory should be");
  RunDirFill fill;
  std::string error;
  EXPECT_FALSE(fill_run_dir(d.file("demo"), d.file("run"), fill, error));
  EXPECT_NE(error.find(d.file("run/img")), std::string::npos) << error;
  EXPECT_EQ(d.read("run/img"), "a file where the directory should be");
}

TEST(RunDir, DataOfAnInstalledProgramAndTheBuildTreesRunDirectory) {
  TempDir d;
  d.mkdir("usr/bin");
  d.mkdir("usr/share/vandrel/demo/mcode");
  EXPECT_EQ(installed_data_dir(d.file("usr/bin")), d.file("usr/share/vandrel"));
  EXPECT_EQ(installed_data_dir(d.file("usr/share/vandrel")), "");
  EXPECT_EQ(installed_data_dir(""), "");
  EXPECT_EQ(build_run_dir(d.file("usr/bin")), "");

  d.mkdir("build/bin");
  d.mkdir("build/run/mcode");
  EXPECT_EQ(build_run_dir(d.file("build/bin")), ""); // no CMakeCache.txt: not a build tree
  d.write("build/CMakeCache.txt", "");
  EXPECT_EQ(build_run_dir(d.file("build/bin")), d.file("build/run"));
  EXPECT_EQ(installed_data_dir(d.file("build/bin")), "");
}

TEST(RunDir, HintNamesTheDemoFromWhereTheUserIs) {
  const std::string pre = "vandrel: no PROM images in ./mcode/; the demo firmware of this build runs with: vandrel -C ";
  EXPECT_EQ(build_tree_hint("/src/vandrel/build/run", "/src/vandrel", false, true), pre + "build/run");
  EXPECT_EQ(build_tree_hint("/src/vandrel/build/run", "/src/vandrel", false, false), pre + "build/run --headless");
  EXPECT_EQ(build_tree_hint("/src/vandrel/build/run", "/src/vandrel", true, true), pre + "build/run --headless");
  EXPECT_EQ(build_tree_hint("/src/vandrel/build/run", "/src/vandr", false, true), pre + "/src/vandrel/build/run");
  EXPECT_EQ(build_tree_hint("/src/vandrel/build/run", "/home/u", false, true), pre + "/src/vandrel/build/run");
}

TEST(RunDir, ExecutableDirHoldsTheRunningProgram) {
  std::string dir = executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(path_is_absolute(dir)) << dir;
  EXPECT_TRUE(file_status(path_join(dir, "test_shell").c_str()).is_regular ||
              file_status(path_join(dir, "test_shell.exe").c_str()).is_regular)
      << dir;
}

} // namespace
