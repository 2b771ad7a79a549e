// main.cpp: the entry of vandrel, the Lilith emulator: the options, the
// window's functions (or the headless ones) installed, the signals, then
// start-up, the console, the window loop and the shutdown.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <direct.h>
#define chdir _chdir
#else
#include <unistd.h>
#endif

#include "host/args.h"
#include "console/console.h"
#include "console/headless_ui.h"
#include "console/keys.h"
#include "console/options.h"
#include "gui/fltk_cde.h"
#include "host/signals.h"
#include "host/paths.h"
#include "shell/history.h"
#include "shell/host_ui.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/record.h"
#include "shell/run_control.h"
#include "shell/run_dir.h"
#include "shell/run_settings.h"
#include "shell/startup.h"
#include "shell/sim_error.h"
#include "shell/version.h"

namespace {

int usage_error(const std::string &msg) {
  std::fprintf(stderr, "vandrel: %s (vandrel --help lists the options)\n", msg.c_str());
  return 2;
}

int failure(const std::string &msg) {
  std::fprintf(stderr, "vandrel: %s\n", msg.c_str());
  show_end_lines(("vandrel: " + msg).c_str());
  return 1;
}

// A headless run reads the settings but never writes them, and runs as fast
// as the host allows unless --real-speed (or --set RealSpeed=Y) asks.
void apply_run_settings(const VandrelOptions &opt) {
  run_settings.read_file = !opt.no_settings;
  run_settings.write_file = !opt.headless && !opt.no_settings;
  if (opt.headless) run_settings.overrides.push_back({"RealSpeed", "N"});
  for (const VandrelOptions::Set &s : opt.sets) run_settings.overrides.push_back({s.key, s.value});
  if (opt.real_speed) run_settings.overrides.push_back({"RealSpeed", "Y"});
  if (opt.no_idle) run_settings.overrides.push_back({"Idle", "N"});
}

} // namespace

int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  ignore_file_size_signal();
  // Console lines (debugging prints, disk traces, errors) show up as they are
  // written, also when the console is a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  VandrelOptions opt;
  std::string error;
  if (!parse_options(argc, argv, opt, error)) return usage_error(error);
  if (opt.help) {
    std::fputs(vandrel_usage(), stdout);
    return 0;
  }
  if (opt.version) {
    print_version("vandrel");
    return 0;
  }
  if (!opt.dir.empty() && chdir(opt.dir.c_str()) != 0)
    return failure(opt.dir + ": " + std::strerror(errno));
  // Files named on the command line are relative to the directory they were
  // typed in, also when an installed program goes on in the user's run
  // directory (-C DIR, on the other hand, names the directory they are in).
  const std::string typed_in = current_directory();
  if (!settle_run_directory(!opt.dir.empty(), error)) return failure(error);
  if (opt.dir.empty() && current_directory() != typed_in) anchor_option_files(opt, typed_in);
  std::string keys;
  if (!collect_input(opt, keys, error)) return failure(error);

  if (!opt.headless && !open_window_display(error)) {
    hint_if_no_proms(!opt.dir.empty(), opt.headless);
    return failure(error);
  }
  // Started from a desktop menu or a file manager, nothing shows standard
  // error: the lines that end the program are shown in a dialog as well.
  if (!opt.headless && !stdin_is_terminal() && !stderr_is_terminal()) sim_end_dialog = show_end_dialog;
  install_host_ui(!opt.headless ? window_host_ui() : opt.quiet ? quiet_headless_host_ui() : headless_host_ui());
  state_files = {save_state, restore_state, restore_drops_writes};
  set_console_usable(opt.console || stdin_is_terminal());
  install_run_signals();
  run_options.limited = opt.limited;
  run_options.step_limit = opt.step_limit;
  // A headless run follows machine time, whatever the host does meanwhile.
  run_options.deterministic = opt.deterministic || (opt.headless && !opt.host_clock);
  run_options.quiet = opt.quiet;
  apply_run_settings(opt);
  std::string restore = opt.restore, replay_start;
  bool replay_ends = false;
  uint64_t replay_end = 0;
  // Before start-up: the recording says how the clock's timer runs.
  if (!opt.replay.empty() && !load_replay(opt.replay.c_str(), replay_start, replay_ends, replay_end, error))
    return failure(opt.replay + ": " + error);
  if (!opt.replay.empty() && !replay_note().empty())
    std::fprintf(stderr, "vandrel: %s: %s\n", opt.replay.c_str(), replay_note().c_str());
  if (!opt.replay.empty() && restore.empty() && !replay_start.empty())
    restore = replay_state_beside(opt.replay.c_str(), replay_start);
  if (!opt.replay.empty() && replay_start.empty() && !restore.empty())
    return failure(opt.replay + ": the recording starts from the reset, not from a saved state");

  hint_if_no_proms(!opt.dir.empty(), opt.headless);
  start_up();
  if (!restore.empty()) {
    std::string notes;
    if (!opt.replay.empty() && !replay_state_matches(restore.c_str(), error))
      return failure(restore + ": " + error);
    if (!restore_state(restore.c_str(), opt.force, true, error, notes)) return failure(restore + ": " + error);
    if (!notes.empty()) std::fprintf(stderr, "vandrel: %s: %s\n", restore.c_str(), notes.c_str());
    run_options.restored = true;
    // --steps and --seconds count from the saved state on.
    if (run_options.limited) run_options.step_limit += total_steps();
  }
  if (replay_ends && (!run_options.limited || replay_end < run_options.step_limit)) {
    run_options.limited = true;
    run_options.step_limit = replay_end;
  }
  // The options' keyboard input takes the place of "startup.cmd".
  if (!opt.input.empty() && !queue_keys_replacing(keys, error)) return failure("keyboard input: " + error);
  if (!opt.record.empty() && !start_recording(opt.record.c_str(), restore.c_str(), error))
    return failure(opt.record + ": " + error);
  if (!opt.replay.empty()) {
    std::string notes;
    if (!replay_cartridge_matches(opt.force, error, notes)) return failure(opt.replay + ": " + error);
    if (!notes.empty()) std::fprintf(stderr, "vandrel: %s: %s\n", opt.replay.c_str(), notes.c_str());
    start_replay();
  }
  console_init();
  run_options.stop_at_start = opt.console;
  // The history is on in the window and at the console (not while a
  // recording records or replays).
  history_install();
  if (!opt.headless || console_usable()) {
    std::string why;
    history_enable(true, why);
  }
  if (!opt.do_file.empty()) {
    if (!console_do_at_start(opt.do_file, opt.console, error)) return failure(error);
    run_options.stop_at_start = true;
  }

  // What the start said (a short PROM of a set that loaded) ends nothing.
  clear_end_lines();
  int rc = window_loop_and_shutdown();
  // Changes that did not reach their files: where they are, in the dialog too.
  if (rc != 0) show_end_lines(nullptr);
  if (!opt.screenshot.empty() && !console_screenshot(opt.screenshot.c_str(), error)) {
    std::fprintf(stderr, "vandrel: %s: %s\n", opt.screenshot.c_str(), error.c_str());
    rc = 1;
  }
  return rc;
}
