// fuzz_console.cpp: the machine console's command parser on arbitrary lines.
// The machine runs a small program of its own (a counting loop); each input is
// up to 64 command lines, carried out one after the other, the first byte
// saying whether the machine stands after a fatal error (commands that would
// run it refused). Nothing may crash, read or write out of bounds or grow
// without end. Runs are held short by the step limit, and a '/' in a line
// becomes '_', so that every file a command writes stays in the scratch
// directory.
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/headless_ui.h"
#include "engine/cpu.h"
#include "fuzz_env.h"
#include "shell/host_ui.h"
#include "shell/loops.h"
#include "shell/startup.h"

namespace {

bool ready = false;

void start(void *) {
  write_counting_loop_proms();
  install_host_ui(headless_host_ui());
  start_up();
  console_init();
  ready = true;
}

struct Lines {
  std::string text;
  bool fatal;
};

void carry_out(void *arg) {
  const Lines &in = *static_cast<const Lines *>(arg);
  size_t at = 0;
  for (int n = 0; n < 64 && at < in.text.size(); ++n) {
    size_t end = in.text.find('\n', at);
    if (end == std::string::npos) end = in.text.size();
    console_command(in.text.substr(at, end - at), in.fatal);
    at = end + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  // The console's answers are not the fuzzer's business.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  // A fatal error's session reads the end of the input and returns.
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  run_guarded(start, nullptr);
  return ready ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  if (size == 0) return 0;
  Lines in{std::string(reinterpret_cast<const char *>(data) + 1, size - 1), (data[0] & 1) != 0};
  for (char &c : in.text)
    if (c == '/' || c == '\\') c = '_';
  run_options.limited = true;
  run_options.step_limit = total_steps() + 20000;
  run_guarded(carry_out, &in);
  // What one input set up does not pile up over the run.
  Lines clear{"delete\ntrace off\nstats off\n", false};
  run_guarded(carry_out, &clear);
  return 0;
}
