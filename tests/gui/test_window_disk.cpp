// test_window_disk.cpp: the program's end with the cartridge's changes at stake,
// in a private X server: a write-back that fails under a real file-size limit
// (ulimit -f), which must neither kill the program nor pass for a normal exit.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>

#include "gui_test_env.h"
#include "io/io_MD120.h"
#include "lilith_programs.h"
#include "host/fs.h"
#include "support/scratch.h"

namespace {

// Writes sector 0 of the cartridge (the buffer as it is), prints 77 with
// "-1-", and parks.
MicroProgram disk_writing_program() {
  MicroProgram p;
  p.org(0);
  mp_set_reg(p, 5, DSK_CMD_WRITE);
  mp_io_write(p, (1 << 3) | 4, 5); // MD120 sector register: sector 0 and the write command
  mp_set_reg(p, 6, 0x77);
  mp_io_write(p, 0x01, 6);
  p.label("park");
  p.emit(jump(SEQ_JUMP, "park"));
  return p;
}

TEST(WindowDisk, WriteBackUnderAFileSizeLimitIsReportedAndExitsWithOne) {
  TempDir d;
  ASSERT_TRUE(disk_writing_program().write_images(d.path()));
  const std::string original(DSK_IMAGE_BYTES, '\x5A');
  d.write("img/dsk_1.img", original);
  d.write("vandrel.ini", "DskWrtBk = Y\nLandscape = N\nFullGui = N\n");

  // The program inherits the limit and SIGXFSZ at its default (which kills).
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  auto old_handler = std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  VandrelRun run(d.path());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(run.wait_output("77 -1-")) << run.output();
  unsigned long win = find_window("V1.30");
  ASSERT_NE(win, 0u) << run.output();
  ASSERT_TRUE(close_window(win));
  // Not started from a terminal: where the changes went, in a dialog too.
  unsigned long dialog = find_window("Vandrel stopped");
  ASSERT_NE(dialog, 0u) << run.output();
  ASSERT_TRUE(close_window(dialog));
  EXPECT_EQ(run.wait_exit(), 1) << run.output();
  const std::string out = run.output();
  const std::string too_large = std::strerror(EFBIG);
  EXPECT_NE(out.find("-- Vandrel : Cannot write disk image img/dsk_1.img: " + too_large + " --"),
            std::string::npos) << out;
  EXPECT_NE(out.find("-- Vandrel : The sectors written since the image was loaded are lost --"),
            std::string::npos) << out;
  EXPECT_NE(out.find("-- Vandrel : Normal exit --"), std::string::npos) << out;
  EXPECT_TRUE(d.read("img/dsk_1.img") == original);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(d.file("img").c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"dsk_1.img"}) << "no temporary or partial copy left";
}

// With write-back off (the default), sectors written are not dropped without
// a question: closing the window (or going off line) asks whether to write
// them to the image, save a copy beside it or discard them, answered here by
// each button's key.
TEST(WindowDisk, UnsavedWritesAreWrittenCopiedOrDiscardedAsAnswered) {
  const std::string original(DSK_IMAGE_BYTES, '\x5A');
  const struct {
    const char *key;
    bool off_line; // asked by the online switch instead of the window's close
    bool image_changed, copy_made;
  } cases[] = {{"w", false, true, false}, {"c", false, false, true}, {"d", false, false, false},
               {"c", true, false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.off_line ? " off line" : " close"));
    TempDir d;
    ASSERT_TRUE(disk_writing_program().write_images(d.path()));
    d.write("img/dsk_1.img", original);
    d.write("vandrel.ini", "Landscape = N\nFullGui = N\n");
    VandrelRun run(d.path());
    ASSERT_TRUE(run.wait_output("77 -1-")) << run.output();
    unsigned long win = find_window("V1.30");
    ASSERT_NE(win, 0u) << run.output();
    if (c.off_line) {
      xdo("mousemove --window " + std::to_string(win) + " 650 14 click 1"); // the minimal GUI's online switch
    } else {
      ASSERT_TRUE(close_window(win));
    }
    unsigned long dialog = find_window("unsaved disk changes");
    ASSERT_NE(dialog, 0u) << run.output();
    xdo("mousemove --window " + std::to_string(dialog) + " 20 20");
    pause_ms(100);
    xdo(std::string("key ") + c.key);
    if (c.off_line) {
      ASSERT_TRUE(wait_for([&] { return find_window("unsaved disk changes", 0) == 0; }, 10000));
      ASSERT_TRUE(close_window(win)); // nothing left unsaved: no second question
    }
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    const std::string image = d.read("img/dsk_1.img");
    EXPECT_EQ(image != original, c.image_changed);
    EXPECT_EQ(image.substr(256), original.substr(256)) << "only sector 0 was written";
    EXPECT_EQ(d.exists("img/dsk_1.rescued.img"), c.copy_made);
    if (c.copy_made) {
      const std::string copy = d.read("img/dsk_1.rescued.img");
      EXPECT_EQ(copy.size(), original.size());
      EXPECT_NE(copy.substr(0, 256), original.substr(0, 256));
      EXPECT_EQ(copy.substr(256), original.substr(256));
    }
    const bool dropped = run.output().find("were not written: write-back is off") != std::string::npos;
    EXPECT_EQ(dropped, *c.key == 'd') << run.output();
  }
}

} // namespace
