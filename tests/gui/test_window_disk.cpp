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

} // namespace
