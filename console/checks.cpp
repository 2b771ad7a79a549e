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
#include "shell/replace_file.h"
#include "shell/shutdown.h"

namespace {

std::vector<Check> list;
int next_number = 1;
bool break_at[MICRO_CODE_SIZE];
bool break_mcode[256];
int watch_count = 0;

std::FILE *trace_file = nullptr; // nullptr with tracing on: standard output
std::string trace_temp, trace_path;
bool tracing = false;

bool collecting = false;
McodeStats counts;

std::string reason;
bool skip_once = false;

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

bool is_dispatch(const MCODE &mc) { return mc.alu_fmt && mc.bus_en && mc.bus_src == BS_IFU_NIBBLE; }

std::string hexs(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// The trace file is kept complete by the shutdown list, also on the fatal path.
bool close_trace_at_exit() {
  if (!trace_file) return true;
  std::FILE *f = trace_file;
  trace_file = nullptr;
  tracing = false;
  update_run_checks();
  return replace_commit(f, trace_temp, trace_path.c_str());
}

} // namespace

const std::vector<Check> &checks() { return list; }

int add_check(CheckKind kind, unsigned where) {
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

void rebase_watches() {
  for (Check &c : list)
    if (c.kind == CHECK_WATCH) c.last = read_mem(c.where);
}

bool trace_on(const char *path, std::string &error) {
  trace_off();
  if (path && *path) {
    std::string temp;
    std::FILE *f = replace_open(path, temp);
    if (!f) {
      error = std::strerror(errno);
      return false;
    }
    trace_file = f;
    trace_temp = temp;
    trace_path = path;
    at_shutdown("console trace file", close_trace_at_exit);
  }
  tracing = true;
  update_run_checks();
  return true;
}

void trace_off() {
  if (trace_file && !close_trace_at_exit())
    std::fprintf(stderr, "vandrel: trace file %s: %s\n", trace_path.c_str(), std::strerror(errno));
  trace_file = nullptr;
  trace_path.clear();
  tracing = false;
  update_run_checks();
}

bool trace_is_on() { return tracing; }
const std::string &trace_target() { return trace_path; }

void stats_on() {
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

void update_run_checks() { run_checks.on = !list.empty() || tracing || collecting; }

uint64_t checked_run(uint64_t n) {
  StepSnapshot before{}, after{};
  for (uint64_t i = 0; i < n; ++i) {
    const unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
    if (break_at[adr] && !skip_once) {
      for (const Check &c : list)
        if (c.kind == CHECK_BREAK && c.where == adr) {
          reason = "Breakpoint " + std::to_string(c.number) + " at " + hexs(adr, 3);
          break;
        }
      return i;
    }
    skip_once = false;
    const MCODE &mc = micro_code[adr];
    // The byte a dispatch point would take, read before the step moves Pc_reg.
    const unsigned byte = is_dispatch(mc) ? get_ifu_byte(static_cast<unsigned>(F_reg),
                                                         static_cast<unsigned>(Pc_reg))
                                          : 0;
    const uint32_t mc_before = mc_cnt;
    if (tracing) view_snapshot(before);
    micro_step();
    const bool dispatched = mc_cnt != mc_before;
    if (tracing) {
      view_snapshot(after);
      std::string line = view_trace_line(adr, before, after, byte);
      std::FILE *out = trace_file ? trace_file : stdout;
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
    bool stop = false;
    if (watch_count) {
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
    if (stop) return i + 1;
  }
  return n;
}
