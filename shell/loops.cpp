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
#include "shell/history_hooks.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/run_control.h"
#include "shell/run_settings.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/startup.h"

RunOptions run_options;
RunChecks run_checks = {false, nullptr, nullptr};

namespace {

uint64_t steps_total = 0;
uint64_t mcodes_before = 0; // Mcodes counted before the last speed update
uint32_t det_countdown = DET_TIMER_STEPS;

const StateRow run_rows[] = {
    STATE_ROW(steps_total, STATE_SAVE | STATE_SHOW, "micro steps since start-up"),
    STATE_ROW(mcodes_before, STATE_SAVE | STATE_SHOW, "Mcodes before the last speed update"),
    STATE_ROW(det_countdown, STATE_SAVE | STATE_SHOW, "steps to the next timer request of a deterministic run"),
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

// One slice, fast or checked, with its counts. n is at most 2048; the slice
// ends early at the deterministic timer tick and at the step limit. stopped
// tells that a check stopped the machine.
uint32_t run_slice(uint32_t n, bool &stopped) {
  stopped = false;
  // A recording or a replay: inputs reach the machine between slices only.
  if (slice_inputs) {
    n = slice_inputs(steps_total, n);
    if (SimExit) return 0; // a replayed new window
  }
  if (history_before_slice) n = history_before_slice(steps_total, n);
  if (run_options.deterministic && n > det_countdown) n = det_countdown;
  if (run_options.limited) {
    const uint64_t left = run_options.step_limit > steps_total ? run_options.step_limit - steps_total : 0;
    if (n > left) n = static_cast<uint32_t>(left);
  }
  if (n == 0) return 0;
  uint32_t ran = n;
  if (run_checks.on && run_checks.run) {
    ran = static_cast<uint32_t>(run_checks.run(n, stopped));
  } else
    micro_run(n);
  uc_cnt += ran;
  steps_total += ran;
  if (run_options.deterministic) {
    det_countdown -= ran;
    if (det_countdown == 0) {
      flag_set(Tmr_intr);
      det_countdown = DET_TIMER_STEPS;
    }
  }
  if (history_after_slice) history_after_slice(steps_total);
  return ran;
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
}
uint64_t total_mcodes() { return mcodes_before + mc_cnt; }
bool step_limit_reached() { return run_options.limited && steps_total >= run_options.step_limit; }

uint64_t run_machine(uint64_t n, bool *stopped_by_check) {
  uint64_t done = 0;
  bool stopped = false;
  while (done < n) {
    const uint64_t want = n - done > 0x800 ? 0x800 : n - done;
    const uint32_t ran = run_slice(static_cast<uint32_t>(want), stopped);
    done += ran;
    if (stopped || ran == 0 || step_limit_reached()) break;
  }
  if (stopped_by_check) *stopped_by_check = stopped;
  return done;
}

// The steps run in slices up to the next multiple of 2048 (counted from the
// last speed update), and within a slice only the micro steps run: a refresh
// request raised meanwhile is served at the slice's end, which paints at the
// same event check as serving it at once would (update_disp only marks the
// display damaged), and SimExit changes only inside check_event() or here.
// A slice ends early at the deterministic timer tick, at the step limit, or
// when a check stops the machine (then the console opens).
void emulation_loop() {
  while (!SimExit) {
    if (!serve_requests()) break;
    const uint32_t block = 0x800 - (uc_cnt & 0x7FF);
    bool stopped = false;
    const uint32_t ran = run_slice(block, stopped);
    if (stopped) {
      if (run_checks.stopped) run_checks.stopped(nullptr);
      pacer.restart();
      continue;
    }
    if (ran < block) continue; // the timer tick or the step limit
    if (flag_is_set(fl_update_disp)) {
      flag_clear(fl_update_disp);
      host_ui.update_disp();
      if (SimMakeMovie) host_ui.wr_bmp();
    }
    host_ui.check_event();
    if (flag_is_set(fl_update_mips)) {
      host_ui.show_speed(static_cast<int>(uc_cnt >> 1), static_cast<int>(mc_cnt >> 1));
      if (!history_speed_restart || history_speed_restart()) restart_speed_count();
      flag_clear(fl_update_mips);
    }
    if (SimRealSpeed)
      pacer.at(steps_total);
    else
      pacer.restart();
  }
}

int window_loop_and_shutdown() {
  while (SimDspModeSwitch) {
    SimDspModeSwitch = 0;
    SimExit = 0;
    host_ui.setup_screen(SimDspLsc);
    if (!run_options.quiet) banner();
    // A restored state (--restore) starts where it was saved, not at the reset.
    if (!run_options.restored) reset_cpu(false);
    run_options.restored = false;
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
