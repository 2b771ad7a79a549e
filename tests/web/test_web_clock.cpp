// Tests of the page's 50 Hz clock (web/web_clock.cpp), fed page times as the
// animation frames would pass them: a timer request every 20 ms of page time,
// a refresh every 40 ms and a speed update every 2 s, whatever the frames'
// rate; a pause of the page starts it afresh instead of making ticks up.
#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/clock.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/shell_state.h"
#include "web/web_clock.h"

namespace {

// The flags raised by one call, then cleared as the page's loop clears them.
struct Raised {
  bool timer, logged_timer, refresh, speed;
};

Raised clock_at(double now_ms) {
  web_clock_at(now_ms);
  const Raised r{flag_is_set(Tmr_intr), flag_is_set(timer_request), flag_is_set(fl_update_disp),
                 flag_is_set(fl_update_mips)};
  for (clock_flag *f : {&Tmr_intr, &timer_request, &fl_update_disp, &fl_update_mips}) flag_clear(*f);
  return r;
}

// How many of the frames raised each flag.
struct Counts {
  int frames = 0, timer = 0, logged_timer = 0, refresh = 0, speed = 0;
};

class WebClock : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock_thread();
    run_options = RunOptions();
    timer_through_log = false;
    web_clock_restart();
    clock_at(0); // whatever an earlier test left raised
  }
  void TearDown() override {
    run_options = RunOptions();
    timer_through_log = false;
  }
  // Frames every step_ms from start_ms up to end_ms; the first one starts the clock.
  Counts frames(double start_ms, double step_ms, double end_ms) {
    Counts c;
    for (double t = start_ms; t <= end_ms; t += step_ms) {
      const Raised r = clock_at(t);
      ++c.frames;
      c.timer += r.timer;
      c.logged_timer += r.logged_timer;
      c.refresh += r.refresh;
      c.speed += r.speed;
    }
    return c;
  }
};

// Four seconds of page time are 200 ticks at any frame rate: frames shorter
// than a tick raise each flag at most once, longer ones take every tick they
// span (the flags then come with every frame).
TEST_F(WebClock, TicksFollowPageTimeAtAnyFrameRate) {
  const struct {
    double step_ms;
    int timer, refresh, speed; // frames that raised each
  } cases[] = {
      {5, 200, 100, 2},  // tick boundaries fall on frames
      {7, 200, 100, 2},  // they fall between frames: the remainder carries
      {16, 200, 100, 2}, // a 60 Hz page
      {50, 80, 80, 2},   // a slow page: two or three ticks a frame
      {160, 25, 25, 2},  // a very slow one, still under the pause limit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.step_ms);
    web_clock_restart();
    const double start = 1000 + c.step_ms; // the restart's first frame only starts the clock
    clock_at(1000);
    const Counts got = frames(start, c.step_ms, 5000 + c.step_ms - 0.5); // the last at or just past 5000
    EXPECT_EQ(got.timer, c.timer);
    EXPECT_EQ(got.refresh, c.refresh);
    EXPECT_EQ(got.speed, c.speed);
    EXPECT_EQ(got.logged_timer, 0);
  }
}

// A frame more than 200 ms after the last, or one before it, starts the clock
// afresh: it raises nothing, and the next tick is 20 ms after it.
TEST_F(WebClock, APauseStartsAfresh) {
  const struct {
    double gap_ms;
    bool ticks; // the frame after the gap raised the timer
  } cases[] = {{20, true}, {200, true}, {200.5, false}, {5000, false}, {-30, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gap_ms);
    web_clock_restart();
    clock_at(10000);
    EXPECT_EQ(clock_at(10000 + c.gap_ms).timer, c.ticks);
    const double after = 10000 + c.gap_ms;
    EXPECT_FALSE(clock_at(after + 19.5).timer);
    EXPECT_TRUE(clock_at(after + 20).timer);
  }
  // The page was hidden: the next frame only starts the clock, also in the
  // page's first 200 ms.
  clock_at(20000);
  web_clock_restart();
  EXPECT_FALSE(clock_at(20100).timer);
  EXPECT_TRUE(clock_at(20120).timer);
  web_clock_restart();
  EXPECT_FALSE(clock_at(100).timer);
  EXPECT_TRUE(clock_at(120).timer);
}

// Until the page's loop starts the clock, frames raise nothing. A process of
// its own (the death test's re-run) has a clock nobody started yet.
TEST(WebClockStart, NothingBeforeTheLoopStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (double t = 1000; t <= 1100; t += 10) web_clock_at(t);
        const bool before = flag_is_set(Tmr_intr) || flag_is_set(fl_update_disp);
        start_clock_thread();
        for (double t = 2000; t <= 2100; t += 10) web_clock_at(t);
        _exit(before ? 1 : flag_is_set(Tmr_intr) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A deterministic run takes its timer from machine time: the page's clock
// raises only the refreshes and speed updates. While the inputs are logged,
// the timer goes to the log's request, not to the Lilith's.
TEST_F(WebClock, WhereTheTimerGoes) {
  const struct {
    bool deterministic, through_log;
    int timer, logged_timer;
  } cases[] = {{false, false, 100, 0}, {false, true, 0, 100}, {true, false, 0, 0}, {true, true, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.deterministic) + std::to_string(c.through_log));
    run_options.deterministic = c.deterministic;
    timer_through_log = c.through_log;
    web_clock_restart();
    clock_at(0.5);
    const Counts got = frames(10.5, 10, 2000.5);
    EXPECT_EQ(got.timer, c.timer);
    EXPECT_EQ(got.logged_timer, c.logged_timer);
    EXPECT_EQ(got.refresh, 50);
  }
}

} // namespace
