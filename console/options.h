// options.h: the command line of vandrel (GNU style, getopt_long).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VandrelOptions {
  bool help = false, version = false;
  std::string dir;            // -C DIR: run as if started there ("" = here)
  bool headless = false;      // --headless: no window, no X display
  bool limited = false;       // --steps / --seconds given
  uint64_t step_limit = 0;    // the smaller of the two
  bool deterministic = false; // --deterministic
  bool console = false;       // --console
  std::string screenshot;     // --screenshot FILE.png at the end of the run
  bool host_clock = false;    // --host-clock: the host's timer also headless
  bool real_speed = false;    // --real-speed
  bool no_idle = false;       // --no-idle
  bool no_settings = false;   // --no-settings
  bool quiet = false;         // --quiet
  struct Set {
    std::string key, value;
  };
  std::vector<Set> sets;      // --set KEY=VALUE, in order
  std::string restore;        // --restore FILE: start from a saved state
  bool force = false;         // --force: restore it over another PROM set too
  std::string record;         // --record FILE: log the inputs
  std::string replay;         // --replay FILE: feed a log's inputs
  std::string do_file;        // --do FILE (or FILE alone): console commands at the start
  // --keys TEXT (already unescaped) and --cmd FILE, in command-line order.
  struct Input {
    bool file;
    std::string text; // the bytes, or the file's name
  };
  std::vector<Input> input;
};

// Parses argv. False on a usage error, with error holding the one-line
// message (without the program name).
bool parse_options(int argc, char **argv, VandrelOptions &o, std::string &error);
// The --help text.
const char *vandrel_usage();
// The files the options name (--cmd, --screenshot, --restore, --record,
// --replay, --do), when relative, made relative to dir: the directory the command
// was typed in, when the program then runs in another (the user's run
// directory). An empty dir leaves them as they are.
void anchor_option_files(VandrelOptions &o, const std::string &dir);
// The bytes of the keyboard input the options ask for, files read relative to
// the current directory. False with error ("FILE: reason") when a file cannot
// be read.
bool collect_input(const VandrelOptions &o, std::string &bytes, std::string &error);
