// checks.cpp: the checking path of the run. Each step: a breakpoint on the
// address about to run (before the step), then the step, then the trace line,
// the statistics, a watched word that changed and an Mcode byte dispatched
// (after it). Only this path pays for them; the fast path knows nothing of it.
#include "console/checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/machine_view.h"
#include "engine/cpu.h"
#include "engine/microword.h"
#include "shell/loops.h"
#include "host/replace_file.h"
#include "shell/shutdown.h"

namespace {

// The list is the master copy; break_at, break_mcode and watch_count are derived from it by
// rebuild_tables and spare each step a search.
std::vector<Check> list;
// Numbers only go up, so the number of a deleted check is not given to a later one.
int next_number = 1;
bool break_at[MICRO_CODE_SIZE];
bool break_mcode[256];
int watch_count = 0;

// A trace's output: a file written through a temporary one and committed at
// its end (nullptr while it is on: standard output).
struct TraceOut {
  std::FILE *file = nullptr;
  std::string temp, path;
  bool on = false;
};
TraceOut micro_trace, mcode_trace;

bool collecting = false;
McodeStats counts;

// The text of the latest stop. It is not cleared when a run starts, so it belongs to a run only if
// that run reported stopped.
std::string reason;
bool skip_once = false;

// The one-time stops (-1 or 0: none).
int go_to = -1;
int until_byte = -1;
uint64_t mcodes_left = 0;

// The history ring: hist_next is where the next entry goes.
std::vector<HistoryEntry> hist;
// hist_filled counts the valid entries and stops growing at the ring's size.
size_t hist_next = 0, hist_filled = 0;


// The tables are built from nothing each time because several checks can share an address or byte:
// deleting one must leave the mark for the others. Every change to the list has to be followed by
// this call.
void rebuild_tables() {
  std::memset(break_at, 0, sizeof break_at);
  std::memset(break_mcode, 0, sizeof break_mcode);
  watch_count = 0;
  for (const Check &c : list) {
    if (c.kind == CHECK_BREAK) break_at[c.where & (MICRO_CODE_SIZE - 1)] = true;
    if (c.kind == CHECK_MCODE) break_mcode[c.where & 0xFF] = true;
    if (c.kind == CHECK_WATCH) ++watch_count;
  }
  update_run_checks();
}


std::string hexs(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// A trace file is kept complete by the shutdown list, also on the fatal path.
bool close_out(TraceOut &t) {
  if (!t.file) return true;
  std::FILE *f = t.file;
  t.file = nullptr;
  t.on = false;
  update_run_checks();
  return replace_commit(f, t.temp, t.path.c_str());
}
bool close_trace_at_exit() { return close_out(micro_trace); }
bool close_mtrace_at_exit() { return close_out(mcode_trace); }

void end_out(TraceOut &t, const char *what) {
  if (t.file && !close_out(t))
    std::fprintf(stderr, "vandrel: %s %s: %s\n", what, t.path.c_str(), replace_failure_text(t.path.c_str(), errno).c_str());
  t.file = nullptr;
  t.path.clear();
  t.on = false;
  update_run_checks();
}

bool start_out(TraceOut &t, const char *path, const char *what, bool (*close_at_exit)(), std::string &error) {
  if (path && *path) {
    std::string temp;
    std::FILE *f = replace_open(path, temp);
    if (!f) {
      error = replace_failure_text(path, errno);
      return false;
    }
    t.file = f;
    t.temp = temp;
    t.path = path;
    at_shutdown(what, close_at_exit);
  }
  t.on = true;
  update_run_checks();
  return true;
}

std::string at_label(unsigned adr) {
  const std::string &l = view_label(adr);
  return hexs(adr, 3) + (l.empty() ? "" : " (" + l + ")");
}

std::string mcode_name(unsigned byte) {
  const std::string &m = view_mnemonic(byte);
  return hexs(byte, 2) + (m.empty() ? "" : " (" + m + ")");
}

} // namespace

const std::vector<Check> &checks() { return list; }

int add_check(CheckKind kind, unsigned where) {
  // A watch starts from the word's present value, so only later changes count as hits.
  Check c{next_number++, kind, where, kind == CHECK_WATCH ? read_mem(where) : 0};
  list.push_back(c);
  rebuild_tables();
  return c.number;
}

bool delete_check(int number) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].number == number) {
      list.erase(list.begin() + static_cast<long>(i));
      rebuild_tables();
      return true;
    }
  return false;
}

void delete_all_checks() {
  list.clear();
  rebuild_tables();
}

// Takes the present words as the new reference, so that changes made outside checked_run are not
// blamed on the next step.
void rebase_watches() {
  for (Check &c : list)
    if (c.kind == CHECK_WATCH) c.last = read_mem(c.where);
}

bool trace_on(const char *path, std::string &error) {
  // The running trace is committed first, so it has ended even if the new file then fails to open.
  trace_off();
  return start_out(micro_trace, path, "console trace file", close_trace_at_exit, error);
}
void trace_off() { end_out(micro_trace, "trace file"); }
bool trace_is_on() { return micro_trace.on; }
const std::string &trace_target() { return micro_trace.path; }

void stats_on() {
  // Each start counts from zero, while stats_off keeps the figures readable.
  counts = McodeStats{};
  collecting = true;
  update_run_checks();
}
void stats_off() {
  collecting = false;
  update_run_checks();
}
bool stats_is_on() { return collecting; }
const McodeStats &stats() { return counts; }

const std::string &stop_reason() { return reason; }
void skip_break_once() { skip_once = true; }

void update_run_checks() {
  run_checks.on = !list.empty() || micro_trace.on || collecting || mcode_trace.on || !hist.empty() || go_to >= 0 ||
                  until_byte >= 0 || mcodes_left > 0;
  // Breakpoints, watches, go and until stop within the pass an idle look
  // proves, or never in its repeats; the others count or record every step.
  run_checks.idle = !micro_trace.on && !collecting && !mcode_trace.on && hist.empty() && mcodes_left == 0;
}

void stop_at_address(unsigned adr) {
  go_to = static_cast<int>(adr & (MICRO_CODE_SIZE - 1));
  update_run_checks();
}
void stop_at_mcode(unsigned byte) {
  until_byte = static_cast<int>(byte & 0xFF);
  update_run_checks();
}
// Counts dispatches, not steps: n = 1 stops at the next one, and 0 disarms the stop.
void stop_after_mcodes(uint64_t n) {
  mcodes_left = n;
  update_run_checks();
}
// Any stop in checked_run disarms all three, so a target that was not reached cannot fire in a
// later, unrelated run.
void clear_one_time_stops() {
  go_to = -1;
  until_byte = -1;
  mcodes_left = 0;
  update_run_checks();
}

// Resizing discards what was recorded, and a size of 0 turns the history off.
void set_history(size_t n) {
  hist.assign(n, HistoryEntry{0, -1, 0});
  hist_next = hist_filled = 0;
  update_run_checks();
}
size_t history_size() { return hist.size(); }
std::vector<HistoryEntry> history_last(size_t k) {
  if (k > hist_filled) k = hist_filled;
  std::vector<HistoryEntry> out;
  out.reserve(k);
  // Entries come out oldest first. With 4 slots, hist_next 1 and k = 3, the indices are 2, 3 and
  // 0. An empty ring has hist_filled 0, so k is 0 and the modulo by zero is never reached.
  for (size_t i = 0; i < k; ++i) out.push_back(hist[(hist_next + hist.size() - k + i) % hist.size()]);
  return out;
}

bool mtrace_on(const char *path, std::string &error) {
  mtrace_off();
  return start_out(mcode_trace, path, "console Mcode trace file", close_mtrace_at_exit, error);
}
void mtrace_off() { end_out(mcode_trace, "Mcode trace file"); }
bool mtrace_is_on() { return mcode_trace.on; }
const std::string &mtrace_target() { return mcode_trace.path; }

// A hit on the last of the n steps is a stop like any other: stopped says so,
// since the count of steps alone cannot tell it from a run that ended.
uint64_t checked_run(uint64_t n, bool &stopped) {
  stopped = false;
  StepSnapshot before{}, after{};
  for (uint64_t i = 0; i < n; ++i) {
    const unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
    // skip_once lets a run leave the address it last stopped at; without it the run would stop
    // there again before executing anything.
    if (!skip_once && (break_at[adr] || go_to == static_cast<int>(adr))) {
      if (go_to == static_cast<int>(adr)) reason = "Reached " + at_label(adr);
      // A numbered breakpoint on the same address replaces the "Reached" text.
      for (const Check &c : list)
        if (c.kind == CHECK_BREAK && c.where == adr) {
          reason = "Breakpoint " + std::to_string(c.number) + " at " + hexs(adr, 3);
          break;
        }
      clear_one_time_stops();
      stopped = true;
      // The word at adr has not run yet, so it is not counted; the stops after the step return i +
      // 1.
      return i;
    }
    // The exemption covers one step only, so coming round to the same address again does stop.
    skip_once = false;
    const MCODE &mc = micro_code[adr];
    // The byte a dispatch point would take, read before the step moves Pc_reg.
    const unsigned pc = static_cast<unsigned>(Pc_reg);
    const unsigned byte = is_dispatch(mc) ? get_ifu_byte(static_cast<unsigned>(F_reg), pc) : 0;
    const uint32_t mc_before = mc_cnt;
    if (micro_trace.on) view_snapshot(before);
    micro_step();
    // A dispatch word may go to an interrupt entry instead of taking its byte. The Mcode counter
    // tells the two apart, and byte counts as dispatched only when it moved.
    const bool dispatched = mc_cnt != mc_before;
    if (micro_trace.on) {
      view_snapshot(after);
      std::string line = view_trace_line(adr, before, after, byte);
      std::FILE *out = micro_trace.file ? micro_trace.file : stdout;
      std::fputs(line.c_str(), out);
      std::fputc('\n', out);
    }
    if (collecting) {
      ++counts.steps;
      if (dispatched) {
        ++counts.mcodes;
        ++counts.hist[byte];
      }
    }
    if (!hist.empty()) {
      // The entry pairs the address with pc from before the step, and -1 marks a step that
      // dispatched nothing.
      hist[hist_next] = HistoryEntry{static_cast<uint16_t>(adr), dispatched ? static_cast<int16_t>(byte) : int16_t{-1},
                                     static_cast<uint16_t>(pc)};
      hist_next = (hist_next + 1) % hist.size();
      if (hist_filled < hist.size()) ++hist_filled;
    }
    if (mcode_trace.on && dispatched) {
      const std::string &m = view_mnemonic(byte);
      std::fprintf(mcode_trace.file ? mcode_trace.file : stdout, "pc %s mcode %s%s%s\n", hexs(pc, 4).c_str(),
                   hexs(byte, 2).c_str(), m.empty() ? "" : " ", m.c_str());
    }
    bool stop = false;
    if (watch_count) {
      // The loop goes on after the first hit so that every changed watch gets its new reference
      // value; otherwise the others would fire one step late. The first hit in the list supplies
      // the reason.
      for (Check &c : list) {
        if (c.kind != CHECK_WATCH) continue;
        const unsigned v = read_mem(c.where);
        if (v == c.last) continue;
        if (!stop)
          reason = "Watch " + std::to_string(c.number) + ": word " + hexs(c.where, 5) + " " +
                   hexs(c.last, 4) + " -> " + hexs(v, 4) + " by the word at " + hexs(adr, 3);
        c.last = v;
        stop = true;
      }
    }
    // From here on each test yields to an earlier stop, so one step gives one reason: watch, then
    // Mcode breakpoint, then the one-time byte, then the dispatch count.
    if (dispatched && break_mcode[byte] && !stop) {
      for (const Check &c : list)
        if (c.kind == CHECK_MCODE && c.where == byte) {
          const std::string &m = view_mnemonic(byte);
          reason = "Breakpoint " + std::to_string(c.number) + ": Mcode " + hexs(byte, 2) +
                   (m.empty() ? "" : " (" + m + ")") + " dispatched at " + hexs(adr, 3);
          break;
        }
      stop = true;
    }
    if (dispatched && !stop && until_byte == static_cast<int>(byte)) {
      reason = "Mcode " + mcode_name(byte) + " dispatched at " + hexs(adr, 3) + ", pc " + hexs(pc, 4);
      stop = true;
    }
    // The count drops only on a dispatch: armed with 3, it stops after the step that makes the
    // third.
    if (dispatched && !stop && mcodes_left > 0 && --mcodes_left == 0) {
      reason = "Mcode " + mcode_name(byte) + " at pc " + hexs(pc, 4);
      stop = true;
    }
    if (stop) {
      clear_one_time_stops();
      stopped = true;
      return i + 1;
    }
  }
  // Running out of steps leaves the one-time stops armed, so a long run can be split over several
  // calls.
  return n;
}
