// test_movie_capture.cpp: movie capture switched on from the menu of a real
// window, with the program's own emulation loop and 50 Hz clock running a parked
// microprogram: the refreshes produce li0001.bmp, li0002.bmp, ... and, without a
// vid directory, the loop runs on untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "host/fs.h"
#include "shell/settings.h"
#include "shell/clock.h"
#include "shell/host_ui.h"
#include "shell/loops.h"
#include "shell/shell_state.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

int frames_wanted = 0;
std::chrono::steady_clock::time_point give_up;
int checks = 0;

// The loop's event check, which also ends the run once enough frames were taken
// (or after a generous bound, so a broken capture cannot hang the test).
int check_then_maybe_stop() {
  int r = check_event();
  ++checks;
  if (frame >= frames_wanted || std::chrono::steady_clock::now() > give_up) SimExit = 1;
  return r;
}

void no_speed(int, int) {}

// The window's functions with the loop's event check and speed replaced.
void run_until_frames(int n) {
  frames_wanted = n;
  give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SimExit = 0;
  HostUi ui = window_host_ui();
  ui.check_event = check_then_maybe_stop;
  ui.show_speed = no_speed;
  install_host_ui(ui);
  emulation_loop();
  install_host_ui(window_host_ui());
}

void pick(const char *path) {
  const Fl_Menu_Item *it = menu->find_item(path);
  ASSERT_NE(it, nullptr) << path;
  menu->picked(it);
}

TEST(MovieCapture, MenuSwitchesCaptureOnAndTheLoopWritesNumberedFrames) {
  TempDir tmp;
  ScopedChdir cd(tmp.path());
  clear_machine();
  MicroProgram p;
  p.label("park");
  p.emit(jump(SEQ_JUMP, "park"));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  set_defaults();
  SimDspLsc = false;
  SimMakeMovie = 0;
  tmp.mkdir("vid");
  write_mem(LIL_DSP_WORD, 0x8000);

  setup_screen(SimDspLsc);
  start_clock_thread();
  pick("Display/MakeMovie");
  ASSERT_EQ(SimMakeMovie, 1);
  run_until_frames(3);
  ASSERT_GE(frame, 3) << "no refreshes reached the capture";
  for (const char *name : {"vid/li0001.bmp", "vid/li0002.bmp", "vid/li0003.bmp"}) {
    std::string f = tmp.read(name);
    ASSERT_EQ(f.size(), 81664u) << name;
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x01) << name;
  }

  // From a directory without vid/ the frames are skipped, and the run goes on.
  pick("Display/MakeMovie"); // off
  pick("Display/MakeMovie"); // on again: numbering restarts
  ASSERT_EQ(frame, 0);
  ScopedChdir elsewhere(tmp.file("vid"));
  int checks_before = checks;
  run_until_frames(3);
  EXPECT_GE(frame, 3);
  EXPECT_GT(checks, checks_before);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(".", names));
  EXPECT_EQ(names.size(), 3u) << "only the three earlier frames, nothing new";
  EXPECT_EQ(SimMakeMovie, 1);

  terminate_screen();
  SimMakeMovie = 0;
}

} // namespace
