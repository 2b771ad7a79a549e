// clock.cpp: the 50 Hz clock thread. It only ever sets its three flags; the
// emulation thread and the Lilith's timer acknowledge clear them, with plain
// byte stores and no lock: a set that is lost costs one tick.
#include "shell/clock.h"

#include "host/signals.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/shell_state.h"

std::thread::native_handle_type ck50_thread{};
static bool clock_started = false;

void Clock50Hz(void *) {
  keep_run_signals_off_this_thread();
  for (;;) {
    for (int tick = 1; tick <= 100; tick++) {
      host_sleep_ms(20);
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
