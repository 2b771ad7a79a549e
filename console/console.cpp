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
#include <vector>

#include "console/checks.h"
#include "console/keys.h"
#include "console/line_input.h"
#include "console/machine_view.h"
#include "engine/cpu.h"
#include "shell/display_format.h"
#include "shell/host_ui.h"
#include "shell/loops.h"
#include "shell/run_control.h"
#include "shell/screenshot.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

namespace {

// ---- command files and time spent running ----

struct Source {
  std::FILE *f;
  std::string name;
  int line;
};
std::vector<Source> sources; // "do" files; the top one is read first
constexpr size_t MAX_DO_DEPTH = 8;

using steady = std::chrono::steady_clock;
steady::time_point running_since = steady::now();
double running_seconds = 0;
bool stopped_now = false;

void pause_clock() {
  if (stopped_now) return;
  running_seconds += std::chrono::duration<double>(steady::now() - running_since).count();
  stopped_now = true;
}
void resume_clock() {
  running_since = steady::now();
  stopped_now = false;
}

// ---- words and numbers ----

std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

bool parse_hex(const std::string &t, unsigned long max, unsigned long &v) {
  const char *s = t.c_str();
  if (t.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  if (!*s) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(s, &end, 16);
  if (errno || *end || *s == '-' || *s == '+' || n > max) return false;
  v = static_cast<unsigned long>(n);
  return true;
}

bool parse_count(const std::string &t, unsigned long long &v) {
  if (t.empty() || t[0] == '-' || t[0] == '+') return false;
  char *end = nullptr;
  errno = 0;
  v = std::strtoull(t.c_str(), &end, 10);
  return !errno && !*end;
}

void complain(const std::string &msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
}

// A micro address: a label or a number below 4096.
bool micro_address(const std::string &t, unsigned &adr) {
  int l = view_label_address(t);
  if (l >= 0) {
    adr = static_cast<unsigned>(l);
    return true;
  }
  unsigned long v;
  if (!parse_hex(t, MICRO_CODE_SIZE - 1, v)) return false;
  adr = static_cast<unsigned>(v);
  return true;
}

void show_position() { std::printf("%s\n", view_dis_line(bs_mcadr, true).c_str()); }

// The rest of the line after the command word, surrounding quotes removed.
std::string rest_of(const std::string &line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  if (i < line.size()) ++i;
  std::string r = line.substr(i);
  if (r.size() >= 2 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
  return r;
}

// ---- the commands ----

struct Command {
  const char *name;
  size_t shortest; // the shortest prefix accepted
  const char *alias;
  const char *usage;
  ConsoleNext (*run)(const std::vector<std::string> &w, const std::string &line, bool fatal);
};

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
  skip_break_once();
  resume_clock();
  const uint64_t ran = run_machine(n);
  pause_clock();
  if (ran < n) {
    if (step_limit_reached())
      std::printf("The step limit is reached.\n");
    else
      std::printf("%s\n", stop_reason().c_str());
  }
  show_position();
  return CONSOLE_STAY;
}

ConsoleNext cmd_go(const std::vector<std::string> &, const std::string &, bool fatal) {
  if (refuse_after_fatal(fatal)) return CONSOLE_STAY;
  skip_break_once();
  return CONSOLE_GO;
}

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
    int b = view_mnemonic_byte(w[2]);
    unsigned long v = 0;
    if (b < 0 && !parse_hex(w[2], 0xFF, v)) {
      complain("break mcode: '" + w[2] + "' is neither an Mcode byte (00-FF) nor a known mnemonic");
      return CONSOLE_STAY;
    }
    if (b < 0) b = static_cast<int>(v);
    int n = add_check(CHECK_MCODE, static_cast<unsigned>(b));
    std::printf("Breakpoint %d: Mcode %02X dispatched\n", n, b);
    return CONSOLE_STAY;
  }
  unsigned adr;
  if (w.size() != 2 || !micro_address(w[1], adr)) {
    complain("usage: break ADDR|LABEL  or  break mcode BYTE|MNEMONIC  (micro address 000-FFF)");
    return CONSOLE_STAY;
  }
  int n = add_check(CHECK_BREAK, adr);
  std::printf("Breakpoint %d at %03X\n", n, adr);
  return CONSOLE_STAY;
}

ConsoleNext cmd_watch(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long adr;
  if (w.size() != 2 || !parse_hex(w[1], MEM_WORDS - 1, adr)) {
    complain("usage: watch ADDR   (memory word 00000-1FFFF)");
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
  } else if (w.size() == 2 && parse_count(w[1], n) && delete_check(static_cast<int>(n))) {
    std::printf("Deleted %llu.\n", n);
  } else {
    complain("usage: delete [N]   (N as info break lists it; no N: all)");
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_info(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() == 2 && std::string("break").rfind(w[1], 0) == 0) {
    list_checks();
    return CONSOLE_STAY;
  }
  complain("usage: info break");
  return CONSOLE_STAY;
}

ConsoleNext cmd_regs(const std::vector<std::string> &, const std::string &, bool) {
  view_print_regs(stdout);
  return CONSOLE_STAY;
}

ConsoleNext cmd_ex(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned long adr;
  unsigned long long n = 1;
  if (w.size() < 2 || w.size() > 3 || !parse_hex(w[1], MEM_WORDS - 1, adr) ||
      (w.size() == 3 && (!parse_count(w[2], n) || n == 0))) {
    complain("usage: ex ADDR [N]   (memory word 00000-1FFFF, N words)");
    return CONSOLE_STAY;
  }
  if (n > MEM_WORDS - adr) n = MEM_WORDS - adr;
  for (unsigned long long i = 0; i < n; ++i) {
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
  write_mem(static_cast<unsigned>(adr), static_cast<unsigned>(v));
  rebase_watches(); // a watch stops for the machine's writes, not for this one
  return CONSOLE_STAY;
}

ConsoleNext cmd_dis(const std::vector<std::string> &w, const std::string &, bool) {
  unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
  unsigned long long n = 10;
  if (w.size() > 3 || (w.size() >= 2 && !micro_address(w[1], adr)) ||
      (w.size() == 3 && (!parse_count(w[2], n) || n == 0))) {
    complain("usage: dis [ADDR|LABEL [N]]   (micro address 000-FFF, N words)");
    return CONSOLE_STAY;
  }
  for (unsigned long long i = 0; i < n && adr + i < MICRO_CODE_SIZE; ++i) {
    unsigned a = static_cast<unsigned>(adr + i);
    std::printf("%s\n", view_dis_line(a, a == (bs_mcadr & (MICRO_CODE_SIZE - 1u))).c_str());
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_trace(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() == 1) {
    if (!trace_is_on())
      std::printf("Trace off.\n");
    else
      std::printf("Trace on, to %s.\n", trace_target().empty() ? "standard output" : trace_target().c_str());
  } else if (w[1] == "on" && w.size() <= 3) {
    std::string err;
    if (!trace_on(w.size() == 3 ? w[2].c_str() : nullptr, err))
      complain(("trace: " + (w.size() == 3 ? w[2] : std::string()) + ": " + err));
  } else if (w[1] == "off" && w.size() == 2) {
    trace_off();
  } else {
    complain("usage: trace on [FILE] | trace off");
  }
  return CONSOLE_STAY;
}

ConsoleNext cmd_stats(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() == 2 && w[1] == "on") {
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
  const uint64_t steps = total_steps(), mcodes = total_mcodes();
  std::printf("steps %" PRIu64 " (%.6f s of machine time), Mcodes %" PRIu64 "\n", steps,
              static_cast<double>(steps) * MICRO_STEP_NS * 1e-9, mcodes);
  if (run_engine() == RunEngine::NATIVE) {
    const NativeStats n = native_stats();
    std::printf("engine native: %" PRIu64 " blocks translated (%" PRIu64 " KB of code)\n", n.blocks,
                (n.bytes + 1023) / 1024);
  } else {
    std::printf("engine %s\n", run_engine_name(run_engine()));
  }
  if (running_seconds > 0)
    std::printf("running %.3f s of host time: %.3f million steps/s, %.3f million Mcodes/s\n",
                running_seconds, steps / running_seconds / 1e6, mcodes / running_seconds / 1e6);
  const McodeStats &s = stats();
  std::printf("statistics %s: %" PRIu64 " steps, %" PRIu64 " Mcodes%s\n", stats_is_on() ? "on" : "off",
              s.steps, s.mcodes, stats_is_on() || s.steps ? " counted since stats on" : "");
  // The histogram, most frequent byte first.
  std::vector<int> order;
  for (int b = 0; b < 256; ++b)
    if (s.hist[b]) order.push_back(b);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return s.hist[a] != s.hist[b] ? s.hist[a] > s.hist[b] : a < b;
  });
  for (int b : order)
    std::printf("  %02X %-12s %12" PRIu64 " %6.2f%%\n", b, view_mnemonic(static_cast<unsigned>(b)).c_str(),
                s.hist[b], 100.0 * static_cast<double>(s.hist[b]) / static_cast<double>(s.mcodes));
  return CONSOLE_STAY;
}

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
  reset_cpu(cold);
  rebase_watches();
  std::printf("%s reset.\n", cold ? "Cold" : "Warm");
  show_position();
  return CONSOLE_STAY;
}

ConsoleNext cmd_do(const std::vector<std::string> &w, const std::string &, bool) {
  if (w.size() != 2) {
    complain("usage: do FILE");
    return CONSOLE_STAY;
  }
  if (sources.size() >= MAX_DO_DEPTH) {
    complain("do: command files nest too deep");
    return CONSOLE_STAY;
  }
  std::FILE *f = std::fopen(w[1].c_str(), "r");
  if (!f) {
    complain(("do: " + w[1] + ": " + std::strerror(errno)));
    return CONSOLE_STAY;
  }
  sources.push_back({f, w[1], 0});
  return CONSOLE_STAY;
}

ConsoleNext cmd_quit(const std::vector<std::string> &, const std::string &, bool) { return CONSOLE_QUIT; }

ConsoleNext cmd_help(const std::vector<std::string> &, const std::string &, bool);

const Command commands[] = {
    {"step", 1, nullptr, "step [N]            run N micro steps (1), then show where the machine is", cmd_step},
    {"go", 1, "cont", "go                  let the machine run (cont, c)", cmd_go},
    {"break", 1, nullptr, "break ADDR|LABEL    stop before the word at a micro address runs", cmd_break},
    {"", 0, nullptr, "break mcode BYTE    stop when that Mcode byte (or mnemonic) is dispatched", nullptr},
    {"watch", 1, nullptr, "watch ADDR          stop when the memory word changes", cmd_watch},
    {"delete", 3, nullptr, "delete [N]          delete breakpoint or watch N, or all", cmd_delete},
    {"info", 1, nullptr, "info break          list the breakpoints and watches", cmd_info},
    {"regs", 1, nullptr, "regs                every register of the machine", cmd_regs},
    {"ex", 1, "examine", "ex ADDR [N]         N memory words from ADDR, as the processor sees them", cmd_ex},
    {"dep", 1, "deposit", "dep ADDR VALUE      write a memory word", cmd_dep},
    {"dis", 2, nullptr, "dis [ADDR [N]]      disassemble N micro words (=> marks the next one)", cmd_dis},
    {"trace", 1, nullptr, "trace on|off [FILE] one line per micro step with what it changed", cmd_trace},
    {"stats", 2, nullptr, "stats [on|off]      steps, Mcodes, rates; the Mcode histogram while on", cmd_stats},
    {"keys", 1, nullptr, "keys TEXT           type TEXT on the Lilith's keyboard (\\r Return)", cmd_keys},
    {"screenshot", 2, nullptr, "screenshot [FILE]   the display as a PNG file", cmd_screenshot},
    {"reset", 3, nullptr, "reset [cold]        restart the microprogram (cold: memory cleared)", cmd_reset},
    {"do", 2, nullptr, "do FILE             run the console commands in FILE", cmd_do},
    {"quit", 1, "exit", "quit                end the program (exit)", cmd_quit},
    {"help", 1, "?", "help                this list", cmd_help},
};

ConsoleNext cmd_help(const std::vector<std::string> &, const std::string &, bool) {
  std::printf("Commands, also shortened (s step, g go, b break, e ex, d dep, q quit);\n"
              "addresses and values are hexadecimal, counts decimal:\n");
  for (const Command &c : commands)
    std::printf("  %s\n", c.usage);
  return CONSOLE_STAY;
}

const Command *find_command(const std::string &word) {
  if (word == "c") return &commands[1];
  for (const Command &c : commands) {
    if (!c.run) continue;
    if (c.alias && word == c.alias) return &c;
    if (word.size() >= c.shortest && word.size() <= std::strlen(c.name) &&
        std::strncmp(c.name, word.c_str(), word.size()) == 0)
      return &c;
  }
  return nullptr;
}

// ---- the session ----

bool keep_window_alive() {
  if (SimExit) return false;
  if (flag_is_set(fl_update_disp)) {
    flag_clear(fl_update_disp);
    host_ui.update_disp();
  }
  host_ui.check_event();
  return !SimExit;
}

// The next command line: from the innermost "do" file, else standard input.
LineResult next_line(std::string &line, bool fatal) {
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
    sources.pop_back();
  }
  return read_console_line(stdin_is_terminal() ? "vandrel> " : "", line,
                           fatal ? nullptr : keep_window_alive);
}

// Runs the session; true when it ended by quit or the end of the input.
bool session(const char *why, bool fatal) {
  pause_clock();
  if (why) std::printf("%s\n", why);
  show_position();
  bool quit = false;
  for (;;) {
    std::string line;
    LineResult r = next_line(line, fatal);
    if (r == LINE_EOF) {
      quit = true;
      break;
    }
    if (r == LINE_EXIT) break;
    ConsoleNext next = console_command(line, fatal);
    if (next == CONSOLE_GO) break;
    if (next == CONSOLE_QUIT) {
      quit = true;
      break;
    }
  }
  resume_clock();
  std::fflush(stdout);
  return quit;
}

void stopped_by_check(const char *why) { console_session(why); }

void fatal_state(int code) {
  if (console_usable()) return; // the console shows it
  std::fflush(stdout);
  std::fprintf(stderr, "vandrel: fatal error %d at %s\n", code, view_regs_line().c_str());
}

void fatal_console(int code, const char *msg) {
  if (!console_usable()) return;
  std::printf("The machine stopped with fatal error %d (%s); it cannot go on.\n", code, msg);
  view_print_regs(stdout);
  std::printf("quit ends the program with exit status 1.\n");
  session(nullptr, true);
}

} // namespace

void console_init() {
  view_load_labels();
  run_checks.run = checked_run;
  run_checks.stopped = stopped_by_check;
  update_run_checks();
  sim_fatal_hooks.before = fatal_state;
  sim_fatal_hooks.stopped = fatal_console;
  resume_clock();
}

void console_session(const char *why) {
  if (session(why ? why : stop_reason().c_str(), false)) {
    SimExit = 1;
    SimDspModeSwitch = 0;
  }
}

ConsoleNext console_command(const std::string &line, bool fatal) {
  std::vector<std::string> w = split(line);
  if (w.empty() || w[0][0] == '#' || w[0][0] == ';') return CONSOLE_STAY;
  const Command *c = find_command(w[0]);
  if (!c) {
    if (!sources.empty())
      complain(("unknown command '" + w[0] + "' (" + sources.back().name + " line " +
                std::to_string(sources.back().line) + "); help lists them"));
    else
      complain("unknown command '" + w[0] + "'; help lists them");
    return CONSOLE_STAY;
  }
  ConsoleNext next = c->run(w, line, fatal);
  std::fflush(stdout);
  return next;
}

bool console_screenshot(const char *path, std::string &error) {
  const DisplayFormat f = display_format(SimDspLsc);
  const unsigned char *area = reinterpret_cast<const unsigned char *>(mem) + 2 * DSP_AREA_WORD;
  return write_display_png(path, area, f.width, f.height, SimDspWob, error);
}
