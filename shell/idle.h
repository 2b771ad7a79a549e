// idle.h: finding that the machine waits for something from outside, and not
// spending the host's time on the wait. A stretch of micro steps that brings
// every row of the state table (registers, both program counters, both stacks,
// memory, every device's registers) back to what it held at its start, with no
// access whose effect reaches outside the table (host_effects), does the same
// again and again until an input changes: the machine is idle, and one pass of
// the stretch stands for any number of them. Nothing here knows a firmware.
#pragma once

#include <cstdint>

// An idle pass found: the machine's state now is the state it had `steps`
// micro steps ago, and the pass dispatched `mcodes` Mcodes.
struct IdlePass {
  uint32_t steps = 0; // 0: none found
  uint32_t mcodes = 0;
};

// Whether the next slice should look for an idle pass. Looking runs the steps
// one at a time; after a look that finds none the next ones come further
// apart, so that a busy machine runs at its full speed.
bool idle_look_due();
// The steps a look is given at least (fewer only before an event).
constexpr uint32_t IDLE_LOOK_STEPS = 8192;
// Looks again at once from the next slice: an input reached the machine, or a
// wait or a skip ended (the machine now runs the event's handler).
void idle_wake();
// Runs n micro steps (as micro_run(n) runs them, through micro_step()) and
// looks among them for an idle pass that ends at the last step run. Returns
// the steps run: n, or fewer when a pass was found (the run stops at its end).
// With checked (the console's checks, as RunChecks::run) every step goes
// through them; stopped then tells that one stopped the machine (after the
// steps returned), and no pass is found.
uint32_t idle_run(uint32_t n, IdlePass &pass, uint64_t (*checked)(uint64_t n, bool &stopped), bool &stopped);

// What idling has done since start-up, for "show idle" and "stats".
struct IdleStats {
  uint64_t looks = 0;          // slices that looked
  uint64_t found = 0;          // idle passes found
  uint64_t passes_skipped = 0; // whole passes not run (on machine time)
  uint64_t steps_skipped = 0;  // their micro steps
  uint64_t mcodes_skipped = 0; // and Mcodes
  uint64_t waits = 0;          // waits for an event (on the host's clock)
  double host_idle_s = 0;      // host time spent waiting
};
extern IdleStats idle_stats;
