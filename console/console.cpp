// console.cpp: the console's session and its commands. Commands are matched
// by prefix, each with the shortest form it accepts (SIMH's habit): s step,
// g go, b break, w watch, e ex, d dep, di dis, t trace, q quit, and so on.
// Addresses and values are hexadecimal (0x optional); counts are decimal.
// Command output goes to standard output, complaints to standard error.
#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "console/checks.h"
#include "console/console_args.h"
#include "console/history_cmds.h"
#include "console/keys.h"
#include "console/line_input.h"
#include "console/machine_view.h"
#include "console/state_cmds.h"
#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "shell/display_format.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/history.h"
#include "shell/host_ui.h"
#include "shell/idle.h"
#include "shell/input_log.h"
#include "shell/loops.h"
#include "shell/run_control.h"
#include "shell/screenshot.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

namespace {

// ---- command files and time spent running ----

struct Source {
  // Owned by the entry: next_line closes it when fgets finds no more, just before the entry is
  // popped.
  std::FILE *f;
  std::string name;
  // Lines read so far, so the first line of a file is 1. console_command names it when a command
  // in the file is unknown.
  int line;
  bool then_go = false; // --do FILE without --console: its end lets the machine run
};
// The stack outlives a session. When a file's line lets the machine run, the session ends but the
// file stays here, and the next session reads on from the following line: with "go 100" and then
// "regs", the registers are printed at the stop.
std::vector<Source> sources; // "do" files; the top one is read first
// Bounds a file that runs itself through "do": cmd_do refuses the next file once 8 are open, so
// the open handles stay limited too.
constexpr size_t MAX_DO_DEPTH = 8;

using steady = std::chrono::steady_clock;
// The host clock behind the rates of cmd_stats. running_seconds holds the finished stretches; the
// current one began at running_since and is added when the clock is paused. Time spent waiting for
// a command is therefore left out.
steady::time_point running_since = steady::now();
double running_seconds = 0;
bool stopped_now = false;

// Safe to call twice: the second call finds stopped_now set and adds nothing. Without that test
// the time since running_since would be counted again.
void pause_clock() {
  if (stopped_now) return;
  running_seconds += std::chrono::duration<double>(steady::now() - running_since).count();
  stopped_now = true;
}
// Starts a new stretch from now. It pairs with pause_clock: called while the clock runs, it would
// drop the time since the last start, because nothing is added to running_seconds here.
void resume_clock() {
  running_since = steady::now();
  stopped_now = false;
}

// ---- words and numbers ----

std::vector<std::string> split(const std::string &line) { return console_words(line); }

// A micro address: a label or a number below 4096; why says what is wrong.
bool micro_reader(const std::string &t, unsigned long max, unsigned long &adr, std::string &why) {
  // A label wins over a number, so a label spelled with hexadecimal digits hides the address of
  // the same spelling. The test for l >= 0 must come before the cast, which would turn a negative
  // "not found" into a huge number.
  int l = view_label_address(t);
  if (l >= 0 && static_cast<unsigned long>(l) <= max) {
    adr = static_cast<unsigned long>(l);
    return true;
  }
  if (parse_hex(t, max, adr)) return true;
  unsigned long any;
  // A second reading without the limit tells the two mistakes apart: 1000 is a number but above
  // FFF, so it is past the micro store, while a word that is no number at all is reported as an
  // unknown label.
  why = parse_hex(t, ~0ul, any) ? t + " is past the micro store (000-FFF)" : "no label " + t;
  return false;
}

// The form for commands that take a single address. micro_reader itself keeps the wider type and
// the max argument because parse_range calls it, like memory_reader, through one common signature.
bool micro_address(const std::string &t, unsigned &adr, std::string &why) {
  unsigned long v;
  if (!micro_reader(t, MICRO_CODE_SIZE - 1, v, why)) return false;
  adr = static_cast<unsigned>(v);
  return true;
}

// A memory word address, 00000-1FFFF.
bool memory_reader(const std::string &t, unsigned long max, unsigned long &adr, std::string &why) {
  // Memory has no labels, so a number is all that is tried. As in micro_reader, the unlimited
  // second reading decides between "too large" and "not a number": 20000 is past the memory.
  if (parse_hex(t, max, adr)) return true;
  unsigned long any;
  why = parse_hex(t, ~0ul, any) ? t + " is past the memory (00000-1FFFF)" : "'" + t + "' is no memory address";
  return false;
}

// An Mcode byte or its mnemonic.
bool mcode_byte(const std::string &t, unsigned &byte) {
  // The mnemonic is looked up first, so a name that could also be read as a hexadecimal byte means
  // the mnemonic. byte is left alone when the result is false.
  int b = view_mnemonic_byte(t);
  unsigned long v = 0;
  if (b < 0 && !parse_hex(t, 0xFF, v)) return false;
  byte = b < 0 ? static_cast<unsigned>(v) : static_cast<unsigned>(b);
  return true;
}

// The flag marks the line as the word about to run, which has not been executed yet.
void show_position() { std::printf("%s\n", view_dis_line(bs_mcadr, true).c_str()); }

// The rest of the line after the command word, surrounding quotes removed.
std::string rest_of(const std::string &line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  // Exactly one blank after the command word is dropped and further ones belong to the text:
  // "keys", two blanks and "a" give a blank and "a". With nothing after the command word the
  // result is empty.
  if (i < line.size()) ++i;
  std::string r = line.substr(i);
  // Quotes go only as a pair. They let a text end in blanks or carry its own outer quotes; a
  // single quote character at one end stays, and the size test keeps a lone quote from counting as
  // both ends.
  if (r.size() >= 2 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
  return r;
}

// ---- the commands ----

struct Command {
  // Empty in a row that only continues the help of the command above it; such a row also has no
  // run function, and that is what find_command and cmd_help test.
  const char *name;
  size_t shortest; // the shortest prefix accepted
  // A second name, accepted only when typed in full, or nullptr.
  const char *alias;
  const char *usage;
  // w holds the words with the command itself as w[0]. line is the untouched input, for a command
  // whose blanks matter. fatal is true once the machine can no longer run, and commands that would
  // run or change it refuse then.
  ConsoleNext (*run)(const std::vector<std::string> &w, const std::string &line, bool fatal);
};

// Returns fatal itself, so a caller can complain and leave in one test. Commands that only look at
// the machine do not call it and keep working after a fatal error.
bool refuse_after_fatal(bool fatal) {
  if (fatal) complain("the machine stopped with a fatal error and cannot go on; quit ends the program");
  return fatal;
}

ConsoleNext cmd_step(const std::vector<std::string> &w, const std::string &, bool fatal) {
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  unsigned long long n = 1;
  if (w.size() > 2 || (w.size() == 2 && (!parse_count(w[1], n) || n == 0))) {
    complain("usage: step [N]   (N micro steps, a decimal count)");
    return CONSOLE_STAY;
  }
  // The machine may stand on a breakpoint. Without this the check made before the first step would
  // hit it again and no step would ever be run from there.
  skip_break_once();
  // The console paused the clock on entry, so the steps need a stretch of their own to count in
  // the rates. The session goes on afterwards, hence the pause straight after the run.
  resume_clock();
  bool stopped = false;
  // Three outcomes: a check stopped the run, perhaps on its last step, which only the flag can
  // tell; fewer than n steps ran because the step limit was met; or all n ran and the position
  // alone is shown.
  const uint64_t ran = run_machine(n, &stopped);
  pause_clock();
  if (stopped)
    std::printf("%s\n", stop_reason().c_str());
  else if (ran < n && step_limit_reached())
    std::printf("The step limit is reached.\n");
  show_position();
  return CONSOLE_STAY;
}

// go ADDR: a one-time breakpoint at ADDR, gone at the next stop of any kind.
ConsoleNext cmd_go(const std::vector<std::string> &w, const std::string &, bool fatal) {
  // The address is checked before anything is set, so a mistyped one leaves the machine stopped
  // with no stop pending. Nothing runs inside this command: CONSOLE_GO ends the session and the
  // caller goes on with the machine.
  unsigned adr = 0;
  std::string why;
  if (w.size() > 2) {
    complain("usage: go [ADDR|LABEL]   (run on, to the micro address when given)");
    return CONSOLE_STAY;
  }
  if (w.size() == 2 && !micro_address(w[1], adr, why)) {
    complain("go: " + why);
    return CONSOLE_STAY;
  }
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  if (w.size() == 2) stop_at_address(adr);
  // The skip covers the one-time address as well as breakpoints. "go ADDR" given while standing at
  // ADDR therefore runs on until the machine comes round to ADDR again, instead of stopping at
  // once with no step done.
  skip_break_once();
  return CONSOLE_GO;
}

// Unlike "go ADDR", which stops before the word at ADDR runs, this stops after the step that
// dispatched the byte. A breakpoint or watch met earlier ends the wait as well, since each stop
// clears the one-time stops.
ConsoleNext cmd_until(const std::vector<std::string> &w, const std::string &, bool fatal) {
  unsigned byte = 0;
  if (w.size() != 3 || w[1] != "mcode") {
    complain("usage: until mcode BYTE|MNEMONIC   (run on to the next dispatch of that Mcode byte)");
    return CONSOLE_STAY;
  }
  if (!mcode_byte(w[2], byte)) {
    complain("until mcode: '" + w[2] + "' is neither an Mcode byte (00-FF) nor a known mnemonic");
    return CONSOLE_STAY;
  }
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  stop_at_mcode(byte);
  skip_break_once();
  return CONSOLE_GO;
}

// checked_run counts n down at each dispatch and stops when it reaches 0: "mstep 3" goes 3, 2, 1,
// 0 and stops after the third. Zero is refused because a count of 0 means that no such stop is
// set.
ConsoleNext cmd_mstep(const std::vector<std::string> &w, const std::string &, bool fatal) {
  unsigned long long n = 1;
  if (w.size() > 2 || (w.size() == 2 && (!parse_count(w[1], n) || n == 0))) {
    complain("usage: mstep [N]   (run to the N-th next Mcode dispatch, a decimal count)");
    return CONSOLE_STAY;
  }
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  stop_after_mcodes(n);
  skip_break_once();
  return CONSOLE_GO;
}

// The order is that of creation. Numbers are not given out again after a delete, so the list can
// have gaps: after deleting 2 of 1, 2 and 3, the next check is 4. A watch shows the word as it is
// now, read for this listing.
void list_checks() {
  if (checks().empty()) {
    std::printf("No breakpoints or watches.\n");
    return;
  }
  for (const Check &c : checks()) {
    if (c.kind == CHECK_BREAK) {
      const std::string &l = view_label(c.where);
      std::printf("%-3d break %03X%s\n", c.number, c.where, l.empty() ? "" : (" (" + l + ")").c_str());
    } else if (c.kind == CHECK_MCODE) {
      const std::string &m = view_mnemonic(c.where);
      std::printf("%-3d break mcode %02X%s\n", c.number, c.where, m.empty() ? "" : (" (" + m + ")").c_str());
    } else {
      std::printf("%-3d watch %05X (now %04X)\n", c.number, c.where, read_mem(c.where));
    }
  }
}

ConsoleNext cmd_break(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() == 1) {
    list_checks();
    return CONSOLE_STAY;
  }
  if (w.size() == 3 && w[1] == "mcode") {
    unsigned b;
    if (!mcode_byte(w[2], b)) {
      complain("break mcode: '" + w[2] + "' is neither an Mcode byte (00-FF) nor a known mnemonic");
      return CONSOLE_STAY;
    }
    int n = add_check(CHECK_MCODE, b);
    std::printf("Breakpoint %d: Mcode %02X dispatched\n", n, b);
    return CONSOLE_STAY;
  }
  unsigned adr;
  std::string why;
  // "break mcode" without a byte gets the usage text here; otherwise "mcode" would go on to be
  // looked up as a label. More than one word in any other form is refused too.
  if (w.size() != 2 || w[1] == "mcode") {
    complain("usage: break ADDR|LABEL  or  break mcode BYTE|MNEMONIC  (micro address 000-FFF)");
    return CONSOLE_STAY;
  }
  if (!micro_address(w[1], adr, why)) {
    complain("break: " + why);
    return CONSOLE_STAY;
  }
  int n = add_check(CHECK_BREAK, adr);
  std::printf("Breakpoint %d at %03X\n", n, adr);
  return CONSOLE_STAY;
}

// A watch compares values, not writes: add_check notes the word's value now, and each checked step
// compares the word with the value last seen. A step that stores the same value again does not
// stop the machine.
ConsoleNext cmd_watch(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long adr;
  std::string why;
  if (w.size() != 2) {
    complain("usage: watch ADDR   (memory word 00000-1FFFF)");
    return CONSOLE_STAY;
  }
  if (!memory_reader(w[1], MEM_WORDS - 1, adr, why)) {
    complain("watch: " + why);
    return CONSOLE_STAY;
  }
  int n = add_check(CHECK_WATCH, static_cast<unsigned>(adr));
  std::printf("Watch %d: word %05lX (now %04X)\n", n, adr, read_mem(static_cast<unsigned>(adr)));
  return CONSOLE_STAY;
}

ConsoleNext cmd_delete(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long long n;
  if (w.size() == 1) {
    delete_all_checks();
    std::printf("All breakpoints and watches deleted.\n");
  } else if (w.size() == 2 && parse_count(w[1], n)) {
    // The limit is tested before the cast to int; a larger count could otherwise turn into the
    // number of some other check. Numbers that name no check fall to the same complaint.
    if (n <= 0x7FFFFFFF && delete_check(static_cast<int>(n)))
      std::printf("Deleted %llu.\n", n);
    else
      complain("delete: no breakpoint " + w[1] + " (info break lists them)");
  } else {
    complain("usage: delete [N]   (N as info break lists it; no N: all)");
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_info(const std::vector<std::string> &w, const std::string &, bool) {
  // Tests whether "break" begins with the given word, so "info b" and "info br" work as well.
  if (w.size() == 2 && std::string("break").rfind(w[1], 0) == 0) {
    list_checks();
    return CONSOLE_STAY;
  }
  complain("usage: info break");
  return CONSOLE_STAY;
}

ConsoleNext cmd_regs(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() != 1) {
    complain("usage: regs");
    return CONSOLE_STAY;
  }
  view_print_regs(stdout);
  return CONSOLE_STAY;
}

ConsoleNext cmd_ex(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long adr;
  unsigned long long n = 1;
  std::string why;
  // The search starts at the second character, so a separator counts only after at least one
  // character of address. The test of w.size() comes first and keeps w[1] from being read when
  // there is no such word.
  const bool range = w.size() == 2 && w[1].find_first_of("-/", 1) != std::string::npos;
  // A range carries its own count, so a count word beside it is refused. When parse_count runs it
  // also stores the count in n, which the call below takes as its default.
  if (w.size() < 2 || w.size() > 3 || (range && w.size() == 3) ||
      (w.size() == 3 && (!parse_count(w[2], n) || n == 0))) {
    complain("usage: ex ADDR [N] | ex FIRST-LAST | ex ADDR/N   (memory words 00000-1FFFF, N decimal)");
    return CONSOLE_STAY;
  }
  // n goes in as the count for a plain address and comes out as the count to print, whichever of
  // the three forms was typed.
  if (!parse_range(w[1], MEM_WORDS - 1, memory_reader, n, adr, n, why)) {
    complain("ex: " + why);
    return CONSOLE_STAY;
  }
  for (unsigned long long i = 0; i < n; ++i) {
    // Starts a row every 8 words and ends the one before it, except at the first. "ex 100 10"
    // prints eight words after 00100: and two after 00108:.
    if (i % 8 == 0) std::printf("%s%05llX:", i ? "\n" : "", adr + i);
    std::printf(" %04X", read_mem(static_cast<unsigned>(adr + i)));
  }
  std::printf("\n");
  return CONSOLE_STAY;
}

ConsoleNext cmd_dep(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long adr, v;
  if (w.size() != 3 || !parse_hex(w[1], MEM_WORDS - 1, adr) || !parse_hex(w[2], 0xFFFF, v)) {
    complain("usage: dep ADDR VALUE   (memory word 00000-1FFFF, value 0000-FFFF)");
    return CONSOLE_STAY;
  }
  // Asked before the write, once the arguments are known to be good. When it refuses, neither the
  // memory nor the watches' remembered values are touched.
  if (!input_passes(INPUT_DEP, static_cast<int>(adr), static_cast<int>(v), 0, nullptr, "memory")) return CONSOLE_STAY;
  write_mem(static_cast<unsigned>(adr), static_cast<unsigned>(v));
  rebase_watches(); // a watch stops for the machine's writes, not for this one
  return CONSOLE_STAY;
}

ConsoleNext cmd_dis(const std::vector<std::string> &w, const std::string &, bool) {
  // Without an address the listing starts at the word about to run, ten words long.
  unsigned long adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
  unsigned long long n = 10;
  std::string why;
  const bool range = w.size() >= 2 && w[1].find_first_of("-/", 1) != std::string::npos;
  if (w.size() > 3 || (range && w.size() == 3) || (w.size() == 3 && (!parse_count(w[2], n) || n == 0))) {
    complain("usage: dis [ADDR|LABEL [N]] | dis FIRST-LAST | dis ADDR/N   (micro address 000-FFF, N decimal)");
    return CONSOLE_STAY;
  }
  if (w.size() >= 2 && !parse_range(w[1], MICRO_CODE_SIZE - 1, micro_reader, n, adr, n, why)) {
    complain("dis: " + why);
    return CONSOLE_STAY;
  }
  // The second bound is needed for the default form, which does not pass through parse_range: with
  // the machine at FFC and n at 10, only FFC to FFF are shown.
  for (unsigned long long i = 0; i < n && adr + i < MICRO_CODE_SIZE; ++i) {
    const unsigned a = static_cast<unsigned>(adr + i);
    std::printf("%s\n", view_dis_line(a, a == (bs_mcadr & (MICRO_CODE_SIZE - 1u))).c_str());
  }
  return CONSOLE_STAY;
}

// The two traces, of micro steps and of Mcode dispatches: one command each,
// alike but for the names.
struct TraceKind {
  const char *command, *title;
  // The functions of checks.h for one trace, so that trace_command can serve both without knowing
  // which it has. title and command differ only in the texts shown.
  bool (*on)(const char *path, std::string &error);
  void (*off)();
  bool (*is_on)();
  const std::string &(*target)();
};
const TraceKind step_trace = {"trace", "Trace", trace_on, trace_off, trace_is_on, trace_target};
const TraceKind dispatch_trace = {"mtrace", "Mcode trace", mtrace_on, mtrace_off, mtrace_is_on, mtrace_target};

ConsoleNext trace_command(const TraceKind &t, const std::vector<std::string> &w) {
  if (w.size() == 1) {
    if (!t.is_on())
      std::printf("%s off.\n", t.title);
    else
      std::printf("%s on, to %s.\n", t.title, t.target().empty() ? "standard output" : t.target().c_str());
  } else if (w[1] == "on" && w.size() <= 3) {
    std::string err;
    // Turning a trace on first ends the one already running, so "trace on" without a file also
    // moves a file trace to standard output. If the new file cannot be opened, no trace is left
    // on, the earlier one included.
    if (!t.on(w.size() == 3 ? w[2].c_str() : nullptr, err))
      complain(std::string(t.command) + ": " + (w.size() == 3 ? w[2] : std::string()) + ": " + err);
  } else if (w[1] == "off" && w.size() == 2) {
    t.off();
  } else {
    complain(std::string("usage: ") + t.command + " on [FILE] | " + t.command + " off");
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_trace(const std::vector<std::string> &w, const std::string &, bool) {
  return trace_command(step_trace, w);
}

// What idling has done: the passes skipped on machine time, the waits on the
// host's clock.
void print_idle() {
  // The machine time is the number of steps skipped times the length of one step in nanoseconds;
  // 1e-9 turns it into seconds.
  const IdleStats &s = idle_stats;
  std::printf("idle %s: %" PRIu64 " idle passes found, %" PRIu64 " passes skipped (%" PRIu64
              " steps, %.6f s of machine time), %" PRIu64 " waits, %.3f s of host time idle\n",
              SimIdle ? "on" : "off", s.found, s.passes_skipped, s.steps_skipped,
              static_cast<double>(s.steps_skipped) * MICRO_STEP_NS * 1e-9, s.waits, s.host_idle_s);
}

ConsoleNext cmd_stats(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() == 2 && w[1] == "on") {
    // Starting clears the earlier counts, while "stats off" only stops the counting. The figures
    // collected can therefore still be listed after it, until the next "stats on".
    stats_on();
    return CONSOLE_STAY;
  }
  if (w.size() == 2 && w[1] == "off") {
    stats_off();
    return CONSOLE_STAY;
  }
  if (w.size() != 1) {
    complain("usage: stats [on|off]");
    return CONSOLE_STAY;
  }
  // Two sets of figures follow: the totals of the run, which need no checking, and further down
  // the counts that checked_run collected while the statistics were on.
  const uint64_t steps = total_steps(), mcodes = total_mcodes();
  std::printf("steps %" PRIu64 " (%.6f s of machine time), Mcodes %" PRIu64 "\n", steps,
              static_cast<double>(steps) * MICRO_STEP_NS * 1e-9, mcodes);
  if (run_engine() == RunEngine::NATIVE) {
    const NativeStats n = native_stats();
    // Adding 1023 rounds up to whole KB: 1 byte and 1024 bytes both show as 1, 1025 bytes as 2.
    std::printf("engine native: %" PRIu64 " blocks translated (%" PRIu64 " KB of code)\n", n.blocks,
                (n.bytes + 1023) / 1024);
  } else {
    std::printf("engine %s\n", run_engine_name(run_engine()));
  }
  // The rates of the steps run: skipped idle passes are not run.
  if (running_seconds > 0)
    std::printf("running %.3f s of host time: %.3f million steps/s, %.3f million Mcodes/s%s\n", running_seconds,
                steps_run() / running_seconds / 1e6, mcodes_run() / running_seconds / 1e6,
                idle_stats.steps_skipped ? " (idle passes skipped not counted)" : "");
  print_idle();
  const McodeStats &s = stats();
  std::printf("statistics %s: %" PRIu64 " steps, %" PRIu64 " Mcodes%s\n", stats_is_on() ? "on" : "off",
              s.steps, s.mcodes, stats_is_on() || s.steps ? " counted since stats on" : "");
  // The histogram, most frequent byte first.
  std::vector<int> order;
  for (int b = 0; b < 256; ++b)
    if (s.hist[b]) order.push_back(b);
  // Equal counts are ordered by byte value, so the same counts give the same listing each time.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return s.hist[a] != s.hist[b] ? s.hist[a] > s.hist[b] : a < b;
  });
  // The division by s.mcodes cannot meet zero here: a byte is in order only if its count is above
  // 0, and checked_run raises mcodes together with each of those counts.
  for (int b : order)
    std::printf("  %02X %-12s %12" PRIu64 " %6.2f%%\n", b, view_mnemonic(static_cast<unsigned>(b)).c_str(),
                s.hist[b], 100.0 * static_cast<double>(s.hist[b]) / static_cast<double>(s.mcodes));
  return CONSOLE_STAY;
}

// The text is taken from the raw line, since splitting into words would lose the blanks between
// them. The escapes are resolved first and the bytes queued only if that succeeded; err holds the
// message of whichever of the two failed.
ConsoleNext cmd_keys(const std::vector<std::string> &w, const std::string &line, bool) {
  std::string bytes, err;
  if (w.size() < 2) {
    complain("usage: keys TEXT   (\\r or \\n Return, \\t Tab, \\e Escape, \\\\, \\xHH)");
  } else if (!unescape_keys(rest_of(line), bytes, err) || !queue_keys(bytes, err)) {
    complain(("keys: " + err));
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_screenshot(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() > 2) {
    complain("usage: screenshot [FILE.png]");
    return CONSOLE_STAY;
  }
  // Without a name a numbered one is picked in the current directory; an empty result means that
  // none was free, and nothing is written.
  std::string path = w.size() == 2 ? w[1] : next_screenshot_name(".");
  std::string err;
  if (path.empty())
    complain("screenshot: every numbered name is taken");
  else if (!console_screenshot(path.c_str(), err))
    complain(("screenshot: " + path + ": " + err));
  else
    std::printf("Screenshot %s\n", path.c_str());
  return CONSOLE_STAY;
}

ConsoleNext cmd_reset(const std::vector<std::string> &w, const std::string &, bool fatal) {
  if (w.size() > 2 || (w.size() == 2 && w[1] != "cold")) {
    complain("usage: reset [cold]");
    return CONSOLE_STAY;
  }
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  const bool cold = w.size() == 2;
  // Asked after the arguments and the fatal state have been checked and before the reset; when it
  // refuses, the machine stays as it was.
  if (!input_passes(INPUT_RESET, cold)) return CONSOLE_STAY;
  reset_cpu(cold);
  // A cold reset clears the memory. With the old values kept, a watch on a word that was not zero
  // would stop the next step, although the machine's program did not write it. The checks
  // themselves stay set.
  rebase_watches();
  std::printf("%s reset.\n", cold ? "Cold" : "Warm");
  show_position();
  return CONSOLE_STAY;
}

// Runs nothing itself: it puts the file on top of the stack, and next_line takes the following
// commands from there. When the file ends, reading returns to the line after this "do". A file
// that cannot be opened leaves the stack as it was.
ConsoleNext cmd_do(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() != 2) {
    complain("usage: do FILE");
    return CONSOLE_STAY;
  }
  if (sources.size() >= MAX_DO_DEPTH) {
    complain("do: command files nest too deep");
    return CONSOLE_STAY;
  }
  std::string why;
  std::FILE *f = open_regular_file(w[1].c_str(), why, COMMAND_FILE_LIMIT);
  if (!f) {
    complain(("do: " + w[1] + ": " + why));
    return CONSOLE_STAY;
  }
  sources.push_back({f, w[1], 0});
  return CONSOLE_STAY;
}

ConsoleNext cmd_quit(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() != 1) {
    complain("usage: quit");
    return CONSOLE_STAY;
  }
  return CONSOLE_QUIT;
}

// attach and detach go through the cartridge's own close and load, as the
// window's image choice and online switch do: write-back as the settings say,
// and an image that could not be written back stays loaded.
// A NAME is looked for in the image directory; a PATH (with a '/') is any
// file, its directory becoming the image directory as the window's ImageDir
// would make it.
ConsoleNext cmd_attach(const std::vector<std::string> &w, const std::string &, bool fatal) {
  if (w.size() != 2) {
    complain(std::string("usage: attach NAME | PATH   (a cartridge image in the image directory ") + SimDir +
             ", or any image file)");
    return CONSOLE_STAY;
  }
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  const std::string &arg = w[1];
  // The last slash parts directory and name: "x.img" keeps SimDir, "/x.img" gives "/" and "x.img",
  // "../disks/x.img" gives "../disks" and "x.img". dir is a copy of its own, so SimDir can be
  // overwritten from it below.
  const size_t slash = arg.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(SimDir) : slash == 0 ? "/" : arg.substr(0, slash);
  const std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
  const std::string path = slash == std::string::npos ? path_join(SimDir, name) : arg;
  // A path ending in a slash leaves an empty name and is refused here. The lengths must be below
  // the sizes of the settings' buffers, with room for the closing zero, or snprintf would cut the
  // name and another file could be meant.
  if (name.empty() || name == "." || name == ".." || name.size() >= sizeof SimDskImg || dir.size() >= sizeof SimDir) {
    complain("attach: " + arg + ": not the name of an image file");
    return CONSOLE_STAY;
  }
  // Tested while the old cartridge is still in place: a missing file or a directory is refused
  // without detaching anything.
  const HostFileStatus st = file_status(path.c_str());
  if (!st.is_regular) {
    complain("attach: " + path + ": " + (st.exists ? "not a regular file" : std::strerror(ENOENT)));
    return CONSOLE_STAY;
  }
  history_input_comes();
  // Must come before SimDir and SimDskImg change, as the path reported on failure is still that of
  // the old image. From here on the old image is closed, and a failed load below does not bring it
  // back.
  if (!close_dsk_image()) {
    complain(std::string("attach: ") + dsk_image_path() + " could not be written back; it stays attached");
    return CONSOLE_STAY;
  }
  std::snprintf(SimDir, sizeof SimDir, "%s", dir.c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", name.c_str());
  DiskOn(true);
  open_dsk_image();
  // Whether the load worked is read from SimDskRead. If it did not, the settings already name the
  // new image and the drive has been switched on.
  if (SimDskRead)
    std::printf("Attached %s.\n", dsk_image_path());
  else
    complain("attach: " + path + ": the image could not be loaded");
  return CONSOLE_STAY;
}

ConsoleNext cmd_detach(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() != 1) {
    complain("usage: detach");
    return CONSOLE_STAY;
  }
  history_input_comes();
  // With no image loaded the drive is still switched off, so the command ends in the same state
  // either way.
  if (!SimDskRead) {
    DiskOn(false);
    std::printf("No cartridge image is attached; the drive is off line.\n");
    return CONSOLE_STAY;
  }
  // Path, write-back setting and changes are noted before DiskOn(false), which closes the image;
  // the message afterwards tells what was true at that moment.
  const std::string path = dsk_image_path();
  const bool back = SimDskWrtBk, changed = dsk_written;
  DiskOn(false);
  // An image still loaded after the drive went off line is one that could not be written back. Its
  // sectors remain in memory, so the changes are not lost yet.
  if (SimDskRead)
    complain("detach: " + path + " could not be written back; it stays in memory");
  else
    std::printf("Detached %s (%s); the drive is off line.\n", path.c_str(),
                back ? "written back" : changed ? "write-back off: the sectors written are dropped" : "unchanged");
  return CONSOLE_STAY;
}

ConsoleNext cmd_set(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long long n;
  // Gets the words first and returns true for the forms it has dealt with. What it leaves, such as
  // "set history N" and "set idle", is handled below.
  if (history_set(w)) return CONSOLE_STAY;
  if (w.size() == 3 && w[1] == "idle" && (w[2] == "on" || w[2] == "off")) {
    SimIdle = w[2] == "on";
    std::printf("Idle %s.\n", SimIdle ? "on" : "off");
    return CONSOLE_STAY;
  }
  if (w.size() != 3 || w[1] != "history" || !parse_count(w[2], n) || n > 1000000) {
    complain("usage: set history on|off|SIZE|N   (SIZE: the history's memory, as 64M; N: keep the last N "
             "micro steps run, up to 1000000, 0: none)  or  set idle on|off");
    return CONSOLE_STAY;
  }
  // Starts an empty ring of n entries, so steps recorded under an earlier size are dropped even
  // when the size is the same. While n is above 0 every step has to go through checked_run; 0
  // lifts that.
  set_history(static_cast<size_t>(n));
  if (n)
    std::printf("The last %llu steps run are kept.\n", n);
  else
    std::printf("No steps run are kept.\n");
  return CONSOLE_STAY;
}

ConsoleNext cmd_show(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long long k = 20;
  if (w.size() == 2 && w[1] == "idle") {
    print_idle();
    return CONSOLE_STAY;
  }
  if (w.size() < 2 || w.size() > 3 || w[1] != "history" || (w.size() == 3 && (!parse_count(w[2], k) || k == 0))) {
    complain("usage: show history [K]   (the last K steps of the history, 20 when not given)  or  show idle");
    return CONSOLE_STAY;
  }
  history_show();
  if (!history_size()) {
    std::printf("No steps run are kept (set history N keeps the last N).\n");
    return CONSOLE_STAY;
  }
  // history_last cuts k to the number of steps recorded, so asking for more than there are lists
  // them all.
  const std::vector<HistoryEntry> h = history_last(static_cast<size_t>(k));
  for (size_t i = 0; i < h.size(); ++i) {
    const std::string &l = view_label(h[i].adr);
    char head[64], tail[64] = "";
    // The steps are numbered back from now: of three entries the first printed is -3 and the last,
    // the step run most recently, is -1.
    std::snprintf(head, sizeof head, "%6lld  %03X  %-12s", -static_cast<long long>(h.size() - i), h[i].adr,
                  l.empty() ? "" : (l + ":").c_str());
    // A negative byte marks a step that dispatched no Mcode; its line ends after the label, and
    // the padding is stripped below.
    if (h[i].byte >= 0) {
      const std::string &m = view_mnemonic(static_cast<unsigned>(h[i].byte));
      std::snprintf(tail, sizeof tail, " mcode %02X%s%s pc %04X", static_cast<unsigned>(h[i].byte),
                    m.empty() ? "" : " ", m.c_str(), h[i].pc);
    }
    std::string line = std::string(head) + tail;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return CONSOLE_STAY;
}

// Stays in the session whatever the outcome, so the machine can be looked at where history_back
// has left it.
ConsoleNext cmd_back(const std::vector<std::string> &w, const std::string &, bool fatal) {
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  history_back(w);
  return CONSOLE_STAY;
}

ConsoleNext cmd_mtrace(const std::vector<std::string> &w, const std::string &, bool) {
  return trace_command(dispatch_trace, w);
}

// Declared ahead because the references form a ring: the table below names cmd_help, and cmd_help
// walks the table.
ConsoleNext cmd_help(const std::vector<std::string> &, const std::string &, bool);

// The state table's commands (console/state_cmds.cpp). The word after ex or
// dep is a row when it names one (a name wins over a hexadecimal address: ex
// C is the carry) or is no number at all (the row lookup then says why);
// else, and always after "mem" (ex mem C) or for a range, a memory address.
// An address with a leading 0 (ex 0C) names no row.
bool word_names_row(const std::vector<std::string> &w) {
  // A bare "ex" or "dep" is no row; it goes on to the memory command, which answers with its
  // usage.
  if (w.size() < 2) return false;
  const std::string &word = w[1];
  if (word.find_first_of("-/", 1) != std::string::npos) return false; // FIRST-LAST, ADDR/N
  unsigned long v;
  return state_names_row(word) || !parse_hex(word, ~0ul, v);
}
// "ex mem ADDR ..." and "dep mem ADDR VALUE": the memory command without "mem".
std::vector<std::string> without_mem(const std::vector<std::string> &w) {
  std::vector<std::string> rest(w);
  // Needs a word after "mem"; a bare "ex mem" is left whole and is then looked up as the name of a
  // row.
  if (rest.size() >= 3 && rest[1] == "mem") rest.erase(rest.begin() + 1);
  return rest;
}
ConsoleNext cmd_ex_state(const std::vector<std::string> &w, const std::string &line, bool fatal) {
  if (w.size() >= 3 && w[1] == "mem") return cmd_ex(without_mem(w), line, fatal);
  if (!word_names_row(w)) return cmd_ex(w, line, fatal);
  state_ex(w);
  return CONSOLE_STAY;
}
ConsoleNext cmd_dep_state(const std::vector<std::string> &w, const std::string &line, bool fatal) {
  if (w.size() >= 3 && w[1] == "mem") return cmd_dep(without_mem(w), line, fatal);
  if (!word_names_row(w)) return cmd_dep(w, line, fatal);
  state_dep(w);
  return CONSOLE_STAY;
}
ConsoleNext cmd_info_state(const std::vector<std::string> &w, const std::string &line, bool fatal) {
  // "state" must be written out. Any other word goes to cmd_info, which accepts the beginnings of
  // "break".
  if (w.size() < 2 || w[1] != "state") return cmd_info(w, line, fatal);
  state_info(w);
  return CONSOLE_STAY;
}
ConsoleNext cmd_save(const std::vector<std::string> &w, const std::string &, bool) {
  state_save(w);
  return CONSOLE_STAY;
}
ConsoleNext cmd_restore(const std::vector<std::string> &w, const std::string &, bool fatal) {
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  state_restore(w);
  return CONSOLE_STAY;
}

// The order matters. find_command takes the first row that fits, so "st" is step and "sta" is
// stats, "de" is dep and "del" is delete. "go" must stay the second row, because "c" is mapped to
// it by index. A row with an empty name and no function belongs to the command above it and must
// stay below it.
const Command commands[] = {
    {"step", 1, nullptr, "step [N]            run N micro steps (1), then show where the machine is", cmd_step},
    {"go", 1, "cont", "go [ADDR|LABEL]     let the machine run, to that micro address once (cont, c)", cmd_go},
    {"break", 1, nullptr, "break ADDR|LABEL    stop before the word at a micro address runs", cmd_break},
    {"", 0, nullptr, "break mcode BYTE    stop when that Mcode byte (or mnemonic) is dispatched", nullptr},
    {"watch", 1, nullptr, "watch ADDR          stop when the memory word changes", cmd_watch},
    {"delete", 3, nullptr, "delete [N]          delete breakpoint or watch N, or all", cmd_delete},
    {"info", 1, nullptr, "info break          list the breakpoints and watches", cmd_info_state},
    {"", 0, nullptr, "info state [DEV]    list the state table's devices (or a device's rows)", nullptr},
    {"regs", 1, nullptr, "regs                every register of the machine", cmd_regs},
    {"ex", 1, "examine", "ex ADDR [N]         N memory words from ADDR, as the processor sees them", cmd_ex_state},
    {"", 0, nullptr, "ex FIRST-LAST       memory words FIRST to LAST; ex ADDR/N: N words", nullptr},
    {"", 0, nullptr, "ex NAME[I]|DEVICE   a row of the state table (ex Pc_reg, ex r5, ex MD120)", nullptr},
    {"", 0, nullptr, "ex REG              a register by its short name: pc f sr md ma bank q c psw sp", nullptr},
    {"", 0, nullptr, "                    upc usp mask r0-r15 (ex pc, ex r5: its 16 bits)", nullptr},
    {"", 0, nullptr, "                    a name wins over an address: ex C is the carry; the memory", nullptr},
    {"", 0, nullptr, "                    word is ex 0C (a leading 0) or ex mem C", nullptr},
    {"dep", 1, "deposit", "dep ADDR VALUE      write a memory word", cmd_dep_state},
    {"", 0, nullptr, "dep NAME[I] VALUE   write a row of the state table (dep r5 1234)", nullptr},
    {"", 0, nullptr, "dep REG VALUE       a register by its short name (dep pc 100); dep mem ADDR VALUE", nullptr},
    {"dis", 2, nullptr, "dis [ADDR [N]]      disassemble N micro words (=> marks the next one)", cmd_dis},
    {"", 0, nullptr, "dis FIRST-LAST      micro words FIRST to LAST; dis ADDR/N: N words", nullptr},
    {"trace", 1, nullptr, "trace on|off [FILE] one line per micro step with what it changed", cmd_trace},
    {"stats", 2, nullptr, "stats [on|off]      steps, Mcodes, rates; the Mcode histogram while on", cmd_stats},
    {"keys", 1, nullptr, "keys TEXT           type TEXT on the Lilith's keyboard (\\r Return)", cmd_keys},
    {"screenshot", 2, nullptr, "screenshot [FILE]   the display as a PNG file", cmd_screenshot},
    {"reset", 3, nullptr, "reset [cold]        restart the microprogram (cold: memory cleared)", cmd_reset},
    {"save", 2, nullptr, "save FILE           write the machine's state to FILE", cmd_save},
    {"restore", 4, nullptr, "restore FILE [--force] the machine's state from FILE (--force: other PROMs)", cmd_restore},
    {"do", 2, nullptr, "do FILE             run the console commands in FILE", cmd_do},
    {"until", 1, nullptr, "until mcode BYTE    run on to the next dispatch of that Mcode byte (or mnemonic)", cmd_until},
    {"mstep", 2, nullptr, "mstep [N]           run to the N-th next Mcode dispatch (1): byte, mnemonic, Pc", cmd_mstep},
    {"mtrace", 2, nullptr, "mtrace on [FILE]    one line per Mcode dispatched: Pc, byte, mnemonic (off ends it)", cmd_mtrace},
    {"back", 2, nullptr, "back [N]            go back N micro steps (1) in the history", cmd_back},
    {"", 0, nullptr, "back mcode [N]      go back N Mcodes (1): to just after that dispatch", nullptr},
    {"", 0, nullptr, "back to break       go back to the last breakpoint or watch stop before now", nullptr},
    {"set", 3, nullptr, "set history on|off  keep checkpoints and inputs for back (SIZE: its memory, as 64M)", cmd_set},
    {"", 0, nullptr, "set history N       keep the last N micro steps run (0: none, the default)", nullptr},
    {"", 0, nullptr, "set idle on|off     skip an idle machine's repeating passes (on, the default)", nullptr},
    {"show", 2, nullptr, "show history [K]    the history's span and memory; the last K steps kept", cmd_show},
    {"", 0, nullptr, "show idle           idle passes found and skipped, host time idle", nullptr},
    {"attach", 2, nullptr, "attach NAME         load the cartridge image NAME of the image directory", cmd_attach},
    {"", 0, nullptr, "attach PATH         load any image file (PATH has a /: ./x.img, ../disks/x.img)", nullptr},
    {"detach", 3, nullptr, "detach              close the cartridge image (write-back as set), drive off line", cmd_detach},
    {"quit", 1, "exit", "quit                end the program (exit)", cmd_quit},
    {"help", 1, "?", "help [CMD]          this list, or what one command does", cmd_help},
};

const Command *find_command(const std::string &word);

ConsoleNext cmd_help(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() > 2) {
    complain("usage: help [CMD]");
    return CONSOLE_STAY;
  }
  if (w.size() == 2) {
    const Command *c = find_command(w[1]);
    if (!c) {
      complain("help: no command " + w[1] + "; help lists them");
      return CONSOLE_STAY;
    }
    // Prints the command's own line and then the rows without a function that follow it, up to the
    // next command: "help break" gives two lines. The pointer test comes first so that the last
    // command does not read past the table.
    for (const Command *e = c; e < std::end(commands) && (e == c || !e->run); ++e)
      std::printf("  %s\n", e->usage);
    // The shortest form is cut from the name itself: delete with 3 gives "del". The extra "c" of
    // go is added by hand, since a row has room for one alias.
    std::string forms = std::string(c->name).substr(0, c->shortest);
    if (c->alias) forms += std::string(", ") + c->alias;
    if (c->run == cmd_go) forms += ", c";
    std::printf("  (shortest form: %s)\n", forms.c_str());
    return CONSOLE_STAY;
  }
  std::printf("Commands, also shortened (s step, g go, b break, e ex, d dep, q quit);\n"
              "addresses and values are hexadecimal, counts decimal; help CMD for one:\n");
  for (const Command &c : commands)
    std::printf("  %s\n", c.usage);
  return CONSOLE_STAY;
}

const Command *find_command(const std::string &word) {
  // "c" would otherwise match nothing, as aliases must be typed in full and no command's name
  // begins with it. The index is the place of "go" in the table.
  if (word == "c") return &commands[1];
  for (const Command &c : commands) {
    if (!c.run) continue;
    if (c.alias && word == c.alias) return &c;
    // The word must be at least the shortest form and no longer than the name. The length test
    // also guards the comparison, which covers just the characters typed: "steps" is refused
    // though it begins with "step".
    if (word.size() >= c.shortest && word.size() <= std::strlen(c.name) &&
        std::strncmp(c.name, word.c_str(), word.size()) == 0)
      return &c;
  }
  return nullptr;
}

// ---- the session ----

bool keep_window_alive() {
  // Handed to read_console_line so the window keeps being served while the console waits for
  // input. False means that the program is to end, either already or because of an event handled
  // in this call.
  if (SimExit) return false;
  if (flag_is_set(fl_update_disp)) {
    // Cleared before drawing, so that an update asked for during the drawing stays marked for the
    // next call.
    flag_clear(fl_update_disp);
    host_ui.update_disp();
  }
  host_ui.check_event();
  return !SimExit;
}

// The next command line: from the innermost "do" file, else standard input.
LineResult next_line(std::string &line, bool fatal) {
  // Loops because a file may end without giving a line, and the file below it may be at its end
  // too. Standard input is read once the stack is empty.
  while (!sources.empty()) {
    Source &s = sources.back();
    char buf[4096];
    if (std::fgets(buf, sizeof buf, s.f)) {
      ++s.line;
      line = buf;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      return LINE_OK;
    }
    std::fclose(s.f);
    // Copied before the pop, which destroys the entry that s refers to.
    const bool then_go = s.then_go;
    sources.pop_back();
    if (then_go) {
      // The end of such a file acts as if "go" had been typed, so it passes through
      // console_command like any other line.
      line = "go";
      return LINE_OK;
    }
  }
  // The prompt appears only at a terminal, keeping piped output free of it. After a fatal error
  // the window is no longer served while waiting.
  return read_console_line(stdin_is_terminal() ? "vandrel> " : "", line,
                           fatal ? nullptr : keep_window_alive);
}

// Runs the session; true when it ended by quit or the end of the input.
bool session(const char *why, bool fatal) {
  // Each way out of the loop below reaches console_leave, so the clock and the window's stopped
  // notice are set back however the session ends.
  console_enter(why);
  bool quit = false;
  for (;;) {
    std::string line;
    LineResult r = next_line(line, fatal);
    if (r == LINE_EOF) {
      quit = true;
      break;
    }
    // The wait was ended from outside, not by the user's quit: the result is false and the caller
    // leaves the exit state as it finds it.
    if (r == LINE_EXIT) break;
    ConsoleNext next = console_command(line, fatal);
    if (next == CONSOLE_GO) break;
    if (next == CONSOLE_QUIT) {
      quit = true;
      break;
    }
  }
  console_leave();
  return quit;
}

// Called through run_checks when a check has stopped the machine. It returns when the user lets
// the machine run on or ends the program.
void stopped_by_check(const char *why) { console_session(why); }

void fatal_state(int code) {
  if (console_usable()) return; // the console shows it
  // Output already printed, such as trace lines, is flushed first so that the error appears after
  // it when both go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "vandrel: fatal error %d at %s\n", code, view_regs_line().c_str());
}

void fatal_console(int code, const char *msg) {
  if (!console_usable()) return;
  std::printf("The machine stopped with fatal error %d (%s); it cannot go on.\n", code, msg);
  view_print_regs(stdout);
  std::printf("quit ends the program with exit status 1.\n");
  // With fatal set, go, until and mstep all refuse, so this session cannot end by running the
  // machine; quit or the end of the input does it. The result is not needed, as there is no run to
  // return to.
  session(nullptr, true);
}

} // namespace

// Connects the console to the run loop and to the fatal error path. It belongs before the machine
// runs: until then checks have no function to run through, and a fatal error does not reach the
// console.
void console_init() {
  view_load_labels();
  run_checks.run = checked_run;
  run_checks.stopped = stopped_by_check;
  update_run_checks();
  sim_fatal_hooks.before = fatal_state;
  sim_fatal_hooks.stopped = fatal_console;
  // Starts the clock afresh, so the time from program start to here does not lower the rates.
  resume_clock();
}

bool console_do_at_start(const std::string &path, bool stay, std::string &error) {
  std::string why;
  std::FILE *f = open_regular_file(path.c_str(), why, COMMAND_FILE_LIMIT);
  if (!f) {
    error = path + ": " + why;
    return false;
  }
  // Only queued here; its commands are read once a session starts. With stay false the end of the
  // file lets the machine run, with stay true reading passes on to standard input.
  sources.push_back({f, path, 0, !stay});
  return true;
}

// The counterpart of console_leave. The clock is paused first, so neither the messages nor the
// time at the prompt count as running.
void console_enter(const char *why) {
  pause_clock();
  clear_one_time_stops(); // a "go ADDR" ends at any stop
  host_ui.show_stopped("at the console");
  if (why) std::printf("%s\n", why);
  show_position();
}

void console_leave() {
  host_ui.show_stopped(nullptr);
  resume_clock();
  // Pushes out what the commands printed before the machine goes on, which may take long before
  // anything else is flushed.
  std::fflush(stdout);
}

void console_session(const char *why) {
  // Without a reason of its own the session opens with the text of the last check's stop. True
  // means quit or the end of the input and asks the program to exit; after any other end the
  // caller simply goes on.
  if (session(why ? why : stop_reason().c_str(), false)) {
    SimExit = 1;
    SimDspModeSwitch = 0;
  }
}

ConsoleNext console_command(const std::string &line, bool fatal) {
  std::vector<std::string> w = split(line);
  // Blank lines and lines whose first word begins with # or ; do nothing, which allows remarks in
  // command files.
  if (w.empty() || w[0][0] == '#' || w[0][0] == ';') return CONSOLE_STAY;
  const Command *c = find_command(w[0]);
  if (!c) {
    // Inside a command file the complaint names the file and line, since the user did not see the
    // line go by. The top of the stack is the file that the line came from.
    if (!sources.empty())
      complain(("unknown command '" + w[0] + "' (" + sources.back().name + " line " +
                std::to_string(sources.back().line) + "); help lists them"));
    else
      complain("unknown command '" + w[0] + "'; help lists them");
    return CONSOLE_STAY;
  }
  ConsoleNext next = c->run(w, line, fatal);
  // Flushed after each command, so a program reading the console through a pipe sees the answer
  // before it sends the next line.
  std::fflush(stdout);
  return next;
}

bool console_screenshot(const char *path, std::string &error) {
  const DisplayFormat f = display_format(SimDspLsc);
  // mem is viewed as bytes before the offset is added, while DSP_AREA_WORD counts 16-bit words,
  // hence the factor 2: word 10 would begin at byte 20. Without the cast the sum would be scaled
  // by the size of mem's elements.
  const unsigned char *area = reinterpret_cast<const unsigned char *>(mem) + 2 * DSP_AREA_WORD;
  return write_display_png(path, area, f.width, f.height, SimDspWob, error);
}
