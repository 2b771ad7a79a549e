// web_main.cpp: the page's front end over the emulator, the counterpart of the
// window (gui/) for a browser. The page (page/vandrel.js) calls these entries
// from its animation frames: the machine runs in slices of micro steps through
// run_machine(), as the emulation loop runs them, and the page's clock raises
// the timer request (web_clock.cpp), or, with Real speed off, machine time
// does (every 133,333 steps). The window functions go to the page's elements.
// The emulator's files live in emscripten's in-memory file system under /run,
// laid out as a run directory (mcode/, img/, floppy/); the page fills it.
// Saved states, recordings and the console are the program's own (shell/,
// console/): the page passes file names in /run and command lines.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/checks.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/replace_file.h"
#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "shell/clock.h"
#include "shell/display_format.h"
#include "shell/host_ui.h"
#include "shell/idle.h"
#include "shell/input_log.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/record.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "web/web_clock.h"

// The page's side of the window functions (page/vandrel.js).
EM_JS(void, js_message, (const char *m), { Module.vandrel.message(UTF8ToString(m)); });
EM_JS(void, js_log, (const char *m), { Module.vandrel.log(UTF8ToString(m)); });
EM_JS(void, js_box_reset, (), { Module.vandrel.boxReset(); });
EM_JS(void, js_disk, (int c, int h, int s), { Module.vandrel.disk(c, h, s); });
EM_JS(void, js_online, (int on), { Module.vandrel.online(on); });
EM_JS(void, js_speed, (double uc, double mc, int idle), { Module.vandrel.speed(uc, mc, idle); });
EM_JS(void, js_image_saved, (const char *path), { Module.vandrel.imageSaved(UTF8ToString(path)); });

namespace {

// The display as RGBA pixels for the canvas, sized for the larger mode.
uint32_t pixels[704 * 928];
bool test_run = false;   // a deterministic run to a step limit (for the test)
double speed_base_ms = 0; // the speed's last update
uint64_t speed_steps = 0, speed_mcodes = 0; // steps and Mcodes run (not skipped) at the base
double speed_idle_s = 0;                       // host time idle at the base
double run_ms = 0; // time spent running the machine, for the speed's measurement
bool at_console = false; // the console has stopped the machine (a check, or the pane's focus)
std::string answer;      // the text the last state or recording entry returns

void web_text_box_msg(const char *msg) { js_message(msg ? msg : ""); }
void web_logger(const char *msg) { js_log(strip_format_codes(msg ? msg : "")); }
void web_show_disk(int c, int h, int s) { js_disk(c, h, s); }
void web_show_disk_online(bool on) { js_online(on ? 1 : 0); }
// The page is the window: nothing to build or destroy; the frame paints when
// a refresh is due (vw_frame) and the browser delivers the events.
void web_setup_screen(bool) {}
void web_no_window_work() {}
int web_check_event() { return 1; }
void web_show_speed(int uc, int mc) { js_speed(uc, mc, 0); }

const HostUi &web_host_ui() {
  static const HostUi ui = [] {
    HostUi u = console_host_ui();
    u.text_box_msg = web_text_box_msg;
    u.logger = web_logger;
    u.text_box_reset = js_box_reset;
    u.show_disk = web_show_disk;
    u.show_disk_online = web_show_disk_online;
    u.setup_screen = web_setup_screen;
    u.terminate_screen = web_no_window_work;
    u.update_disp = web_no_window_work;
    u.check_event = web_check_event;
    u.show_speed = web_show_speed;
    return u;
  }();
  return ui;
}

void render() {
  const DisplayFormat f = display_format(SimDspLsc);
  const unsigned char *src = reinterpret_cast<const unsigned char *>(mem) + 2 * DSP_AREA_WORD;
  // Little-endian RGBA: ink black on white, or white on black.
  const uint32_t ink = SimDspWob ? 0xFFFFFFFFu : 0xFF000000u;
  const uint32_t paper = SimDspWob ? 0xFF000000u : 0xFFFFFFFFu;
  uint32_t *dst = pixels;
  const int bytes = f.width * f.height / 8;
  for (int i = 0; i < bytes; ++i) {
    const unsigned b = src[i];
    for (int bit = 0; bit < 8; ++bit) *dst++ = (b >> bit) & 1 ? ink : paper;
  }
}

// Writes the loaded cartridge back to its file when sectors were written, and
// tells the page, which keeps the file in the browser's storage. The web's
// write-back: the page keeps what the Lilith writes.
void persist_image() {
  if (!SimDskRead || !dsk_written) return;
  const char *path = dsk_image_path();
  if (!replace_file(path, dsk_image, DSK_IMAGE_BYTES)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Cannot write disk image %s", path);
    TextBoxMsg(Msgbuf);
    return;
  }
  dsk_written = false;
  js_image_saved(path);
}

// The shutdown list's entry, ahead of the cartridge's close: a fatal error
// keeps in the browser what was written since the last second.
bool keep_in_browser() {
  persist_image();
  return true;
}

// A new pass of the window loop without a new window: the disks closed, the
// message box emptied, the banner and a warm reset.
void new_pass() {
  persist_image();
  close_dsk_image();
  close_mfm_image();
  TextBoxReset();
  banner();
  reset_cpu(false);
}

} // namespace

extern "C" {

// Starts the emulator in /run. deterministic: the timer from the step count
// and a stop after step_limit steps (0: none), with keys typed as --keys types
// them; the test's run, the same as "vandrel --headless --deterministic".
// replay ("" for none) names a recording to replay, as --replay does: its
// start state restored first, the run ending where it ended.
EMSCRIPTEN_KEEPALIVE int vw_start(int deterministic, double step_limit, const char *keys, const char *replay) {
  // Emscripten starts with the mask 0777, which would leave every file that
  // the emulator replaces unreadable; a page gets a shell's usual mask.
  umask(022);
  if (chdir("/run") != 0) return 1;
  install_host_ui(web_host_ui());
  test_run = deterministic != 0;
  // The timer follows the page's clock, with Real speed or without, as the
  // window's follows the host's; only the test's run counts machine time.
  run_options.deterministic = test_run;
  run_options.limited = test_run && step_limit > 0;
  run_options.step_limit = static_cast<uint64_t>(step_limit);
  at_shutdown("browser storage", keep_in_browser);
  state_files = {save_state, restore_state, restore_drops_writes};
  std::string error, restore;
  bool replay_ends = false;
  uint64_t replay_end = 0;
  // Before start-up: the recording says how the clock's timer runs.
  if (replay && *replay && !load_replay(replay, restore, replay_ends, replay_end, error)) {
    TextBoxMsg((std::string(replay) + ": " + error).c_str());
    return 1;
  }
  // The page keeps the state a recording starts from beside it.
  if (!restore.empty()) restore = replay_state_beside(replay, restore);
  start_up(start_clock_thread);
  // What the Lilith writes is kept (persist_image), whatever the settings say.
  SimDskWrtBk = true;
  if (!restore.empty()) {
    std::string notes;
    if (!replay_state_matches(restore.c_str(), error) || !restore_state(restore.c_str(), false, true, error, notes)) {
      TextBoxMsg((restore + ": " + error).c_str());
      return 1;
    }
    run_options.restored = true;
  }
  if (replay_ends) {
    run_options.limited = true;
    run_options.step_limit = replay_end;
  }
  if (replay && *replay) start_replay();
  console_init();
  // The page's console pane takes the stop (vw_frame), not a terminal.
  run_checks.stopped = nullptr;
  if (keys && *keys) {
    std::string bytes;
    if (!unescape_keys(keys, bytes, error) || !queue_keys_replacing(bytes, error)) {
      TextBoxMsg(("keyboard input: " + error).c_str());
      return 1;
    }
  }
  banner();
  if (!run_options.restored) reset_cpu(false);
  return 0;
}

// One animation frame at page time now_ms: runs the machine for up to
// budget_ms (or, with Real speed, as far as the page's clock has come), then
// paints when a refresh is due. Returns bit 0 when the pixels are new, bit 1
// when the run has reached its step limit.
EMSCRIPTEN_KEEPALIVE int vw_frame(double now_ms, double budget_ms) {
  static double real_base_ms = 0;
  static uint64_t real_base_steps = 0;
  if (!replaying()) run_options.deterministic = test_run;
  if (at_console) return 4;
  web_clock_at(now_ms);
  if (speed_base_ms == 0) {
    speed_base_ms = now_ms;
    speed_steps = steps_run();
    speed_mcodes = mcodes_run();
    speed_idle_s = idle_stats.host_idle_s;
  }
  const double start = emscripten_get_now();
  bool checked = false; // a breakpoint or watch stopped the machine
  // The last frame found the machine idle: it waited for this frame, and its
  // time went on meanwhile. Then it runs again (the page's clock has raised
  // the timer, or an input came) until it is idle once more.
  static double idle_since_ms = 0;
  if (idle_since_ms > 0 && now_ms > idle_since_ms) run_idle_for((now_ms - idle_since_ms) / 1000.0);
  idle_since_ms = 0;
  bool idle = false;
  if (SimRealSpeed && !test_run) {
    // The steps that 150 ns each would have taken since the base; start
    // afresh after a pause or when far behind.
    if (real_base_ms == 0 || now_ms - real_base_ms > 1000.0 * 60 || now_ms < real_base_ms) {
      real_base_ms = now_ms;
      real_base_steps = total_steps();
    }
    const double due = real_base_steps + (now_ms - real_base_ms) * 1e6 / MICRO_STEP_NS;
    double behind = due - static_cast<double>(total_steps());
    if (behind > 100e6 / MICRO_STEP_NS) { // 100 ms behind: start afresh
      real_base_ms = now_ms;
      real_base_steps = total_steps();
      behind = 1e6 * 17 / MICRO_STEP_NS;
    }
    while (behind > 0 && emscripten_get_now() - start < budget_ms && !step_limit_reached()) {
      const uint64_t n = behind > 16384 ? 16384 : static_cast<uint64_t>(behind) + 1;
      const uint64_t ran = run_machine(n, &checked, &idle);
      behind -= static_cast<double>(ran);
      if (ran < n || idle) break;
    }
  } else {
    real_base_ms = 0;
    while (emscripten_get_now() - start < budget_ms && !step_limit_reached())
      if (run_machine(65536, &checked, &idle) < 65536 || idle) break;
  }
  if (idle && !run_options.deterministic) idle_since_ms = now_ms;
  run_ms += emscripten_get_now() - start;
  // A replayed change of display mode: a new pass, as the window loop starts one.
  if (SimExit && SimDspModeSwitch) {
    SimExit = 0;
    SimDspModeSwitch = 0;
    new_pass();
  }
  int result = 0;
  const bool stopped = step_limit_reached();
  if (stopped) result |= 2;
  if (checked) {
    at_console = true;
    console_enter(stop_reason().c_str());
    result |= 4;
  }
  if (flag_is_set(fl_update_disp) || stopped || checked) {
    flag_clear(fl_update_disp);
    render();
    result |= 1;
  }
  if (flag_is_set(fl_update_mips)) {
    flag_clear(fl_update_mips);
    const double s = (now_ms - speed_base_ms) / 1000.0;
    // The rates of the steps run (skipped idle passes left out), and the share
    // of the time the machine idled.
    if (s > 0)
      js_speed(static_cast<double>(steps_run() - speed_steps) / s,
               static_cast<double>(mcodes_run() - speed_mcodes) / s,
               static_cast<int>((idle_stats.host_idle_s - speed_idle_s) / s * 100 + 0.5));
    speed_base_ms = now_ms;
    speed_steps = steps_run();
    speed_mcodes = mcodes_run();
    speed_idle_s = idle_stats.host_idle_s;
  }
  return result;
}

// The page was hidden: the clock and the speed start afresh.
EMSCRIPTEN_KEEPALIVE void vw_pause() {
  web_clock_restart();
  speed_base_ms = 0;
}

EMSCRIPTEN_KEEPALIVE void vw_render() { render(); }
EMSCRIPTEN_KEEPALIVE uint32_t *vw_pixels() { return pixels; }
EMSCRIPTEN_KEEPALIVE int vw_width() { return display_format(SimDspLsc).width; }
EMSCRIPTEN_KEEPALIVE int vw_height() { return display_format(SimDspLsc).height; }
EMSCRIPTEN_KEEPALIVE double vw_steps() { return static_cast<double>(total_steps()); }
EMSCRIPTEN_KEEPALIVE double vw_run_ms() { return run_ms; }
EMSCRIPTEN_KEEPALIVE double vw_mcodes() { return static_cast<double>(total_mcodes()); }

EMSCRIPTEN_KEEPALIVE void vw_key(int code) { key_typed(static_cast<uint16_t>(code)); }
EMSCRIPTEN_KEEPALIVE void vw_mouse(int dx, int dy, int keys) { mouse(dx, dy, keys); }

// The settings the page's controls change.
EMSCRIPTEN_KEEPALIVE int vw_setting(int which) {
  switch (which) {
    case 0: return SimDspLsc;
    case 1: return SimDspWob;
    case 2: return SimDspScale;
    case 3: return SimRealSpeed;
    case 4: return SimDskOn;
    default: return 0;
  }
}
// The host's inputs pass the recording's log as the window's do (input_passes).
EMSCRIPTEN_KEEPALIVE void vw_set_landscape(int on) {
  if ((on != 0) == SimDspLsc) return; // already there: the Lilith keeps running
  if (!input_passes(INPUT_DISPLAY, on != 0, SimFullGui)) return;
  SimDspLsc = on != 0;
  new_pass();
}
EMSCRIPTEN_KEEPALIVE void vw_set_wob(int on) { SimDspWob = on != 0; }
EMSCRIPTEN_KEEPALIVE void vw_set_scale(int scale) { SimDspScale = scale == 2 ? 2 : 1; }
EMSCRIPTEN_KEEPALIVE void vw_set_real_speed(int on) { SimRealSpeed = on != 0; }
EMSCRIPTEN_KEEPALIVE void vw_set_idle(int on) { SimIdle = on != 0; }
EMSCRIPTEN_KEEPALIVE void vw_reset() {
  if (!input_passes(INPUT_RESET, 1)) return;
  reset_cpu(true);
  TextBoxMsg(" ");
  TextBoxMsg("Press key to boot");
}
EMSCRIPTEN_KEEPALIVE void vw_online(int on) {
  if (!input_passes(INPUT_DISK, on != 0)) return;
  if (!on) persist_image();
  DiskOn(on != 0);
}
// Writes the settings file (the page keeps it for the next visit).
EMSCRIPTEN_KEEPALIVE int vw_save_settings() { return write_setup_file(SETUP_FILE) ? 1 : 0; }

// The cartridge becomes img/NAME: the drive goes off line (the old image
// kept first) and on line again; the Lilith reads the new one at its next
// disk command.
EMSCRIPTEN_KEEPALIVE void vw_use_image(const char *name) {
  if (!input_passes(INPUT_DISK, 0, 0, 0, nullptr, name)) return;
  persist_image();
  DiskOn(false);
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", name);
  if (input_passes(INPUT_DISK, 1)) DiskOn(true);
}
EMSCRIPTEN_KEEPALIVE const char *vw_image_name() { return SimDskImg; }
// Keeps what was written now (the page calls this every second and when it
// is hidden).
EMSCRIPTEN_KEEPALIVE void vw_persist() { persist_image(); }

// Checks the PROM set in /run/mcode as the start-up reads it: the lines on
// standard error name each missing or short file. 0 when it loads, else the
// code of the error that would end the program's start.
EMSCRIPTEN_KEEPALIVE int vw_check_proms() {
  static uint64_t words[MICRO_CODE_SIZE];
  static uint16_t entries[JUMP_TABLE_SIZE];
  int count = 0;
  // Both sets read first and named whole, as the program's start does.
  const PromSetStatus mcode = read_mcode_images("/run", words, &count);
  const PromSetStatus jt = read_jt_images("/run", entries, &count);
  if (mcode != PROM_SET_OK) {
    std::printf("\nError code %d : %s\n", 1, "Cannot open microcode PROM images");
    return 1;
  }
  if (jt != PROM_SET_OK) {
    std::printf("\nError code %d : %s\n", 2, "Cannot open jump table PROM images");
    return 2;
  }
  return 0;
}
// Loads the PROM set of /run/mcode (checked first) and resets the machine cold.
EMSCRIPTEN_KEEPALIVE void vw_load_proms() {
  read_mcode_proms();
  read_jump_table();
  vw_reset();
}

// ---- saved states, recordings and the console ----

// Saves the machine's state to path; "" or why not.
EMSCRIPTEN_KEEPALIVE const char *vw_save_state(const char *path) {
  answer.clear();
  if (!save_state(path, answer) && answer.empty()) answer = "cannot save the state";
  return answer.c_str();
}
// Restores the state of path as the window's Load state does (the display
// format must be the state's; force: over other PROMs too). "" or why not;
// notes (what the restore replaced) come after a line end.
EMSCRIPTEN_KEEPALIVE const char *vw_restore_state(const char *path, int force) {
  std::string error, notes;
  if (recording() || replaying()) {
    answer = "a restore is refused while a recording or a replay runs";
  } else if (!restore_state(path, force != 0, false, error, notes)) {
    answer = error.empty() ? "cannot restore the state" : error;
  } else {
    answer = notes.empty() ? "" : "\n" + notes;
    render();
  }
  return answer.c_str();
}
// Starts recording into path from the state start_state, saved just before
// (the recording names it); "" or why not.
EMSCRIPTEN_KEEPALIVE const char *vw_record(const char *path, const char *start_state) {
  answer.clear();
  if (recording() || replaying()) answer = "a recording or a replay runs already";
  else if (!start_recording(path, start_state, answer) && answer.empty()) answer = "cannot record";
  return answer.c_str();
}
// Ends the recording: 1 when its file is complete.
EMSCRIPTEN_KEEPALIVE int vw_record_stop() { return finish_recording() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int vw_recording() { return recording() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int vw_replaying() { return replaying() ? 1 : 0; }

// The console pane has the focus: the machine stops there, as at the
// program's console (why: what stopped it, shown first).
EMSCRIPTEN_KEEPALIVE void vw_console_enter(const char *why) {
  if (at_console) return;
  at_console = true;
  console_enter(why && *why ? why : nullptr);
}
// The machine runs on (go, or the pane lost the focus).
EMSCRIPTEN_KEEPALIVE void vw_console_leave() {
  if (!at_console) return;
  at_console = false;
  console_leave();
  web_clock_restart();
}
// One command line at the console: 0 the machine stays stopped, 1 it runs on
// (go), 2 quit (the page's console closes; the page runs on).
EMSCRIPTEN_KEEPALIVE int vw_console(const char *line) {
  const ConsoleNext next = console_command(line ? line : "");
  render();
  return next == CONSOLE_GO ? 1 : next == CONSOLE_QUIT ? 2 : 0;
}

// The directory the virtual floppy serves (the page keeps what arrives there).
EMSCRIPTEN_KEEPALIVE const char *vw_floppy_dir() { return SimFloppy; }

// For the test: the Lilith sends the text file name (up to 512 bytes) to the
// virtual floppy, byte by byte as its V24 line would: synchronise, the name,
// one text block and its checksum, the close.
EMSCRIPTEN_KEEPALIVE void vw_test_floppy_send(const char *name, const char *text) {
  auto send = [](unsigned char b) {
    UCSD_RCV(b);
    while (V24_rxr) UCSD_XMIT(); // what the server answers is read and dropped
  };
  send(floppy::DC1);
  send('F');
  for (const char *c = name; *c; ++c) send(static_cast<unsigned char>(*c));
  send(floppy::CR);
  send('A');
  unsigned char block[floppy::BLOCK_BYTES];
  std::memset(block, 0x03, sizeof block);
  std::memcpy(block, text, std::min(std::strlen(text), sizeof block));
  unsigned char sum = 0;
  for (unsigned char b : block) {
    send(b);
    sum = static_cast<unsigned char>(sum + b);
  }
  send(sum);
  send('C');
}

// For the test: a register of the Am2901's file, as the microcode left it.
EMSCRIPTEN_KEEPALIVE int vw_test_register(int n) { return bs_mem[n & 15] & 0xFFFF; }

// For the test: one sector written and one word read through the
// controller's registers, in the order the microcode drives them.
EMSCRIPTEN_KEEPALIVE void vw_test_write_sector(int cyl, int head, int sec, int first) {
  dsk_io_wr(2, ((cyl >> 8) & 1) | (head << 1));
  dsk_io_wr(3, cyl & 0xFF);
  dsk_io_wr(1, DSK_CMD_RESET_POINTERS);
  for (int i = 0; i < DSK_SECTOR_WORDS; ++i) dsk_io_wr(0, (first + i) & 0xFFFF);
  dsk_io_wr(4, DSK_CMD_WRITE | sec);
}
EMSCRIPTEN_KEEPALIVE int vw_test_read_word(int cyl, int head, int sec, int index) {
  dsk_io_wr(2, ((cyl >> 8) & 1) | (head << 1));
  dsk_io_wr(3, cyl & 0xFF);
  dsk_io_wr(4, DSK_CMD_READ | sec);
  dsk_io_wr(1, DSK_CMD_RESET_POINTERS);
  int v = 0;
  for (int i = 0; i <= index; ++i) v = dsk_io_rd(0);
  return v;
}

} // extern "C"
