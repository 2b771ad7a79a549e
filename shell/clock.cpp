// clock.cpp: the 50 Hz clock thread. It only ever sets its three flags; the
// emulation thread and the Lilith's timer acknowledge clear them, with plain
// byte stores and no lock: a set that is lost costs one tick.
#include "shell/clock.h"

#include <atomic>
#include <chrono>

#include "host/signals.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/shell_state.h"

std::thread::native_handle_type ck50_thread{};
static bool clock_started = false;

namespace {
using steady = std::chrono::steady_clock;
// The time of the next tick, in steady-clock ticks since its epoch.
std::atomic<steady::rep> next_tick{0};
constexpr std::chrono::milliseconds TICK{20};
} // namespace

double seconds_to_next_tick() {
  const steady::time_point due{steady::duration(next_tick.load(std::memory_order_relaxed))};
  const double s = std::chrono::duration<double>(due - steady::now()).count();
  return s < 0 ? 0 : s > 0.02 ? 0.02 : s;
}

void Clock50Hz(void *) {
  keep_run_signals_off_this_thread();
  // Ticks on a fixed schedule (a late one does not move the later ones), so
  // that an idle machine's wait knows when the next one comes.
  steady::time_point due = steady::now();
  for (;;) {
    for (int tick = 1; tick <= 100; tick++) {
      due += TICK;
      const steady::time_point now = steady::now();
      if (due < now - 5 * TICK) due = now + TICK; // the host stood still: start afresh
      next_tick.store(due.time_since_epoch().count(), std::memory_order_relaxed);
      std::this_thread::sleep_until(due);
      // A deterministic run takes its timer from the step count instead;
      // run_options is set before this thread starts and never changes.
      // While the inputs are logged the run takes the request between slices.
      if (!run_options.deterministic) flag_set(timer_through_log ? timer_request : Tmr_intr);
      if ((tick & 1) == 0) flag_set(fl_update_disp);
    }
    flag_set(fl_update_mips);
  }
}

void start_clock_thread() {
  if (clock_started) return;
  clock_started = true;
  std::thread t(Clock50Hz, nullptr);
  ck50_thread = t.native_handle();
  // The clock runs for the life of the process and is never joined.
  t.detach();
}
