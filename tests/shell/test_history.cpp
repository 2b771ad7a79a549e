// test_history.cpp: going back in time in the test process. With every engine,
// at random steps of the Mcode interpreter's run (its timer requests taken
// from the clock's flag, keys and deposits among them) and of a program that
// keeps writing cartridge sectors, going back k steps and running k steps
// again gives every saved row and the cartridge back bit for bit, also across
// checkpoints; an input after going back drops the later timeline; the ST419's
// sectors come back in its file; the budget drops the oldest checkpoints.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "engine/workloads.h"
#include "gui/lilith_programs.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_proc.h"
#include "shell/history.h"
#include "shell/history_hooks.h"
#include "shell/idle.h"
#include "shell/input_log.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "support/scratch.h"

namespace {

// Every saved row and the cartridge as it is in memory.
std::string whole_machine() {
  std::string s;
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k)
      if (machine_state[d]->rows[k].flags & STATE_SAVE) state_append(machine_state[d]->rows[k], s);
  s.append(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES);
  return s;
}

// Writes a sector of the cartridge again and again: 16 words of a count that
// goes on from one write to the next, to sector 3, then the same to sector 9.
// With reads, each round first reads sector 9 and adds its first word to the
// count: what the machine wrote there before, or what the image held.
MicroProgram sector_writer(bool reads = false) {
  MicroProgram p;
  p.org(0);
  mp_set_reg(p, 6, 0);
  p.label("top");
  if (reads) {
    mp_set_reg(p, 7, DSK_CMD_RESET_POINTERS);
    mp_io_write(p, 0x08 | 1, 7);
    mp_set_reg(p, 7, DSK_CMD_READ | 9);
    mp_io_write(p, 0x08 | 4, 7);
    mp_io_read(p, 0x08, 8);
    p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 8, 6));
  }
  for (unsigned s : {3u, 9u}) {
    mp_set_reg(p, 7, DSK_CMD_RESET_POINTERS);
    mp_io_write(p, 0x08 | 1, 7);
    for (int i = 0; i < 16; ++i) {
      p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 6).carry(CARRY_ONE));
      mp_io_write(p, 0x08, 6);
    }
    mp_set_reg(p, 7, DSK_CMD_WRITE | s);
    mp_io_write(p, 0x08 | 4, 7);
  }
  p.emit(jump(SEQ_JUMP, "top"));
  return p;
}

class History : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedChdir cd{dir.path()};
  RunOptions saved_options = run_options;
  std::mt19937_64 rng{37};
  uint64_t s0 = 0; // the step the history starts at
  void SetUp() override {
    run_options = RunOptions();
    run_options.deterministic = true;
  }
  void TearDown() override {
    std::string why;
    history_enable(false, why);
    history_set_budget(HISTORY_DEFAULT_BUDGET);
    dsk_unload_image();
    run_options = saved_options;
    set_run_engine(native_available() ? RunEngine::NATIVE : RunEngine::BLOCKS);
  }
  // A fresh machine running program (with memory from fill), the cartridge an
  // image of a pattern, the history on from here.
  void start(const MicroProgram &program, void (*fill)() = nullptr) {
    ASSERT_TRUE(program.load());
    io_power_on();
    clear_machine();
    ASSERT_TRUE(program.load());
    reset_cpu(true);
    if (fill) fill();
    std::string image(DSK_IMAGE_BYTES, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + (i >> 9));
    dir.write("cartridge.img", image);
    DskLoad load;
    std::string why_not;
    ASSERT_TRUE(dsk_read_image(dir.file("cartridge.img").c_str(), load, why_not)) << why_not;
    dsk_install_image(load);
    std::string why;
    ASSERT_TRUE(history_enable(true, why)) << why;
    s0 = total_steps();
  }
  // Goes back k steps, checks the step, runs k steps and expects the machine
  // as it was. Returns the checkpoints the history held before and after
  // going back (fewer after: k went back across a checkpoint).
  std::pair<size_t, size_t> back_and_again(uint64_t k) {
    const uint64_t now = total_steps();
    const std::string before = whole_machine();
    std::string why, notes;
    const size_t held = history_span().checkpoints;
    EXPECT_TRUE(history_go_to(now - k, why, notes)) << why;
    EXPECT_EQ(total_steps(), now - k);
    const size_t after = history_span().checkpoints;
    EXPECT_EQ(run_machine(k), k);
    EXPECT_TRUE(whole_machine() == before) << "back " << k << " from step " << now;
    return {held, after};
  }
};

struct EngineCase {
  RunEngine engine;
  const char *name;
};

class HistoryEngines : public History, public ::testing::WithParamInterface<EngineCase> {};

// The interpreter with the clock's timer requests (taken between slices and
// logged), keys and deposits at random steps: back k and k again, for small k,
// k within a checkpoint's interval and k across several.
TEST_P(HistoryEngines, BackThenTheSameStepsAgainGivesTheMachineBack) {
  if (GetParam().engine == RunEngine::NATIVE && !native_available()) GTEST_SKIP() << "no native tier";
  ASSERT_TRUE(set_run_engine(GetParam().engine));
  const Workload w = interpreter();
  run_options.deterministic = false; // the timer from timer_request, as the window's clock raises it
  start(w.program, w.fill_memory);
  for (int round = 0; round < 6; ++round) {
    for (int j = 0; j < 4; ++j) {
      run_machine(rng() % 300000 + 1);
      switch (rng() % 3) {
      case 0: flag_set(timer_request); break;
      case 1: key_typed(static_cast<uint16_t>(0x41 + j)); break;
      default:
        if (input_passes(INPUT_DEP, 0x6000 + j, round, 0, nullptr, "memory")) write_mem(0x6000 + j, round);
      }
    }
    run_machine(rng() % (3 * HISTORY_INTERVAL));
    const uint64_t ks[] = {1, rng() % 5000 + 2, rng() % HISTORY_INTERVAL + 1, HISTORY_INTERVAL + rng() % 100000};
    for (uint64_t k : ks)
      if (k <= total_steps() - history_span().first_step) back_and_again(k);
  }
  EXPECT_GE(history_span().checkpoints, 4u);
  EXPECT_GT(history_span().inputs, 10u);
  // Back to just after the oldest checkpoint: across all the others.
  const std::pair<size_t, size_t> held = back_and_again(total_steps() - history_span().first_step - 1);
  EXPECT_EQ(held.second, 1u);
  EXPECT_GE(held.first, 4u);
}

// The cartridge: sectors overwritten after a checkpoint come back with it.
TEST_P(HistoryEngines, TheCartridgesSectorsComeBack) {
  if (GetParam().engine == RunEngine::NATIVE && !native_available()) GTEST_SKIP() << "no native tier";
  ASSERT_TRUE(set_run_engine(GetParam().engine));
  start(sector_writer());
  const std::string at_start = whole_machine();
  run_machine(HISTORY_INTERVAL / 2);
  back_and_again(1000);
  run_machine(2 * HISTORY_INTERVAL + 12345);
  back_and_again(HISTORY_INTERVAL + 999);
  EXPECT_GT(history_span().sectors, 2u);
  std::string why, notes;
  ASSERT_TRUE(history_go_to(s0, why, notes)) << why;
  EXPECT_TRUE(whole_machine() == at_start);
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryEngines,
                         ::testing::Values(EngineCase{RunEngine::NATIVE, "native"},
                                           EngineCase{RunEngine::BLOCKS, "blocks"},
                                           EngineCase{RunEngine::STEP, "step"}),
                         [](const ::testing::TestParamInfo<EngineCase> &i) { return std::string(i.param.name); });

// An input after going back starts a new timeline: the deposit logged later
// is not made when the run passes its step again, and the history ends here.
TEST_F(History, AnInputAfterGoingBackDropsTheLaterTimeline) {
  const Workload w = interpreter();
  start(w.program, w.fill_memory);
  run_machine(500000);
  ASSERT_TRUE(input_passes(INPUT_DEP, 0x7000, 0x1234, 0, nullptr, "memory"));
  write_mem(0x7000, 0x1234);
  run_machine(500000);
  std::string why, notes;
  ASSERT_TRUE(history_go_to(s0 + 400000, why, notes)) << why;
  EXPECT_EQ(read_mem(0x7000), 0u);
  // Without a new input the run forward makes the deposit again.
  run_machine(200000);
  EXPECT_EQ(read_mem(0x7000), 0x1234u);
  ASSERT_TRUE(history_go_to(s0 + 400000, why, notes)) << why;
  testing::internal::CaptureStdout();
  key_typed(0x20);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "-- Vandrel : A new timeline from step " + std::to_string(s0 + 400000) +
                      ": the 600000 later steps of the history are dropped --\n");
  EXPECT_EQ(history_span().last_step, s0 + 400000);
  run_machine(200000);
  EXPECT_EQ(read_mem(0x7000), 0u);
  // Going forward past now is no going back.
  EXPECT_FALSE(history_go_to(s0 + 700000, why, notes));
}

// The window's clock keeps ticking while the console has the machine: its
// request is raised before every slice here.
uint32_t (*plain_before_slice)(uint64_t, uint32_t) = nullptr;
uint32_t ticking_before_slice(uint64_t steps, uint32_t n) {
  flag_set(timer_request);
  return plain_before_slice(steps, n);
}

// An idle machine on the host's clock waits for its next event; the passes
// that fit in the time waited count as run (a stop at the console may come
// right after them). They belong to the timeline: going back into them, the
// history still reaches to their end, and going back before them and forward
// again, the clock's requests meanwhile are not taken.
TEST_F(History, ThePassesOfAWaitBelongToTheTimeline) {
  const bool idle_was = SimIdle;
  SimIdle = true;
  MicroProgram park;
  park.org(0);
  park.label("park");
  park.emit(jump(SEQ_JUMP, "park"));
  run_options.deterministic = false;
  start(park);
  idle_wake();
  run_machine(HISTORY_INTERVAL + 5000);
  auto wait = [] {
    bool idle = false;
    idle_wake();
    for (int i = 0; i < 100 && !idle; ++i) run_machine(1u << 20, nullptr, &idle);
    ASSERT_TRUE(idle);
    ASSERT_GT(run_idle_for(0.01), 60000u); // 10 ms waited: the passes in 66,666 steps
  };
  wait();
  uint64_t now = total_steps();
  std::string why, notes;
  ASSERT_TRUE(history_go_to(now - 100, why, notes)) << why;
  EXPECT_EQ(history_span().last_step, now);
  EXPECT_EQ(run_machine(100), 100u);
  wait();
  now = total_steps();
  plain_before_slice = history_before_slice;
  history_before_slice = ticking_before_slice;
  back_and_again(now - s0 - 10);
  history_before_slice = plain_before_slice;
  flag_clear(timer_request);
  SimIdle = idle_was;
}

// The ST419 writes through to its file: going back puts the sectors the file
// held back into it, and its length.
TEST_F(History, TheSt419FileGetsItsSectorsBack) {
  const Workload w = interpreter();
  start(w.program, w.fill_memory);
  std::string image(300 * MFM_SECTOR_BYTES, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i / 3);
  dir.write("img/ST419.mfm", image);
  mfm_io_wr(7, 0x10); // restore: the file opens
  ASSERT_NE(mfm_image, nullptr);
  auto write_sector = [](int sec, int value, int cylinder = 1) {
    mfm_io_wr(5, 0);
    mfm_io_wr(4, cylinder);
    mfm_io_wr(6, 0x20);
    mfm_io_wr(3, sec);
    mfm_io_wr(2, 1);
    mfm_io_wr(7, 0x30);
    for (int j = 0; j < MFM_SECTOR_BYTES; ++j) mfm_io_wr(0, value);
  };
  run_machine(1000);
  write_sector(4, 0xEE);
  run_machine(HISTORY_INTERVAL + 5000);
  write_sector(4, 0xDD);
  write_sector(5, 0xCC);
  ASSERT_NE(dir.read("img/ST419.mfm"), image);
  std::string why, notes;
  ASSERT_TRUE(history_go_to(s0 + HISTORY_INTERVAL + 2000, why, notes)) << why;
  std::string middle = image; // sector 4 of cylinder 1 (6 heads of 32 sectors) is 196
  std::memset(&middle[196 * MFM_SECTOR_BYTES], 0xEE, MFM_SECTOR_BYTES);
  EXPECT_TRUE(dir.read("img/ST419.mfm") == middle);
  ASSERT_TRUE(history_go_to(s0, why, notes)) << why;
  EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
  // A sector past the file's end (400: cylinder 2, sector 16) makes it
  // longer; going back cuts it again.
  run_machine(1000);
  write_sector(16, 0xBB, 2);
  ASSERT_EQ(dir.read("img/ST419.mfm").size(), 401u * MFM_SECTOR_BYTES);
  ASSERT_TRUE(history_go_to(s0 + 500, why, notes)) << why;
  EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
  close_mfm_image();
}

// The cartridge's image changes are inputs: the drive off line and the image
// closed (written back), another image loaded by the machine's next disk
// command, the first image attached again between slices, a new window (its
// warm reset, the images closed). Going back across them brings each image
// back as the machine saw it at that step, with the drive's state of then;
// the run forward gives the machine of now again, and neither going back nor
// running forward writes an image file.
class HistoryImages : public History {
 protected:
  bool write_back = SimDskWrtBk;
  char dir_was[sizeof SimDir], name_was[sizeof SimDskImg];
  void SetUp() override {
    History::SetUp();
    SimDskWrtBk = true;
    std::memcpy(dir_was, SimDir, sizeof SimDir);
    std::memcpy(name_was, SimDskImg, sizeof SimDskImg);
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.path().c_str());
    std::snprintf(SimDskImg, sizeof SimDskImg, "cartridge.img");
    std::string other(DSK_IMAGE_BYTES, '\0');
    for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(i * 13 + 5);
    dir.write("other.img", other);
  }
  void TearDown() override {
    History::TearDown();
    SimDskOn = true;
    SimDskWrtBk = write_back;
    std::memcpy(SimDir, dir_was, sizeof SimDir);
    std::memcpy(SimDskImg, name_was, sizeof SimDskImg);
  }
  std::string files() const { return dir.read("cartridge.img") + dir.read("other.img"); }
  // The machine at a step, the drive's state then, the sum of the file its
  // image was loaded from (as a state file names it) and whether the ST419's
  // file is open (the next input comes later: going back to a step takes the
  // inputs logged at it).
  struct Seen {
    uint64_t step;
    std::string machine;
    bool online;
    uint64_t loaded_sum;
    bool st419_open;
  };
  std::vector<Seen> seen;
  void look() {
    seen.push_back({total_steps(), whole_machine(), SimDskOn, SimDskRead ? dsk_loaded_sum : 0, sim_mfm_open});
    run_machine(100);
  }
  void swap_to(const char *name) { // as the window's image choice, then its Online
    ASSERT_TRUE(input_passes(INPUT_DISK, 0, 0, 0, nullptr, name));
    DiskOn(false);
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", name);
  }
  void run_changes() {
    start(sector_writer(true));
    dir.write("img/ST419.mfm", std::string(40 * MFM_SECTOR_BYTES, '\0'));
    mfm_io_wr(7, 0x10); // restore: the ST419's file opens
    run_machine(HISTORY_INTERVAL + 3100); // then the drive goes off line before a round writes sector 9
    look();
    swap_to("other.img"); // cartridge.img written back
    look(); // the drive off line (the writer's next command loads other.img all the same)
    run_machine(1000);
    look();
    ASSERT_TRUE(input_passes(INPUT_DISK, 1));
    DiskOn(true);
    run_machine(HISTORY_INTERVAL + 7000);
    look();
    // As the console's attach: closed, and the other loaded at once.
    ASSERT_TRUE(close_dsk_image());
    std::snprintf(SimDskImg, sizeof SimDskImg, "cartridge.img");
    open_dsk_image();
    run_machine(5000);
    look();
    // A new window of the same format: the disks closed, a warm reset.
    ASSERT_TRUE(input_passes(INPUT_DISPLAY, SimDspLsc, 1));
    ASSERT_TRUE(close_dsk_image());
    close_mfm_image();
    history_new_window();
    reset_cpu(false);
    run_machine(HISTORY_INTERVAL / 2);
    look();
  }
};

TEST_F(HistoryImages, BackAcrossImageAndDriveChangesAndForwardAgain) {
  run_changes();
  const uint64_t now = total_steps();
  const std::string machine = whole_machine(), on_host = files();
  ASSERT_NE(on_host.substr(0, DSK_IMAGE_BYTES), std::string(DSK_IMAGE_BYTES, '\0'));
  std::string why, notes;
  for (size_t n = seen.size(); n-- > 0;) {
    ASSERT_TRUE(history_go_to(seen[n].step, why, notes)) << why;
    EXPECT_TRUE(whole_machine() == seen[n].machine) << "at the look " << n;
    EXPECT_EQ(SimDskOn, seen[n].online) << "at the look " << n;
    EXPECT_EQ(SimDskRead ? dsk_loaded_sum : 0, seen[n].loaded_sum) << "at the look " << n;
    EXPECT_EQ(sim_mfm_open, seen[n].st419_open) << "at the look " << n;
  }
  ASSERT_TRUE(history_go_to(s0 + 10, why, notes)) << why;
  EXPECT_EQ(run_machine(now - total_steps()), now - s0 - 10);
  EXPECT_TRUE(whole_machine() == machine);
  EXPECT_TRUE(files() == on_host);
  EXPECT_STREQ(dsk_image_path(), dir.file("cartridge.img").c_str());
  close_mfm_image();
}

// Another program changes the image file this run closed: going back across
// that close cannot bring the image back exactly, so the history stops after
// it and says so; the machine and the file stay as they are.
TEST_F(HistoryImages, AnImageChangedOnTheHostStopsTheHistoryAfterItsClose) {
  start(sector_writer());
  run_machine(HISTORY_INTERVAL + 3000);
  swap_to("other.img");
  const uint64_t closed = total_steps();
  ASSERT_TRUE(input_passes(INPUT_DISK, 1));
  DiskOn(true);
  run_machine(2 * HISTORY_INTERVAL + 5000);
  const std::string changed(DSK_IMAGE_BYTES, 'x');
  dir.write("cartridge.img", changed);
  const uint64_t now = total_steps();
  const std::string machine = whole_machine();
  std::string why, notes;
  EXPECT_FALSE(history_go_to(closed - 10, why, notes));
  EXPECT_EQ(why.find("the cartridge image " + dir.file("cartridge.img") +
                     " has changed on the host since this run closed it at step " + std::to_string(closed) +
                     "; the history now reaches back to step "),
            0u)
      << why;
  EXPECT_GT(history_span().first_step, closed);
  EXPECT_EQ(total_steps(), now);
  EXPECT_TRUE(whole_machine() == machine);
  EXPECT_TRUE(dir.read("cartridge.img") == changed);
  // What is left goes back and forth exactly.
  back_and_again(now - history_span().first_step);
}

// The other display format cannot come back in the window: the history
// starts afresh there, and says so.
TEST_F(HistoryImages, AnotherDisplayFormatStartsTheHistoryAfresh) {
  start(sector_writer());
  run_machine(HISTORY_INTERVAL + 3000);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(input_passes(INPUT_DISPLAY, !SimDspLsc, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "-- Vandrel : The history starts afresh at step " + std::to_string(total_steps()) +
                ": the display format changes --\n");
  EXPECT_EQ(history_span().checkpoints, 0u);
}

// A budget smaller than what is kept drops the oldest checkpoints first; the
// steps still reached go back exactly.
TEST_F(History, TheBudgetDropsTheOldestCheckpoints) {
  const Workload w = interpreter();
  start(w.program, w.fill_memory);
  // More than two keys' worth (a fast host spaces them wider).
  for (int i = 0; i < 800 && history_span().checkpoints < 70; ++i) run_machine(HISTORY_INTERVAL);
  const HistorySpan all = history_span();
  EXPECT_EQ(all.first_step, s0);
  history_set_budget(all.bytes / 2);
  const HistorySpan half = history_span();
  EXPECT_GT(half.first_step, s0);
  EXPECT_LE(half.bytes, all.bytes / 2);
  EXPECT_LT(half.checkpoints, all.checkpoints);
  std::string why, notes;
  EXPECT_FALSE(history_go_to(half.first_step - 1, why, notes));
  EXPECT_EQ(why, "the history reaches back to step " + std::to_string(half.first_step) + " only");
  back_and_again(total_steps() - half.first_step);
}

} // namespace
