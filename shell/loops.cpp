// loops.cpp: the window loop, which builds a window for each pass and closes
// the disk images after it, the emulation loop inside it, and the shutdown at
// the end. The Lilith's time comes from the timer request: the clock thread's,
// or in a deterministic run every 133,333 steps. The emulation sleeps only with
// the "RealSpeed" setting, between slices.
#include "shell/loops.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "shell/clock.h"
#include "shell/history_hooks.h"
#include "shell/host_ui.h"
#include "shell/idle.h"
#include "shell/input_log.h"
#include "shell/run_control.h"
#include "shell/run_settings.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/startup.h"

RunOptions run_options;
RunChecks run_checks = {false, nullptr, nullptr, false};

namespace {

uint64_t steps_total = 0;
uint64_t mcodes_before = 0; // Mcodes counted before the last speed update
uint32_t det_countdown = DET_TIMER_STEPS;

const StateRow run_rows[] = {
    STATE_ROW(steps_total, STATE_SAVE | STATE_SHOW, "micro steps since start-up"),
    STATE_ROW(mcodes_before, STATE_SAVE | STATE_SHOW, "Mcodes before the last speed update"),
    STATE_RANGE(det_countdown, STATE_SAVE | STATE_SHOW, 1, DET_TIMER_STEPS, "steps to the next timer request of a deterministic run"),
    STATE_ROW(uc_cnt, STATE_SAVE | STATE_SHOW, "micro steps since the last speed update"),
};

// Holding the machine at its own speed: the steps since base should have taken
// steps x 150 ns. The loop sleeps when it is more than a millisecond ahead and
// starts afresh when it has fallen far behind (a dialog, the console, a slow host).
struct Pacer {
  using clock = std::chrono::steady_clock;
  bool running = false;
  clock::time_point base;
  uint64_t base_steps = 0;
  void restart() { running = false; }
  // The run has come to total steps.
  void at(uint64_t total) {
    const clock::time_point now = clock::now();
    // The history's rewind moves the step count back.
    if (!running || total < base_steps) {
      running = true;
      base = now;
      base_steps = total;
      return;
    }
    const double ns = static_cast<double>(total - base_steps) * MICRO_STEP_NS;
    const auto due = base + std::chrono::nanoseconds(static_cast<int64_t>(ns));
    if (now > due + std::chrono::milliseconds(100)) {
      running = false;
    } else if (due > now + std::chrono::milliseconds(1)) {
      std::this_thread::sleep_until(due);
    }
  }
} pacer;

// Adds steps run or skipped to the counts, with the deterministic timer's tick.
void count_steps(uint64_t steps) {
  steps_total += steps;
  if (run_options.deterministic) {
    det_countdown -= static_cast<uint32_t>(steps);
    if (det_countdown == 0) {
      flag_set(Tmr_intr);
      det_countdown = DET_TIMER_STEPS;
    }
  }
}

// The machine's next event comes at a step count (the deterministic timer, a
// replay's inputs): an idle machine is taken there at once. On the host's
// clock it waits for the event instead.
bool on_machine_time() { return run_options.deterministic || inputs_replayed || history_replays; }

bool idle_waiting = false; // the last slice ended in an idle pass, on the host's clock
bool pass_skipped = false; // the last slice ended in an idle pass, on machine time
IdlePass idle_pass;        // that pass
uint64_t idle_room = 0;    // steps from its end to the step limit (or the caller's end)
// Of uc_cnt and mc_cnt, the steps and Mcodes of passes skipped.
uint32_t skipped_steps = 0, skipped_mcodes = 0;

// Skips as many whole passes of pass as fit in room steps and returns their
// steps; the state after them is the state now, so only the counts move. They
// move as running the passes would move them (the speed counters wrap as they
// would); the speed fields leave the skipped ones out.
uint64_t skip_passes(const IdlePass &pass, uint64_t room) {
  const uint64_t passes = room / pass.steps;
  const uint64_t skipped = passes * pass.steps;
  const uint32_t mcodes = static_cast<uint32_t>(passes * pass.mcodes);
  mc_cnt += mcodes;
  uc_cnt += static_cast<uint32_t>(skipped);
  skipped_mcodes += mcodes;
  skipped_steps += static_cast<uint32_t>(skipped);
  idle_stats.passes_skipped += passes;
  idle_stats.steps_skipped += skipped;
  idle_stats.mcodes_skipped += passes * pass.mcodes;
  return skipped;
}

// One slice, fast or checked, with its counts. n is at most 2048; the slice
// ends early at the deterministic timer tick, at the step limit and at a
// replay's next input. stopped tells that a check stopped the machine. A slice
// that ends in an idle pass on machine time adds as many whole passes as fit
// before the next event (and within room steps in all); on the host's clock it
// leaves the pass to the caller's wait (idle_waiting).
uint64_t run_slice(uint32_t n, uint64_t room, bool look, bool &stopped) {
  stopped = false;
  idle_waiting = pass_skipped = false;
  uint64_t limit = UINT64_MAX; // steps to the next event on machine time
  // A recording or a replay: inputs reach the machine between slices only.
  if (slice_inputs) {
    limit = slice_inputs(steps_total, UINT32_MAX);
    if (SimExit) return 0; // a replayed new window
  }
  if (history_before_slice) {
    const uint64_t h = history_before_slice(steps_total, UINT32_MAX);
    if (limit > h) limit = h;
  }
  if (run_options.deterministic && limit > det_countdown) limit = det_countdown;
  if (run_options.limited) {
    const uint64_t left = run_options.step_limit > steps_total ? run_options.step_limit - steps_total : 0;
    if (limit > left) limit = left;
  }
  const uint64_t event = limit; // a wait on the host's clock may go on to here
  if (limit > room) limit = room;
  if (n > limit) n = static_cast<uint32_t>(limit);
  if (n == 0) return 0;
  uint32_t ran = n;
  IdlePass pass;
  const bool checked = run_checks.on && run_checks.run;
  if (look && SimIdle && (!checked || run_checks.idle) && limit >= IDLE_LOOK_STEPS / 2 && idle_look_due()) {
    // (Close before an event a look would find little to skip.)
    // On machine time a look gets room for a pass and its run-in even where
    // the slice is short (the window keeps its rhythm of 2,048 steps).
    if (n < IDLE_LOOK_STEPS && on_machine_time())
      n = static_cast<uint32_t>(limit < IDLE_LOOK_STEPS ? limit : IDLE_LOOK_STEPS);
    ran = idle_run(n, pass, checked ? run_checks.run : nullptr, stopped);
  } else if (checked) {
    ran = static_cast<uint32_t>(run_checks.run(n, stopped));
  } else {
    micro_run(n);
  }
  uint64_t skipped = 0;
  if (pass.steps && on_machine_time()) {
    skipped = skip_passes(pass, limit - ran);
    idle_wake(); // the event comes next: its handler runs, then the machine settles again
  } else if (pass.steps) {
    idle_waiting = true;
    idle_pass = pass;
    idle_room = event - ran;
  }
  pass_skipped = pass.steps != 0 && !idle_waiting;
  uc_cnt += ran;
  count_steps(ran + skipped);
  if (history_after_slice) history_after_slice(steps_total);
  return ran + skipped;
}

void end_run() {
  SimExit = 1;
  SimDspModeSwitch = 0;
}

void print_summary() {
  std::printf("-- Vandrel : Stopped after %" PRIu64 " micro steps (%.6f s of machine time), %" PRIu64
              " Mcodes --\n",
              steps_total, static_cast<double>(steps_total) * MICRO_STEP_NS * 1e-9, total_mcodes());
  std::fflush(stdout);
}

// While the window's pause is on: no micro step, but the window is served (its
// events, the display's repaints) until the pause ends or something else asks
// for the machine (the console, an exit). The step count is the same after.
void hold_while_paused() {
  if (!machine_paused()) return;
  std::printf("-- Vandrel : Paused after %" PRIu64 " micro steps --\n", steps_total);
  std::fflush(stdout);
  host_ui.show_stopped("paused");
  while (machine_paused() && !SimExit && !exit_requested() && !stop_requested()) {
    if (flag_is_set(fl_update_disp)) {
      flag_clear(fl_update_disp);
      host_ui.update_disp();
    }
    if (!host_ui.check_event()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!machine_paused()) {
    std::printf("-- Vandrel : Running again after %" PRIu64 " micro steps --\n", steps_total);
    std::fflush(stdout);
  }
  host_ui.show_stopped(nullptr);
  pacer.restart();
}

// Requests from outside, the step limit and a stop at the console; true when
// the run goes on.
bool serve_requests() {
  hold_while_paused();
  if (exit_requested()) {
    // Not cleared: a second signal during the shutdown ends the process.
    end_run();
    return false;
  }
  if (step_limit_reached()) {
    print_summary();
    end_run();
    return false;
  }
  if (run_options.stop_at_start) {
    run_options.stop_at_start = false;
    if (run_checks.stopped) run_checks.stopped("Stopped at the start");
    pacer.restart();
    return !SimExit;
  }
  if (stop_requested()) {
    clear_stop_request();
    if (run_checks.stopped) run_checks.stopped("Stopped (Ctrl-C or the menu)");
    pacer.restart();
    return !SimExit;
  }
  return true;
}

} // namespace

const StateDevice run_state = STATE_DEVICE("run", run_rows);

uint64_t total_steps() { return steps_total; }
void restart_speed_count() {
  uc_cnt = 0;
  mcodes_before += mc_cnt;
  mc_cnt = 0;
  // The skipped passes were part of the counts just dropped.
  skipped_steps = skipped_mcodes = 0;
}
uint64_t total_mcodes() { return mcodes_before + mc_cnt; }
bool step_limit_reached() { return run_options.limited && steps_total >= run_options.step_limit; }

uint64_t run_idle_for(double seconds) {
  if (!idle_waiting) return 0;
  idle_waiting = false;
  ++idle_stats.waits;
  idle_stats.host_idle_s += seconds;
  const double steps = seconds * 1e9 / MICRO_STEP_NS;
  const uint64_t skipped =
      skip_passes(idle_pass, steps < static_cast<double>(idle_room) ? static_cast<uint64_t>(steps) : idle_room);
  count_steps(skipped);
  idle_wake();
  return skipped;
}

uint64_t steps_run() { return steps_total - idle_stats.steps_skipped; }
uint64_t mcodes_run() { return total_mcodes() - idle_stats.mcodes_skipped; }

uint64_t run_machine(uint64_t n, bool *stopped_by_check, bool *idle) {
  uint64_t done = 0;
  bool stopped = false, look = true;
  if (idle) *idle = false;
  while (done < n) {
    const uint64_t want = n - done > 0x800 ? 0x800 : n - done;
    const uint64_t ran = run_slice(static_cast<uint32_t>(want), n - done, look, stopped);
    done += ran;
    if (stopped || ran == 0 || step_limit_reached()) break;
    if (idle_waiting || pass_skipped) {
      if (idle) {
        *idle = true;
        break;
      }
      // On the host's clock nobody waits here: the rest of the steps run,
      // without looking again.
      if (idle_waiting) look = false;
    }
  }
  if (stopped_by_check) *stopped_by_check = stopped;
  return done;
}

namespace {

// The speed fields: the rates of the steps run since the last update (skipped
// passes not counted), and how much of the time the machine idled.
void serve_speed() {
  if (!flag_is_set(fl_update_mips)) return;
  flag_clear(fl_update_mips);
  host_ui.show_speed(static_cast<int>((uc_cnt - skipped_steps) >> 1), static_cast<int>((mc_cnt - skipped_mcodes) >> 1));
  skipped_steps = skipped_mcodes = 0;
  const auto now = std::chrono::steady_clock::now();
  static auto last = now;
  static double idle_at_last = 0;
  const double span = std::chrono::duration<double>(now - last).count();
  if (span > 0) {
    const double share = (idle_stats.host_idle_s - idle_at_last) / span;
    host_ui.show_idle(static_cast<int>(share * 100 + 0.5));
  }
  last = now;
  idle_at_last = idle_stats.host_idle_s;
  if (!history_speed_restart || history_speed_restart()) restart_speed_count();
}

void serve_refresh() {
  if (!flag_is_set(fl_update_disp)) return;
  flag_clear(fl_update_disp);
  host_ui.update_disp();
  if (SimMakeMovie) host_ui.wr_bmp();
}

// The machine repeats one pass until an input changes it: no step runs until
// the clock's next tick, an input, a request or the end of the window. The
// window is served meanwhile (its events wake the wait at once). The machine's
// time goes on meanwhile at its own speed: the passes that fit in the time
// waited (and before the step limit) are added, as on machine time, so that a
// waiting machine's steps keep pace with its timer.
void wait_for_event() {
  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  const double room_s = static_cast<double>(idle_room) * MICRO_STEP_NS * 1e-9;
  const uint32_t inputs = inputs_seen;
  // A request already raised (masked) cannot be what wakes the machine: then
  // the wait ends at the next tick all the same.
  const bool timer_was = flag_is_set(Tmr_intr) || flag_is_set(timer_request);
  for (;;) {
    serve_refresh();
    serve_speed();
    const double waited = std::chrono::duration<double>(clock::now() - start).count();
    if (waited >= room_s) break; // the step limit
    const double next = seconds_to_next_tick();
    if (!host_ui.wait_event(next < room_s - waited ? next : room_s - waited) || !host_ui.check_event()) break;
    if (SimExit || inputs_seen != inputs || exit_requested() || stop_requested() || machine_paused()) break;
    if (timer_was || flag_is_set(Tmr_intr) || flag_is_set(timer_request)) break;
  }
  run_idle_for(std::chrono::duration<double>(clock::now() - start).count());
  pacer.restart();
}

} // namespace

// The steps run in slices up to the next multiple of 2048 (counted from the
// last speed update), and within a slice only the micro steps run: a refresh
// request raised meanwhile is served at the slice's end, which paints at the
// same event check as serving it at once would (update_disp only marks the
// display damaged), and SimExit changes only inside check_event() or here.
// A slice ends early at the deterministic timer tick, at the step limit, when
// a check stops the machine (then the console opens) and when the machine is
// idle (on the host's clock it then waits for its next event).
void emulation_loop() {
  while (!SimExit) {
    if (!serve_requests()) break;
    const uint32_t block = 0x800 - (uc_cnt & 0x7FF);
    bool stopped = false;
    const uint64_t ran = run_slice(block, UINT64_MAX, true, stopped);
    if (stopped) {
      if (run_checks.stopped) run_checks.stopped(nullptr);
      pacer.restart();
      continue;
    }
    if (idle_waiting) {
      wait_for_event();
      continue;
    }
    if (ran < block) continue; // the timer tick, the step limit or an idle pass
    serve_refresh();
    host_ui.check_event();
    serve_speed();
    if (SimRealSpeed)
      pacer.at(steps_total);
    else
      pacer.restart();
  }
}

int window_loop_and_shutdown() {
  bool rebuilt = false; // a window after the first one
  while (SimDspModeSwitch) {
    SimDspModeSwitch = 0;
    SimExit = 0;
    host_ui.setup_screen(SimDspLsc);
    if (!run_options.quiet) banner();
    // A restored state (--restore) starts where it was saved, not at the reset.
    if (!run_options.restored) {
      if (rebuilt && history_new_window) history_new_window();
      reset_cpu(false);
    }
    run_options.restored = false;
    rebuilt = true;
    emulation_loop();
    close_dsk_image();
    close_mfm_image();
    host_ui.terminate_screen();
  }
  // The disks were closed with the last window; the list also ends a floppy
  // transfer and tries again a write-back that failed.
  bool kept = run_shutdown();
  // The user's choices lost count as lost data: the status says so.
  if (!save_settings(SETUP_FILE)) {
    std::puts("-- Vandrel : Cannot write setup file --");
    kept = false;
  }
  std::puts("\n-- Vandrel : Normal exit --");
  std::fflush(stdout);
  return kept ? 0 : 1;
}
