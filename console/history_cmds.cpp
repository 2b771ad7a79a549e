// history_cmds.cpp: back, back mcode, back to break, and the history's lines
// of set history and show history. Going back restores a checkpoint and runs
// forward with the logged inputs; back to break searches forward from each
// checkpoint, newest first, for the last stop of a breakpoint or watch before
// the step the machine stood at, as a debugger's reverse-continue does.
#include "console/history_cmds.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "console/checks.h"
#include "console/console_args.h"
#include "console/machine_view.h"
#include "engine/cpu.h"
#include "shell/history.h"
#include "shell/loops.h"

namespace {

// Takes the machine back to an earlier step and reports where it stands. history_back reads the
// words and picks one of three ways back; each finds its target, has the history restore a state
// and ends in arrived once the move has succeeded. The step and Mcode totals serve as the clock
// throughout. The breakpoint and watch checks are shared with normal running, so replays here must
// switch them off or rebase them.
void print_notes(const std::string &notes) {
  if (!notes.empty()) std::printf("Not undone: %s.\n", notes.c_str());
}

// Called after the move, since the step, the address and the watched values are all read from the
// machine as it now stands.
void arrived(const char *what) {
  rebase_watches(); // a watch stops for the next change from here
  std::printf("%s, at step %" PRIu64 ".\n", what, total_steps());
  std::printf("%s\n", view_dis_line(bs_mcadr, true).c_str());
}

double seconds(uint64_t steps) { return static_cast<double>(steps) * MICRO_STEP_NS * 1e-9; }

// True means refused and already complained about, so the caller just returns.
bool refuse_when_off(const char *cmd) {
  if (history_is_on()) return false;
  complain(std::string(cmd) + ": the history is off (set history on keeps it)");
  return true;
}

void back_steps(uint64_t n) {
  const HistorySpan s = history_span();
  const uint64_t now = total_steps();
  // Compared by subtraction, so that a huge n cannot wrap below zero. With the oldest step 1000
  // and now 1500, n = 600 is more than 500, so the target becomes 1000 and the report says 500
  // steps.
  const bool short_of_it = n > now - s.first_step;
  const uint64_t to = short_of_it ? s.first_step : now - n;
  std::string why, notes;
  if (to == now) {
    complain("back: the history holds no step before step " + std::to_string(now));
    return;
  }
  if (!history_go_to(to, why, notes)) {
    complain("back: " + why);
    return;
  }
  print_notes(notes);
  if (short_of_it)
    std::printf("The history reaches back %" PRIu64 " steps only (to the oldest checkpoint it keeps).\n",
                now - to);
  // Counts the steps really gone back, which are fewer than n when the history was too short.
  const std::string what = "Back " + std::to_string(now - to) + " step" + (now - to == 1 ? "" : "s");
  arrived(what.c_str());
}

void back_mcodes(uint64_t n) {
  const uint64_t count = total_mcodes();
  // Asking for more Mcodes than were run aims at count 0 instead of wrapping.
  if (n > count) n = count;
  const uint64_t target = count - n;
  std::string notes;
  // Back to just after the dispatch that made the count target: from a
  // checkpoint before it.
  if (n == 0 || !history_checkpoint_before_mcodes(target, notes)) {
    complain("back mcode: the history reaches back to Mcode " + std::to_string(history_span().first_mcodes) +
             " only (" + std::to_string(count - history_span().first_mcodes) + " Mcodes back)");
    return;
  }
  // Each step dispatches one Mcode at most: running as many steps as Mcodes
  // remain never passes the dispatch wanted.
  const bool checks = run_checks.on;
  // A breakpoint passed on the way must not end this replay early. The earlier setting is put back
  // afterwards, whichever it was.
  run_checks.on = false;
  // Steps that dispatch nothing leave a remainder, so the run is repeated. From 90 to 100 it runs
  // 10 steps; if those dispatch 3 Mcodes, it runs 7 more. A run of no steps ends the loop.
  while (total_mcodes() < target && run_machine(target - total_mcodes()) > 0) {
  }
  run_checks.on = checks;
  print_notes(notes);
  const std::string what = "Back " + std::to_string(n) + " Mcode" + (n == 1 ? "" : "s");
  arrived(what.c_str());
}

void back_to_break() {
  if (checks().empty()) {
    complain("back to break: no breakpoints or watches (break and watch set them)");
    return;
  }
  const uint64_t now = total_steps();
  // hi is the open end of the stretch being searched. With now 900 and checkpoints at 400 and 800,
  // it searches 800 to 900 first, then 400 to 800.
  uint64_t hi = now, from = 0, hit = 0;
  bool found = false;
  std::string reason, notes, all_notes;
  while (!found && history_checkpoint_before(hi, from, notes)) {
    if (!notes.empty()) all_notes = notes;
    // The restore changed memory under the watches, so they take their values afresh before the
    // replay.
    rebase_watches();
    while (total_steps() < hi) {
      bool stopped = false;
      run_machine(hi - total_steps(), &stopped);
      if (!stopped) break;
      // A stop at hi itself is not before it and does not count. Later stops overwrite earlier
      // ones: of 450 and 620 in the same stretch, 620 remains.
      if (total_steps() < hi) {
        found = true;
        hit = total_steps();
        reason = stop_reason();
      }
      // Lets the next run leave the breakpoint it stands on instead of stopping there again.
      skip_break_once();
    }
    hi = from;
  }
  std::string why;
  // The search leaves the machine wherever its last replay ended, so this move is needed either
  // way: to the hit, or back to where the user was.
  if (!history_go_to(found ? hit : now, why, notes)) {
    complain("back to break: " + why);
    return;
  }
  if (!found) {
    complain("back to break: no breakpoint or watch stops in the history (back to step " +
             std::to_string(history_span().first_step) + "); the machine stays at step " + std::to_string(now));
    return;
  }
  print_notes(all_notes);
  std::printf("%s\n", reason.c_str());
  arrived("Back to the last stop before");
}

// A size in bytes: digits and K, M or G (a B after it optional).
bool parse_size(const std::string &t, size_t &bytes) {
  size_t i = 0;
  unsigned long long v = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && v < (1ull << 40)) v = v * 10 + (t[i++] - '0');
  // A unit is required: plain 512 ends here and is refused.
  if (i == 0 || i == t.size()) return false;
  const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
  // An unknown unit gives shift 0, which is refused below. 64M gives 64 shifted by 20, or 67108864
  // bytes.
  const unsigned shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
  const std::string rest = t.substr(i + 1);
  if (!shift || !(rest.empty() || rest == "B" || rest == "b") || v == 0 || (v << shift) > (64ull << 30))
    return false;
  bytes = static_cast<size_t>(v << shift);
  return true;
}

std::string megabytes(size_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return b;
}

} // namespace

void history_back(const std::vector<std::string> &w) {
  unsigned long long n = 1;
  // Tested first, because below this the word "to" would be taken for a bad count.
  if (w.size() == 3 && w[1] == "to" && w[2] == "break") {
    if (!refuse_when_off("back to break")) back_to_break();
    return;
  }
  const bool mcode = w.size() >= 2 && w[1] == "mcode";
  const size_t count_at = mcode ? 2 : 1;
  // The count is parsed only when its word is there, so n otherwise stays 1. For "back mcode 5" it
  // is word 2, and a fourth word is an error.
  if (w.size() > count_at + 1 || (w.size() == count_at + 1 && (!parse_count(w[count_at], n) || n == 0))) {
    complain("usage: back [N] | back mcode [N] | back to break   (N a decimal count, 1 when not given)");
    return;
  }
  if (refuse_when_off(mcode ? "back mcode" : "back")) return;
  if (mcode)
    back_mcodes(n);
  else
    back_steps(n);
}

// False means the words are no valid history setting and nothing was changed. A failure to switch
// on is complained about here and still returns true.
bool history_set(const std::vector<std::string> &w) {
  if (w.size() != 3 || w[1] != "history") return false;
  size_t bytes = 0;
  std::string why;
  if (w[2] == "on" || w[2] == "off") {
    if (!history_enable(w[2] == "on", why))
      complain("set history on: " + why);
    else if (w[2] == "on")
      std::printf("History on, within %s: back goes back in time.\n", megabytes(history_budget()).c_str());
    else
      std::printf("History off.\n");
    return true;
  }
  if (!parse_size(w[2], bytes)) return false;
  history_set_budget(bytes);
  std::printf("History budget %s.\n", megabytes(bytes).c_str());
  return true;
}

void history_show() {
  const HistorySpan s = history_span();
  if (!s.on) {
    std::printf("History off (set history on keeps it for back).\n");
    return;
  }
  std::printf("History on: steps %" PRIu64 " to %" PRIu64 " (%.3f s of machine time), %zu checkpoints, %zu inputs, "
              "%zu sectors kept; %s of %s.\n",
              s.first_step, s.last_step, seconds(s.last_step - s.first_step), s.checkpoints, s.inputs, s.sectors,
              megabytes(s.bytes).c_str(), megabytes(s.budget).c_str());
}
