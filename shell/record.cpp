// record.cpp: the input log. A recording is a text file, one input a line,
// each with the step count at which it reached the machine; the command files
// and pasted text the keyboard typed are in it whole (as hex), so a replay
// needs nothing but the recording, its start (the reset or a state file) and
// the same disk image. Inputs enter only between slices of the run, so a
// replay that ends its slices at the recorded steps feeds each at its step.
#include "shell/record.h"

#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "host/fs.h"
#include "host/open.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "host/replace_file.h"
#include "shell/name_text.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/shutdown.h"
#include "shell/version.h"
#include "shell/zlib_format.h"

namespace {

constexpr const char *MAGIC = "vandrel-recording";
constexpr int FORMAT = 1;
// A replay reads the whole file and holds every input: bounded, far above a
// long session (an hour's is a few MB).
constexpr size_t RECORDING_MAX = size_t{64} << 20;
constexpr size_t INPUTS_MAX = size_t{4} << 20;
// Steps beyond this (over a year of machine time) are no recording's.
constexpr uint64_t STEP_MAX = uint64_t{1} << 48;

// ---- recording ----

std::FILE *out = nullptr;
std::string out_temp, out_path;

// Two digits a byte, high half first: "A:" becomes 413a. Empty data becomes "-", so that the field
// is still there for a reader that splits the line at spaces.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  h.reserve(bytes.size() * 2 + 1);
  for (unsigned char c : bytes) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h.empty() ? "-" : h;
}

bool unhex(const std::string &h, std::string &bytes) {
  bytes.clear();
  if (h == "-") return true;
  if (h.size() % 2) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    // sscanf alone would take a sign, a blank or one digit before a non-digit.
    if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1])))
      return false;
    unsigned v;
    if (std::sscanf(h.c_str() + i, "%2x", &v) != 1) return false;
    bytes.push_back(static_cast<char>(v));
  }
  return true;
}


// The step is taken at the moment of the call, so an input has to be logged before the machine
// runs on. Without an open recording the line is dropped.
void log_line(const std::string &line) {
  if (!out) return;
  std::fprintf(out, "%" PRIu64 " %s\n", total_steps(), line.c_str());
}

bool record_hook(const InputEvent &e) {
  char b[96];
  switch (e.kind) {
  case INPUT_KEY: std::snprintf(b, sizeof b, "key %d", e.a); break;
  case INPUT_MOUSE_MOVE: std::snprintf(b, sizeof b, "mouse %d %d %d", e.a, e.b, e.c); break;
  case INPUT_STREAM: log_line("stream " + hex(rest_of_file(e.file))); return true;
  case INPUT_DISK: log_line("disk " + std::to_string(e.a) + " " + hex(e.text ? e.text : "")); return true;
  case INPUT_RESET: std::snprintf(b, sizeof b, "reset %d", e.a); break;
  case INPUT_DISPLAY: std::snprintf(b, sizeof b, "display %d %d", e.a, e.b); break;
  case INPUT_TIMER: std::snprintf(b, sizeof b, "timer"); break;
  case INPUT_WRPROT: std::snprintf(b, sizeof b, "wrprot %d", e.a); break;
  case INPUT_DEP:
    log_line(std::string("dep ") + (e.text ? e.text : "memory") + " " + std::to_string(e.a) + " " +
             std::to_string(static_cast<unsigned>(e.b)));
    return true;
  }
  log_line(b);
  return true;
}

// ---- replay ----

// One input, 32 bytes: a replay holds millions of them.
struct Logged {
  uint64_t step;
  int a, b, c;
  InputKind kind;
  uint32_t text; // its bytes in texts (the stream's, the disk's image name, dep's row)
};
std::vector<Logged> events;
std::vector<std::string> texts{std::string()}; // 0: none
size_t next_event = 0;
bool feeding = false; // the replay hands the machine an input: let it pass
bool replay_on = false;
uint32_t replay_start_crc = 0;
// The recording's settings, taken at start_replay (after the settings file).
bool rec_landscape = false, rec_fullgui = false, rec_wrprot = false;

bool replay_hook(const InputEvent &) { return feeding; }

void feed(const Logged &e) {
  const std::string &data = texts[e.text];
  feeding = true;
  feed_input(e.kind, e.a, e.b, e.c, data);
  feeding = false;
}

uint32_t file_crc(const std::string &data) { return crc32_of(data.data(), data.size()); }

} // namespace

// What a stream still has to type, the file left where it stood.
std::string rest_of_file(std::FILE *f) {
  std::string rest;
  long pos = std::ftell(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rest.append(buf, n);
  // The loop read up to the end of the file; without clearing that mark and seeking back, the
  // keyboard would find nothing left to type.
  std::clearerr(f);
  if (pos >= 0) std::fseek(f, pos, SEEK_SET);
  return rest;
}

void feed_input(InputKind kind, int a, int b, int c, const std::string &data) {
  switch (kind) {
  case INPUT_KEY: key_typed(static_cast<uint16_t>(a)); break;
  case INPUT_MOUSE_MOVE: mouse(a, b, c); break;
  case INPUT_STREAM: {
    std::FILE *f = std::tmpfile();
    if (f) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::rewind(f);
      start_cmd_stream(f);
    }
    break;
  }
  case INPUT_DISK:
    DiskOn(a != 0);
    if (!data.empty()) std::snprintf(SimDskImg, sizeof SimDskImg, "%s", data.c_str());
    break;
  case INPUT_RESET: reset_cpu(a != 0); break;
  case INPUT_DISPLAY:
    SimDspLsc = a != 0;
    SimFullGui = b != 0;
    SimDspModeSwitch = 1;
    SimExit = 1;
    break;
  case INPUT_TIMER: flag_set(Tmr_intr); break;
  case INPUT_WRPROT: SimDskWrpt = a != 0; break;
  case INPUT_DEP:
    if (data == "memory") {
      write_mem(static_cast<unsigned>(a), static_cast<unsigned>(b));
    } else {
      // Only what the console's dep could have done: a saved row, an
      // element it has, a value in its range.
      StateRef ref;
      std::string error;
      if (state_lookup(data, ref, error) && (ref.row->flags & STATE_SAVE) && (ref.row->flags & STATE_SHOW) &&
          a >= 0 && static_cast<uint32_t>(a) < ref.row->count &&
          state_value_ok(*ref.row, static_cast<uint32_t>(b)))
        state_set(*ref.row, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    }
    break;
  }
}

bool recording() { return out != nullptr; }
bool replaying() { return replay_on; }

bool start_recording(const char *path, const char *start_state, std::string &error) {
  std::string start = "start reset";
  if (start_state && *start_state) {
    std::string data;
    if (!read_regular_file(start_state, STATE_FILE_MAX, data, error)) return false;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", file_crc(data));
    // The state by its name only: a replay finds it beside the recording.
    std::string name = start_state;
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    start = std::string("start state ") + crc + " " + hex(name);
  }
  // The cartridge image a replay must have: the one the first disk command
  // loads, or the loaded one.
  char image[2 * SIM_NAME_LEN + 2];
  std::snprintf(image, sizeof image, "%s/%s", SimDir, SimDskImg);
  const uint64_t sum = SimDskRead ? dsk_loaded_sum : dsk_file_sum(image);
  // The header goes to a new file that takes the name at once, so that a run
  // ended by a kill leaves a recording that replays up to its last line.
  std::FILE *f = replace_open(path, out_temp);
  if (!f) {
    error = replace_failure_text(path, errno);
    return false;
  }
  std::fprintf(f, "%s %d\nversion %s\ndeterministic %d\nlandscape %d\nfullgui %d\nwrprot %d\ncartridge %016" PRIx64
                  "\n%s\n",
               MAGIC, FORMAT, VANDREL_VERSION, run_options.deterministic ? 1 : 0, SimDspLsc ? 1 : 0,
               SimFullGui ? 1 : 0, SimDskWrpt ? 1 : 0, sum, start.c_str());
  if (std::ferror(f)) {
    error = replace_failure_text(path, errno);
    replace_abandon(f, out_temp);
    return false;
  }
  if (!replace_commit(f, out_temp, path) || !(out = host_fopen(path, "ab"))) {
    error = replace_failure_text(path, errno);
    return false;
  }
  // Every line reaches the file as it is written: a kill loses nothing
  // but a line being written.
  std::setvbuf(out, nullptr, _IOLBF, 1 << 12);
  out_path = path;
  // What the keyboard is typing already (startup.cmd, --keys): a replay
  // types it from the recording.
  if (SimRdCmdf && SimCmdf) log_line("stream " + hex(rest_of_file(SimCmdf)));
  input_hook = record_hook;
  slice_inputs = inputs_before_slice;
  timer_through_log = true;
  at_shutdown("recording", finish_recording);
  return true;
}

bool finish_recording() {
  if (!out) return true;
  input_hook = nullptr;
  slice_inputs = nullptr;
  timer_through_log = false;
  log_line("end");
  std::FILE *f = out;
  out = nullptr;
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    std::fprintf(stderr, "-- Vandrel : Cannot write the recording %s: %s --\n", out_path.c_str(),
                 std::strerror(errno ? errno : EIO));
    return false;
  }
  return true;
}

namespace {

bool have_cartridge = false;
uint64_t rec_cartridge = 0;
std::string note;

// A disk line's image name: a file of the image directory, nothing else.
bool plain_name(const std::string &name) {
  return name.empty() || (name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
                          name.find('\0') == std::string::npos && name.size() < sizeof SimDskImg);
}

} // namespace

bool load_replay(const char *path, std::string &start_state, bool &ended, uint64_t &end_step,
                 std::string &error) {
  std::string text;
  if (!read_regular_file(path, RECORDING_MAX, text, error)) {
    if (error.find("larger than") != std::string::npos)
      error += " (a recording holds at most " + std::to_string(RECORDING_MAX >> 20) + " MiB)";
    return false;
  }
  events.clear();
  events.shrink_to_fit();
  texts.assign(1, std::string());
  next_event = 0;
  note.clear();
  have_cartridge = false;
  size_t pos = 0;
  int line_no = 0, format = 0;
  ended = false;
  end_step = 0;
  uint64_t last = 0;
  start_state.clear();
  bool have_start = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without its line end was cut short by the end of the run.
    if (nl == std::string::npos && line_no > 0) {
      note = "its last line is cut short";
      break;
    }
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    if (line.empty()) continue;
    char word[32] = "", arg[32] = "";
    auto bad = [&](const std::string &why) {
      error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (line_no == 1) {
      if (std::sscanf(line.c_str(), "%31s %d", word, &format) != 2 || std::strcmp(word, MAGIC) != 0) {
        error = "not a Vandrel recording";
        return false;
      }
      if (format < 1 || format > FORMAT)
        return bad("recording format " + std::to_string(format) + "; this version reads up to " +
                   std::to_string(FORMAT));
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(line[0]))) {
      int v = 0;
      if (std::sscanf(line.c_str(), "%31s %31s", word, arg) < 1) return bad("unreadable");
      v = std::atoi(arg);
      if (!std::strcmp(word, "deterministic")) run_options.deterministic = v != 0;
      else if (!std::strcmp(word, "landscape")) rec_landscape = v != 0;
      else if (!std::strcmp(word, "fullgui")) rec_fullgui = v != 0;
      else if (!std::strcmp(word, "wrprot")) rec_wrprot = v != 0;
      else if (!std::strcmp(word, "cartridge")) {
        char *end = nullptr;
        rec_cartridge = std::strtoull(arg, &end, 16);
        have_cartridge = end != arg && *end == '\0';
      } else if (!std::strcmp(word, "start")) {
        have_start = true;
        if (!std::strcmp(arg, "state")) {
          char crc[16];
          std::vector<char> name(line.size() + 1);
          if (std::sscanf(line.c_str(), "%*s %*s %15s %s", crc, name.data()) != 2 ||
              !unhex(name.data(), start_state))
            return bad("a broken start line");
          // Only the state's name counts (older recordings hold a path): it
          // is looked for beside the recording.
          const size_t cut = start_state.find_last_of("/\\");
          if (cut != std::string::npos) start_state = start_state.substr(cut + 1);
          if (start_state.empty() || start_state == "." || start_state == ".." ||
              start_state.find('\0') != std::string::npos)
            return bad("the start state's name is not a file name");
          replay_start_crc = static_cast<uint32_t>(std::strtoul(crc, nullptr, 16));
        } else if (std::strcmp(arg, "reset") != 0) {
          return bad("an unknown start");
        }
      }
      continue; // version and lines of later versions
    }
    if (events.size() >= INPUTS_MAX)
      return bad("more than " + std::to_string(INPUTS_MAX) + " inputs: not a recording this version replays");
    Logged e{};
    std::string data;
    char *end = nullptr;
    errno = 0;
    e.step = std::strtoull(line.c_str(), &end, 10);
    if (errno == ERANGE || e.step > STEP_MAX) return bad("a step beyond " + std::to_string(STEP_MAX));
    if (e.step < last) return bad("its step goes back");
    last = e.step;
    if (std::sscanf(end, " %31s", word) != 1) return bad("no input named");
    const char *rest = std::strstr(end, word) + std::strlen(word);
    bool ok = true;
    if (!std::strcmp(word, "key")) e.kind = INPUT_KEY, ok = std::sscanf(rest, "%d", &e.a) == 1;
    else if (!std::strcmp(word, "mouse")) e.kind = INPUT_MOUSE_MOVE, ok = std::sscanf(rest, "%d %d %d", &e.a, &e.b, &e.c) == 3;
    else if (!std::strcmp(word, "reset")) e.kind = INPUT_RESET, ok = std::sscanf(rest, "%d", &e.a) == 1;
    else if (!std::strcmp(word, "display")) e.kind = INPUT_DISPLAY, ok = std::sscanf(rest, "%d %d", &e.a, &e.b) == 2;
    else if (!std::strcmp(word, "timer")) e.kind = INPUT_TIMER;
    else if (!std::strcmp(word, "wrprot")) e.kind = INPUT_WRPROT, ok = std::sscanf(rest, "%d", &e.a) == 1;
    else if (!std::strcmp(word, "dep")) {
      char name[64] = "";
      unsigned value = 0;
      e.kind = INPUT_DEP;
      ok = std::sscanf(rest, "%63s %d %u", name, &e.a, &value) == 3;
      e.b = static_cast<int>(value);
      data = name;
    }
    else if (!std::strcmp(word, "stream") || !std::strcmp(word, "disk")) {
      std::string h(rest);
      while (!h.empty() && (h[0] == ' ')) h.erase(0, 1);
      e.kind = word[0] == 's' ? INPUT_STREAM : INPUT_DISK;
      if (e.kind == INPUT_DISK) {
        e.a = std::atoi(h.c_str());
        size_t sp = h.find(' ');
        h = sp == std::string::npos ? "-" : h.substr(sp + 1);
      }
      ok = unhex(h, data);
      if (ok && e.kind == INPUT_DISK && !plain_name(data))
        return bad("the disk's image name is not a file name of the image directory");
    } else if (!std::strcmp(word, "end")) {
      ended = true;
      end_step = e.step;
      continue;
    } else
      return bad(std::string("unknown input '") + word + "'");
    if (!ok) return bad(std::string("a broken ") + word + " line");
    if (!data.empty()) {
      e.text = static_cast<uint32_t>(texts.size());
      texts.push_back(data);
    }
    events.push_back(e);
  }
  if (format == 0 || !have_start) {
    error = format == 0 ? "not a Vandrel recording" : "truncated (no start line)";
    return false;
  }
  // A recording cut short (a kill, a crash) replays up to its last input.
  if (!ended) {
    ended = true;
    end_step = last;
    note = (note.empty() ? "it has no end line" : note) + " (cut short): the replay stops at its last input, step " +
           std::to_string(last);
  }
  return true;
}

const std::string &replay_note() { return note; }

std::string replay_state_beside(const char *recording, const std::string &name) {
  const std::string rec = recording;
  const size_t slash = rec.find_last_of("/\\");
  return slash == std::string::npos ? name : path_join(rec.substr(0, slash == 0 ? 1 : slash), name);
}

bool replay_cartridge_matches(bool force, std::string &error, std::string &notes) {
  notes.clear();
  if (!have_cartridge) return true;
  char image[2 * SIM_NAME_LEN + 2];
  std::snprintf(image, sizeof image, "%s/%s", SimDir, SimDskImg);
  const uint64_t sum = SimDskRead ? dsk_loaded_sum : dsk_file_sum(image);
  if (sum == rec_cartridge) return true;
  char text[160];
  std::snprintf(text, sizeof text, "the cartridge image %%s (sum %016" PRIx64 ") is not the recording's (sum %016" PRIx64 ")",
                sum, rec_cartridge);
  char line[2 * SIM_NAME_LEN + 200];
  std::snprintf(line, sizeof line, text, shown_name(image).c_str());
  if (!force) {
    error = std::string(line) + "; --force replays over it anyway";
    return false;
  }
  notes = std::string(line) + ": replayed over it (--force)";
  return true;
}

bool replay_state_matches(const char *path, std::string &error) {
  std::string data;
  if (!read_regular_file(path, STATE_FILE_MAX, data, error)) return false;
  if (file_crc(data) != replay_start_crc) {
    error = "is not the state the recording started from (its CRC-32 differs)";
    return false;
  }
  return true;
}

void start_replay() {
  // The recording types what the keyboard typed; nothing of this run's own.
  stop_cmd_stream();
  SimDspLsc = rec_landscape;
  SimFullGui = rec_fullgui;
  SimDskWrpt = rec_wrprot;
  replay_on = true;
  inputs_replayed = true;
  input_hook = replay_hook;
  slice_inputs = inputs_before_slice;
  timer_through_log = true;
}

uint32_t inputs_before_slice(uint64_t steps, uint32_t n) {
  if (out) {
    if (flag_is_set(timer_request)) {
      // Cleared before the tick is handled, so a request that comes in after this waits for the
      // next slice.
      flag_clear(timer_request);
      record_hook(InputEvent{INPUT_TIMER, 0, 0, 0, nullptr, nullptr});
      flag_set(Tmr_intr);
    }
    return n;
  }
  if (!replay_on) return n;
  flag_clear(timer_request); // the clock's own requests are not this run's
  while (next_event < events.size() && events[next_event].step <= steps) feed(events[next_event++]);
  // The loop has fed all events up to steps, so the difference is at least 1 and cannot wrap. With
  // steps 1000, n 500 and the next event at 1200, the slice becomes 200 steps and the call at 1200
  // feeds the event.
  if (next_event < events.size() && events[next_event].step - steps < n)
    n = static_cast<uint32_t>(events[next_event].step - steps);
  return n;
}
