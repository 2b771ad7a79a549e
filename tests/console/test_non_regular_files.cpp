// test_non_regular_files.cpp: vandrel given a FIFO, a device or a directory where
// it reads a file (a PROM image, mnemo.txt, vandrel.ini, startup.cmd, --cmd,
// the console's do) or a command file over the size limit: it names the file
// and goes on or stops, and never waits on it or reads it without end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "console_test.h"
#include "support/scratch.h"

namespace {

// One parameterized test runs a table of cases. Each case turns a file of an ordinary run
// directory into something unreadable as a file, or names such a thing in an option or console
// command, then starts vandrel there. The test first requires that the process ends at all, then
// compares the exit status and looks for the expected text on both output streams. Preparation has
// to come after write_run_dir, because the helpers replace files by name.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// mkfifo fails on an existing name, so an ordinary file there is removed first. The result of
// unlink is ignored, as the name may not exist yet.
void fifo(const TempDir &d, const char *name) {
  ::unlink(d.file(name).c_str());
  ASSERT_EQ(mkfifo(d.file(name).c_str(), 0600), 0);
}
// Reading /dev/zero never reaches an end of file, so a reader that loops until the end would hang
// here.
void zero(const TempDir &d, const char *name) {
  ::unlink(d.file(name).c_str());
  ASSERT_EQ(symlink("/dev/zero", d.file(name).c_str()), 0);
}
void directory(const TempDir &d, const char *name) {
  ::unlink(d.file(name).c_str());
  d.mkdir(name);
}

struct Case {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *what;
  std::function<void(const TempDir &)> prepare;
  std::vector<std::string> args;
  const char *input;   // standard input (console commands)
  // -1 could not mean this, since wait_exit gives it for a process that has not ended.
  int status;          // -2: any status, as long as it ends
  const char *in_err;  // on standard error
  const char *in_out;  // on standard output ("" for nothing to check)
};

// GoogleTest finds this through the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const std::vector<std::string> kRun = {"--headless", "--steps", "1000"};
// Seen in the output, this proves that the run went on to its step limit despite the bad file.
const char *const kStopped = "Stopped after 1000 micro steps";

class SpecialFiles : public ::testing::TestWithParam<Case> {};

TEST_P(SpecialFiles, AreNamedAndNeverWaitedOn) {
  const Case &c = GetParam();
  TempDir d;
  write_run_dir(d.path(), tick_program());
  c.prepare(d);
  Vandrel v(d.path(), c.args);
  v.send(c.input);
  // Commands are sent whole and the input closed, so a console never waits for more.
  v.close_input();
  const int rc = v.wait_exit(15000);
  ASSERT_NE(rc, -1) << "vandrel did not end: " << v.err();
  if (c.status != -2) {
    EXPECT_EQ(rc, c.status) << v.err();
  }
  EXPECT_TRUE(has(v.err(), c.in_err)) << v.err();
  if (*c.in_out) {
    EXPECT_TRUE(has(v.out(), c.in_out)) << v.out();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialFiles,
    ::testing::Values(
        Case{"PromFifo", [](const TempDir &d) { fifo(d, "mcode/r13-2-05a.rom"); }, kRun, "", 1,
             "mcode/r13-2-05a.rom cannot be opened (Not a regular file)", ""},
        Case{"PromDirectory", [](const TempDir &d) { directory(d, "mcode/jt_02.rom"); }, kRun, "", 1,
             "mcode/jt_02.rom cannot be opened (Is a directory)", ""},
        Case{"PromDevice", [](const TempDir &d) { zero(d, "mcode/r13-2-01a.rom"); }, kRun, "", 1,
             "mcode/r13-2-01a.rom cannot be opened (Not a regular file)", ""},
        Case{"MnemonicsDevice", [](const TempDir &d) { zero(d, "mcode/mnemo.txt"); }, kRun, "", 0,
             "mcode/mnemo.txt cannot be opened (Not a regular file)", kStopped},
        Case{"SettingsFifo", [](const TempDir &d) { fifo(d, "vandrel.ini"); }, kRun, "", -2,
             "./vandrel.ini cannot be read (Not a regular file)", kStopped},
        Case{"SettingsDevice", [](const TempDir &d) { zero(d, "vandrel.ini"); }, kRun, "", -2,
             "./vandrel.ini cannot be read (Not a regular file)", kStopped},
        Case{"StartupCommandsFifo", [](const TempDir &d) { fifo(d, "startup.cmd"); }, kRun, "", -2,
             "startup.cmd cannot be read (Not a regular file)", kStopped},
        Case{"CmdDevice", [](const TempDir &) {}, {"--headless", "--steps", "1000", "--cmd", "/dev/zero"}, "", 1,
             "vandrel: /dev/zero: Not a regular file\n", ""},
        Case{"CmdTooLarge", [](const TempDir &d) { d.write("big.cmd", std::string((1 << 20) + 1, 'a')); },
             {"--headless", "--steps", "1000", "--cmd", "big.cmd"}, "", 1,
             "vandrel: big.cmd: larger than 1048576 bytes\n", ""},
        Case{"DoDevice", [](const TempDir &) {}, {"--headless", "--console"}, "do /dev/zero\nquit\n", 0,
             "do: /dev/zero: Not a regular file", ""},
        Case{"DoDirectory", [](const TempDir &d) { d.mkdir("dir"); }, {"--headless", "--console"},
             "do dir\nquit\n", 0, "do: dir: Is a directory", ""},
        Case{"DoTooLarge", [](const TempDir &d) { d.write("big.cmd", std::string((1 << 20) + 1, '\n')); },
             {"--headless", "--console"}, "do big.cmd\nquit\n", 0, "do: big.cmd: larger than 1048576 bytes", ""},
        // Files written: the kind of file in the way, not "Invalid argument".
        Case{"SaveFifo", [](const TempDir &d) { fifo(d, "s.vst"); }, {"--headless", "--console"},
             "save s.vst\nquit\n", 0, "save: s.vst: is a FIFO: not a regular file", ""},
        Case{"SaveDevice", [](const TempDir &) {}, {"--headless", "--console"}, "save /dev/null\nquit\n", 0,
             "save: /dev/null: is a device: not a regular file", ""},
        Case{"SaveBelowAFile", [](const TempDir &d) { d.write("plain", "x"); }, {"--headless", "--console"},
             "save plain/s.vst\nquit\n", 0, "save: plain/s.vst: plain is not a directory", ""},
        Case{"TraceFifo", [](const TempDir &d) { fifo(d, "t.txt"); }, {"--headless", "--console"},
             "trace on t.txt\nquit\n", 0, "trace: t.txt: is a FIFO: not a regular file", ""},
        Case{"MtraceDirectory", [](const TempDir &d) { d.mkdir("m"); }, {"--headless", "--console"},
             "mtrace on m\nquit\n", 0, "mtrace: m: is a directory", ""},
        Case{"ScreenshotFifo", [](const TempDir &d) { fifo(d, "shot.png"); },
             {"--headless", "--steps", "1000", "--screenshot", "shot.png"}, "", 1,
             "vandrel: shot.png: is a FIFO: not a regular file", ""}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

} // namespace
