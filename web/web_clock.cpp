// web_clock.cpp: the 50 Hz clock of the page, in place of the clock thread (a
// page has no threads). The page's animation frames pass its clock in; from
// it come the timer request every 20 ms, a display refresh every 40 ms and a
// speed update every 2 s, as the thread would raise them. A pause (a hidden
// tab, a slow frame) is skipped, not made up.
#include "shell/clock.h"
#include "web/web_clock.h"

#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/shell_state.h"

std::thread::native_handle_type ck50_thread{};

namespace {
bool started = false;
double last_ms = 0; // page time of the last tick
int tick = 0;       // 20 ms ticks, 1 to 100
} // namespace

// The page's loop starts the clock; nothing runs between frames.
void start_clock_thread() { started = true; }

// No sleeping on a page: the frames pace the machine.
void host_sleep_ms(int) {}

void web_clock_at(double now_ms) {
  if (!started) return;
  if (last_ms == 0 || now_ms - last_ms > 200 || now_ms < last_ms) {
    last_ms = now_ms;
    return;
  }
  while (now_ms - last_ms >= 20) {
    last_ms += 20;
    // While the inputs are logged the run takes the request between slices.
    if (!run_options.deterministic) flag_set(timer_through_log ? timer_request : Tmr_intr);
    if (++tick % 2 == 0) flag_set(fl_update_disp);
    if (tick == 100) {
      tick = 0;
      flag_set(fl_update_mips);
    }
  }
}

void web_clock_restart() { last_ms = 0; }

// The page waits for its next frame, not for a tick.
double seconds_to_next_tick() { return 0.02; }
