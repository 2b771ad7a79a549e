// fuzz_replay.cpp: replaying an arbitrary recording. Each input is the text of
// a recording; the target loads it as --replay does and feeds every input it
// holds to a small machine (a counting loop of its own microcode) at rising
// step counts, with micro steps between. Nothing may crash, hang, read or
// write out of bounds or grow without end, and no file may appear outside the
// scratch directory's image directory (a disk line names an image there only).
#include <cstdio>
#include <filesystem>
#include <string>

#include "console/headless_ui.h"
#include "engine/cpu.h"
#include "fuzz_env.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/record.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/startup.h"

namespace {

bool ready = false;
std::string scratch;

void start(void *) {
  write_counting_loop_proms();
  install_host_ui(headless_host_ui());
  start_up();
  ready = true;
}

void replay(void *) {
  std::string start_state, error;
  bool ended = false;
  uint64_t end_step = 0;
  if (!load_replay("r.rec", start_state, ended, end_step, error)) return;
  FUZZ_CHECK(ended, "a loaded recording has an end");
  std::string notes;
  replay_cartridge_matches(true, error, notes);
  start_replay();
  // Every input due by each of these counts is fed, a few steps between.
  for (uint64_t steps = 0;; steps = steps * 8 + 1000) {
    inputs_before_slice(steps, 2048);
    SimExit = 0;
    micro_run(300);
    if (steps > end_step) break;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  scratch = fuzz_scratch();
  run_guarded(start, nullptr);
  return ready ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  std::filesystem::create_directories(scratch + "/img");
  empty_directory(scratch + "/img");
  put_file("img/dsk.img", std::string(4096, 'd'));
  std::snprintf(SimDir, sizeof SimDir, "%s/img", scratch.c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "dsk.img");
  put_file("r.rec", std::string(reinterpret_cast<const char *>(data), size));
  io_power_on();
  run_guarded(replay, nullptr);
  // What one input set up does not pile up over the run.
  stop_cmd_stream();
  io_power_on();
  reset_cpu(true);
  SimExit = 0;
  for (const std::string &name : listing(scratch))
    FUZZ_CHECK(name == "img" || name == "r.rec" || name.find(".bin") != std::string::npos ||
                   name.find("mc") != std::string::npos || name.find("jt") != std::string::npos,
               "a file outside the image directory: " + name);
  return 0;
}
