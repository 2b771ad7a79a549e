// options.cpp: vandrel's options. Numbers are checked whole: "--steps 12x" is
// a usage error, not 12. --seconds counts the machine's own time, micro steps
// of 150 ns.
#include "console/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/keys.h"
#include "engine/cpu.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/loops.h"
#include "shell/settings.h"

namespace {

// The values start at 256, above any character code, so a long-only option can never be mistaken
// for the letters h, V or C in the switch of parse_options. The error branch there relies on the
// same border to tell a letter from a long option.
enum { OPT_HEADLESS = 256, OPT_STEPS, OPT_SECONDS, OPT_KEYS, OPT_CMD, OPT_SCREENSHOT,
       OPT_DETERMINISTIC, OPT_CONSOLE, OPT_VERSION, OPT_HOST_CLOCK, OPT_REAL_SPEED, OPT_SET,
       OPT_NO_SETTINGS, OPT_QUIET, OPT_RESTORE, OPT_RECORD, OPT_REPLAY,
       OPT_ENGINE, OPT_FORCE, OPT_DO, OPT_NO_IDLE };

// With a null flag, getopt_long returns the last field, so --help and -h reach the same case. A
// new option needs a row here, a case in parse_options and a line in the usage text. The all-zero
// row ends the table and must stay last.
const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"headless", no_argument, nullptr, OPT_HEADLESS},
    {"steps", required_argument, nullptr, OPT_STEPS},
    {"seconds", required_argument, nullptr, OPT_SECONDS},
    {"keys", required_argument, nullptr, OPT_KEYS},
    {"cmd", required_argument, nullptr, OPT_CMD},
    {"screenshot", required_argument, nullptr, OPT_SCREENSHOT},
    {"deterministic", no_argument, nullptr, OPT_DETERMINISTIC},
    {"console", no_argument, nullptr, OPT_CONSOLE},
    {"host-clock", no_argument, nullptr, OPT_HOST_CLOCK},
    {"real-speed", no_argument, nullptr, OPT_REAL_SPEED},
    {"no-idle", no_argument, nullptr, OPT_NO_IDLE},
    {"set", required_argument, nullptr, OPT_SET},
    {"no-settings", no_argument, nullptr, OPT_NO_SETTINGS},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"restore", required_argument, nullptr, OPT_RESTORE},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"replay", required_argument, nullptr, OPT_REPLAY},
    {"engine", required_argument, nullptr, OPT_ENGINE},
    {"do", required_argument, nullptr, OPT_DO},
    {nullptr, 0, nullptr, 0},
};

// Keeps the smaller limit whatever the order: --steps 1000 with --seconds 1 (6,666,667 steps)
// stops after 1000.
void limit_to(VandrelOptions &o, uint64_t steps) {
  // limited is tested first because step_limit starts at 0, which no given count could undercut.
  // It also keeps --steps 0, a limit of no steps, apart from no limit at all.
  if (!o.limited || steps < o.step_limit) o.step_limit = steps;
  o.limited = true;
}

} // namespace

// One string literal joined from its lines, so the caller must not free it. Backslashes are
// doubled to come out single in the help.
const char *vandrel_usage() {
  return "Usage: vandrel [OPTION]...\n"
         "  or:  vandrel [OPTION]... FILE   (FILE: console commands, as --do FILE)\n"
         "Vandrel, a register-level emulator of the Lilith workstation. Without options\n"
         "it opens its window and runs the microcode of ./mcode with the disk of ./img.\n"
         "\n"
         "  -C DIR             run as if started in DIR (the other options' files too)\n"
         "      --headless     no window and no X display; the message box's lines go\n"
         "                     to standard output. The timer runs on machine time,\n"
         "                     ./vandrel.ini is read but never written, and the run is\n"
         "                     as fast as the host allows\n"
         "      --steps N      stop after N micro steps, print a summary line, exit\n"
         "      --seconds S    the same after S seconds of machine time (150 ns a step)\n"
         "      --keys TEXT    type TEXT on the Lilith's keyboard, as startup.cmd would\n"
         "                     (\\r or \\n Return, \\t Tab, \\e Escape, \\\\, \\xHH)\n"
         "      --cmd FILE     type the contents of FILE the same way\n"
         "                     (--keys and --cmd in their order replace startup.cmd)\n"
         "      --screenshot FILE.png\n"
         "                     write the display area as a PNG file at the end of the run\n"
         "      --deterministic\n"
         "                     the timer interrupt every 133,333 micro steps (the machine's\n"
         "                     20 ms) instead of from the host's clock: two runs give the\n"
         "                     same output (a headless run's default)\n"
         "      --host-clock   the timer from the host's clock also in a headless run\n"
         "      --real-speed   hold the machine at its own speed for this run (as the\n"
         "                     RealSpeed setting does; also in a headless run)\n"
         "      --no-idle      run every micro step of an idle machine too, for this run\n"
         "                     (as the setting Idle=N does)\n"
         "      --set KEY=VALUE\n"
         "                     this setting for this run only, never written to\n"
         "                     ./vandrel.ini (repeatable; KEY as in the file)\n"
         "      --no-settings  start from the defaults: ./vandrel.ini neither read nor\n"
         "                     written\n"
         "      --quiet        no banner, and in a headless run no message-box lines\n"
         "      --console      stop at the start and open the machine console on standard\n"
         "                     input (also from a pipe); Ctrl-C and fatal errors stop there\n"
         "      --restore FILE start from the machine state saved in FILE (console save,\n"
         "                     System -> Save state); --steps then count from there\n"
         "      --force        with --restore: also over another PROM set (the lines on\n"
         "                     standard error say what differs); with --replay: also\n"
         "                     over another cartridge image than the recording's\n"
         "      --record FILE  write every input from the host to FILE with its step\n"
         "      --replay FILE  feed the inputs recorded in FILE at their steps and stop\n"
         "                     where the recording ended (the host's own are ignored)\n"
         "      --do FILE      run the console commands in FILE at the start, before the\n"
         "                     first step, then let the machine run (with --console the\n"
         "                     console goes on reading standard input); a FILE given\n"
         "                     alone, after the options, is the same\n"
         "      --engine=native|blocks|step\n"
         "                     how the micro steps run: translated to host code (the\n"
         "                     default where the build has it), as superblocks (the\n"
         "                     default elsewhere) or one at a time; the same effect\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
         "Ctrl-C opens the console when standard input is a terminal or --console is\n"
         "given; otherwise it, SIGTERM and SIGHUP end the run normally (disks written\n"
         "back, a window's settings saved). A second signal ends the program at once.\n"
         "Exit status: 0 normal exit (also at the end of --steps or --seconds), 1 a fatal\n"
         "error or a failure, 2 a wrong command line.\n"
         "\n"
         "More in 'man vandrel' and in the README and guides installed in\n"
         "share/doc/vandrel under the install's prefix (/usr/share/doc/vandrel).\n";
}

// Fills o as it goes and stops at the first error, so after false o holds only part of the command
// line. --help and --version merely set flags: a mistake after them still makes the call fail.
bool parse_options(int argc, char **argv, VandrelOptions &o, std::string &error) {
  // getopt_long would otherwise print its own messages; here the text goes back to the caller in
  // error.
  opterr = 0;
  optind = 1;
  int c;
  // The leading colon makes a missing argument come back as ':' instead of '?', which gives it a
  // message of its own. After the loop optind stands at the first word that is not an option.
  while ((c = getopt_long(argc, argv, ":hVC:", long_options, nullptr)) != -1) {
    // optarg is null for an option without an argument, and a std::string must not be built from
    // null.
    const std::string arg = optarg ? optarg : "";
    switch (c) {
    case 'h': o.help = true; break;
    case 'V': o.version = true; break;
    case 'C': o.dir = arg; break;
    case OPT_HEADLESS: o.headless = true; break;
    case OPT_DETERMINISTIC: o.deterministic = true; break;
    case OPT_CONSOLE: o.console = true; break;
    case OPT_SCREENSHOT: o.screenshot = arg; break;
    case OPT_RESTORE: o.restore = arg; break;
    case OPT_FORCE: o.force = true; break;
    case OPT_RECORD: o.record = arg; break;
    case OPT_REPLAY: o.replay = arg; break;
    case OPT_DO: o.do_file = arg; break;
    case OPT_STEPS: {
      char *end = nullptr;
      // strtoull reports overflow only through errno and leaves it alone on success, so an old
      // value would look like a failure.
      errno = 0;
      unsigned long long n = std::strtoull(arg.c_str(), &end, 10);
      // Each test catches what strtoull lets pass: an empty text reads as 0, "-1" wraps round to
      // 18446744073709551615, a number too large sets errno, and in "12x" end is left on the x.
      if (arg.empty() || arg[0] == '-' || arg[0] == '+' || errno || *end) {
        error = "--steps: '" + arg + "' is not a number of micro steps";
        return false;
      }
      limit_to(o, n);
      break;
    }
    case OPT_SECONDS: {
      char *end = nullptr;
      errno = 0;
      double s = std::strtod(arg.c_str(), &end);
      // strtod also reads "inf" and "nan"; a nan would slip through both comparisons, hence
      // isfinite. The upper bound keeps the step count, about 6.7e15 at most, well inside what
      // llround can return.
      if (arg.empty() || errno || *end || !std::isfinite(s) || s < 0 || s > 1e9) {
        error = "--seconds: '" + arg + "' is not a number of seconds";
        return false;
      }
      // Rounds to the nearest step: 0.02 seconds is 20,000,000 ns, divided by 150 gives 133,333.3,
      // so 133,333 steps.
      limit_to(o, static_cast<uint64_t>(std::llround(s * 1e9 / MICRO_STEP_NS)));
      break;
    }
    case OPT_KEYS: {
      std::string bytes, why;
      // Unescaped during parsing, so that a broken escape is a usage error before anything runs.
      // collect_input then adds these bytes unchanged.
      if (!unescape_keys(arg, bytes, why)) {
        error = "--keys: " + why;
        return false;
      }
      o.input.push_back({false, bytes});
      break;
    }
    // Only the name is kept. The file is read in collect_input, which leaves anchor_option_files
    // time to correct a relative path first.
    case OPT_CMD: o.input.push_back({true, arg}); break;
    case OPT_HOST_CLOCK: o.host_clock = true; break;
    case OPT_REAL_SPEED: o.real_speed = true; break;
    case OPT_NO_IDLE: o.no_idle = true; break;
    case OPT_NO_SETTINGS: o.no_settings = true; break;
    case OPT_QUIET: o.quiet = true; break;
    case OPT_SET: {
      // The first equals sign divides the two, so a value may contain more of them: A=b=c is key A
      // with value b=c. An empty key is refused here, while an empty value is left to set_setting
      // to judge.
      const size_t eq = arg.find('=');
      std::string why;
      // Checked here against the settings themselves; start-up sets them all afresh.
      if (eq == std::string::npos || eq == 0) why = "'" + arg + "' is not KEY=VALUE";
      else if (set_setting(arg.substr(0, eq), arg.substr(eq + 1), why)) {
        // Reached only when set_setting took the pair; otherwise its reason in why becomes the
        // message below.
        o.sets.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
        break;
      }
      error = "--set: " + why;
      return false;
    }
    // The choice takes effect at once through set_run_engine and has no field in o. A name that is
    // unknown and an engine this build lacks fail separately, each with its own message.
    case OPT_ENGINE: {
      RunEngine e;
      if (!parse_run_engine(arg.c_str(), &e)) {
        error = "--engine: '" + arg + "' is not native, blocks or step";
        return false;
      }
      if (!set_run_engine(e)) {
        error = "--engine: this build has no native code for this host";
        return false;
      }
      break;
    }
    case ':':
      // The option lacking its argument is the last word, and optind has already moved past it.
      error = std::string("option '") + argv[optind - 1] + "' needs an argument";
      return false;
    default:
      // optopt tells the cases apart: -x leaves 'x', --headless=1 leaves that option's value 256,
      // and an unknown long name leaves 0. The letter is printed from optopt because within a
      // group such as -xh optind has not yet moved on, and argv[optind - 1] would be the word
      // before.
      if (optopt > 0 && optopt < 256)
        error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      else if (optopt >= 256)
        error = std::string("option '") + argv[optind - 1] + "' takes no argument";
      else
        error = std::string("unknown option '") + argv[optind - 1] + "'";
      return false;
    }
  }
  // Combinations are checked after the loop, so the order of the options makes no difference.
  if (o.deterministic && o.host_clock) {
    error = "--deterministic and --host-clock exclude each other";
    return false;
  }
  if (o.force && o.restore.empty() && o.replay.empty()) {
    error = "--force goes with --restore or --replay";
    return false;
  }
  if (!o.record.empty() && !o.replay.empty()) {
    error = "--record and --replay cannot be given together";
    return false;
  }
  // One file alone is a command file, as a simulator's command line takes it.
  if (optind == argc - 1 && o.do_file.empty()) o.do_file = argv[optind++];
  // Left over here are two or more files, or one file beside --do. For "vandrel a b" neither is
  // taken and the message names a.
  if (optind < argc) {
    error = std::string("unexpected argument '") + argv[optind] + "'";
    return false;
  }
  return true;
}

// Belongs between parse_options and collect_input, which opens the --cmd files by the names left
// here.
void anchor_option_files(VandrelOptions &o, const std::string &dir) {
  if (dir.empty()) return;
  auto anchor = [&dir](std::string &path) {
    // An empty path means the option was not given; joining it to dir would make it look given.
    if (!path.empty() && !path_is_absolute(path)) path = path_join(dir, path);
  };
  // For --keys the text is keystrokes, not a name, and must not get a directory put before it.
  for (VandrelOptions::Input &in : o.input)
    if (in.file) anchor(in.text);
  anchor(o.screenshot);
  anchor(o.restore);
  anchor(o.record);
  anchor(o.replay);
  anchor(o.do_file);
}

// Joins the pieces in command-line order: --keys a --cmd F --keys b gives a, the contents of F,
// then b. Use bytes only after true, since a failure leaves the pieces gathered so far.
bool collect_input(const VandrelOptions &o, std::string &bytes, std::string &error) {
  bytes.clear();
  for (const VandrelOptions::Input &in : o.input) {
    if (!in.file) {
      bytes += in.text;
      continue;
    }
    std::string text, why;
    if (!read_regular_file(in.text.c_str(), COMMAND_FILE_LIMIT, text, why)) {
      error = in.text + ": " + why;
      return false;
    }
    // File contents go in as they are: a backslash in a --cmd file stays a backslash, unlike in
    // --keys.
    bytes += text;
  }
  return true;
}
