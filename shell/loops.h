// loops.h: the window loop and the emulation loop inside it. Both reach the
// window only through the installed window functions (shell/host_ui.h), and the
// console only through the checks it installs (RunChecks).
#pragma once

#include <cstdint>

#include "shell/state_table.h"

// The machine's cycle: 150 ns, about 6.7 million micro steps a second.
constexpr double MICRO_STEP_NS = 150.0;
// The timer request of a deterministic run: every 133,333 micro steps, the
// machine's 20 ms.
constexpr uint32_t DET_TIMER_STEPS = 133333;

// How the program was asked to run (its options); all off in a plain run.
struct RunOptions {
  bool limited = false;      // stop after step_limit micro steps in all
  uint64_t step_limit = 0;
  bool deterministic = false; // the timer request from the step count, not the clock
  bool stop_at_start = false; // open the console before the first step (--console)
  bool quiet = false;         // no banner (--quiet)
  bool restored = false;      // a state was restored: the first window starts without a reset
};
extern RunOptions run_options;

// The console's part in the run. While on is false the loop runs micro_run()
// and nothing else; while it is true, every step goes through run.
struct RunChecks {
  bool on;                         // a breakpoint, watch, trace or statistics is on
  // Up to n steps with the checks; stopped is set when one stopped the machine
  // (after fewer steps, or on the last of them).
  uint64_t (*run)(uint64_t n, bool &stopped);
  void (*stopped)(const char *why); // the machine stands: the console, until "go" or quit
  // The checks on let an idle machine's passes be skipped: a look runs its
  // steps through them, so a pass proved without a stop holds none (the
  // passes skipped are that pass again). False while a check counts or
  // records every step (a trace, the statistics, mstep).
  bool idle;
};
extern RunChecks run_checks;

// The run's rows of the state table: the step count and the deterministic
// timer's phase.
extern const StateDevice run_state;

// Micro steps and Mcodes since start-up.
uint64_t total_steps();
uint64_t total_mcodes();
// The window's speed count starts afresh: the steps and Mcodes since the last
// update are counted anew (total_mcodes() stays).
void restart_speed_count();

// Runs up to n micro steps as the emulation loop runs them (through the checks
// while they are on, the deterministic timer, the counts, the step limit, the
// idle passes), but without window work. Returns the steps run or skipped:
// fewer when a check stopped the machine or the step limit was reached.
// stopped (when given) tells that a check stopped it, also on the last of the
// n steps. With idle given, the run also ends where the machine is found idle
// (on machine time after the passes that fit before its next event and within
// n; on the host's clock at once) and *idle tells so: the caller may wait.
uint64_t run_machine(uint64_t n, bool *stopped = nullptr, bool *idle = nullptr);
// After a run that ended idle on the host's clock: the caller waited seconds
// for an event (the page: its next frame). The machine's time went on at its
// own speed meanwhile: adds the whole passes that fit in that time (and before
// the step limit) and returns their steps; 0 when the run did not end idle.
uint64_t run_idle_for(double seconds);
// The micro steps run since start-up: total_steps() less the idle passes skipped.
uint64_t steps_run();
uint64_t mcodes_run();
// True when the run has reached its step limit.
bool step_limit_reached();

// Runs micro steps until SimExit is set, serving refresh requests, checking
// window events every 2048 steps and showing the speed after a speed request;
// between slices it serves exit and stop requests, the step limit and, with
// the "RealSpeed" setting, holds the machine at its own speed.
void emulation_loop();
// The window loop, then the shutdown: runs the shutdown list, writes
// "./vandrel.ini", prints the normal-exit line and returns the exit code: 0,
// or 1 when a device could not keep its data (an image not written back).
int window_loop_and_shutdown();
