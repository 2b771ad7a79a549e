// history.h: the machine's history, for going back in time. While it is on,
// the run keeps checkpoints of the whole machine in memory (the state table's
// saved rows, compressed, most as the difference from a full one), one every
// HISTORY_INTERVAL micro steps of machine time, and the inputs as they reach
// the machine with their steps. Going back restores the nearest earlier
// checkpoint and runs forward with the logged inputs to the step wanted; the
// later inputs stay logged, so the run forward from there is the same run
// until a new input starts a new timeline. The cartridge's and the ST419's
// sectors are kept as they were before the machine overwrote them, and each
// cartridge image loaded as it was loaded and closed, so that a checkpoint's
// disks come back with it across image changes. The oldest checkpoints go first when
// the memory budget is reached. docs/console.md describes the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Micro steps between checkpoints: about 0.63 s of machine time, more on a
// host that runs them so fast that the checkpoints would cost more than 2%
// of its time (up to 8 times as many).
constexpr uint64_t HISTORY_INTERVAL = 1u << 22;
// The memory budget by default.
constexpr size_t HISTORY_DEFAULT_BUDGET = 64u << 20;

// Turns the history on (from the machine as it stands now) or off (all it
// holds is dropped). Refused (false, why set) while a recording records or
// replays: it cannot go back.
bool history_enable(bool on, std::string &why);
bool history_is_on();
// The memory budget in bytes; the oldest checkpoints go when it is smaller
// than what the history holds.
void history_set_budget(size_t bytes);
size_t history_budget();

// The history starts afresh at the machine as it stands (after a restored
// state, a window of the other display format): nothing before can be reached.
void history_restart();

// An input that the history logs by what it does to the machine comes from
// the host (the console's attach and detach): after going back, it starts a
// new timeline, as any input does.
void history_input_comes();

struct HistorySpan {
  bool on = false;
  uint64_t first_step = 0; // the oldest step reachable
  uint64_t first_mcodes = 0;
  uint64_t last_step = 0;  // the newest step run in this timeline
  size_t checkpoints = 0, inputs = 0, sectors = 0;
  size_t bytes = 0, budget = 0;
};
HistorySpan history_span();

// Goes back to step (no earlier than history_span().first_step, no later than
// now): the machine is as it was at that step, the inputs logged at it taken.
// notes tells the host files it cannot undo. False with why when the history
// cannot reach it.
bool history_go_to(uint64_t step, std::string &why, std::string &notes);
// Restores the newest checkpoint before step (for a search forward from it:
// the console's "back to break"); false when there is none. Its step is
// returned in from.
bool history_checkpoint_before(uint64_t step, uint64_t &from, std::string &notes);
// Restores the newest checkpoint at which fewer than mcodes Mcodes had been
// dispatched; false when there is none.
bool history_checkpoint_before_mcodes(uint64_t mcodes, std::string &notes);

// Installs the history's hooks in the run (shell/history_hooks.h); called once
// at start-up.
void history_install();
