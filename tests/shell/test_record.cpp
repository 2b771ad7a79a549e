// test_record.cpp: what a recording's file says and what a replay takes from
// it: the steps of its inputs in order (a line whose step goes back is
// refused, equal steps are taken), broken lines refused, deposits kept to
// their rows' ranges, and the write protection it ran with. Each
// case runs in a child process, which keeps the recorder's hooks away from
// the other tests.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "engine/cpu.h"
#include "io/io_proc.h"
#include "shell/input_log.h"
#include "shell/machine_state.h"
#include "shell/record.h"
#include "shell/settings.h"
#include "shell/state_table.h"
#include "support/child.h"
#include "support/scratch.h"

namespace {

// body's result as the child's exit status: 0 true, 1 false; -1 when the
// child did not end by itself.
int in_child(const std::function<bool()> &body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int st = 0;
  if (pid < 0 || !wait_child(pid, 30000, &st) || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// Every saved row of the machine.
std::string saved_rows() {
  std::string s;
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k)
      if (machine_state[d]->rows[k].flags & STATE_SAVE) state_append(machine_state[d]->rows[k], s);
  return s;
}

// Loads the recording at path and starts its replay.
bool replay_started(const std::string &path) {
  std::string start, error;
  bool ended = false;
  uint64_t end_step = 0;
  if (!load_replay(path.c_str(), start, ended, end_step, error)) return false;
  start_replay();
  return true;
}

const char *const kHeader =
    "vandrel-recording 1\nversion 1\ndeterministic 1\nlandscape 0\nfullgui 0\nwrprot 0\nstart reset\n";

// The recording TEXT is refused with ERROR or, with ERROR "", taken to its
// end at step 40.
void expect_loads(TempDir &d, const std::string &text, const char *error) {
  SCOPED_TRACE(text);
  d.write("rec.txt", text);
  const std::string path = d.file("rec.txt");
  EXPECT_EQ(in_child([&] {
              std::string start, got;
              bool ended = false;
              uint64_t end_step = 0;
              const bool ok = load_replay(path.c_str(), start, ended, end_step, got);
              return ok == !*error && got == error && (!ok || (ended && end_step == 40));
            }),
            0);
}

// An input line whose step goes back, or that cannot be what the recorder
// wrote (hexadecimal text of an odd length, with a letter past F or a sign),
// is refused with its line.
TEST(Recorder, AnInputWhoseStepGoesBackOrABrokenLineIsRefused) {
  TempDir d;
  struct Case {
    const char *body;
    const char *error; // "" when the recording is good
  } cases[] = {
      {"10 key 5\n10 key 6\n30 timer\n40 end\n", ""},
      {"10 key 5\n30 timer\n29 key 6\n40 end\n", "line 10: its step goes back"},
      {"10 key 5\n40 end\n39 key 6\n", "line 10: its step goes back"},
      {"10 stream 4142\n10 disk 1 612e696d67\n40 end\n", ""},
      {"10 stream 414\n40 end\n", "line 8: a broken stream line"},
      {"10 stream 4g\n40 end\n", "line 8: a broken stream line"},
      {"10 stream -1\n40 end\n", "line 8: a broken stream line"},
      {"10 disk 1 612e696d6\n40 end\n", "line 8: a broken disk line"},
  };
  for (const Case &c : cases) expect_loads(d, std::string(kHeader) + c.body, c.error);
}

// A first line of another kind, or of a format this version does not know
// (the one after this version's among them), is refused.
TEST(Recorder, ARecordingOfAnUnknownFormatIsRefused) {
  TempDir d;
  struct Case {
    const char *first;
    const char *error; // "" when the recording is good
  } cases[] = {
      {"vandrel-recording 1\n", ""},
      {"vandrel-recording 2\n", "line 1: recording format 2; this version reads up to 1"},
      {"vandrel-recording 0\n", "line 1: recording format 0; this version reads up to 1"},
      {"vandrel-recordings 1\n", "not a Vandrel recording"},
  };
  const std::string rest = std::string(kHeader).substr(std::string(kHeader).find('\n') + 1) + "40 end\n";
  for (const Case &c : cases) expect_loads(d, c.first + rest, c.error);
}

// The replay takes the display format, the full window and the write
// protection from the recording's lines, whatever this run's own were.
TEST(Recorder, TheReplayTakesTheRecordingsSettings) {
  TempDir d;
  const std::string path = d.file("rec.txt");
  struct Case {
    bool landscape, fullgui, wrprot;
  } cases[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {false, false, true}, {true, true, true},
  };
  for (const Case &c : cases) {
    const std::string header = std::string("vandrel-recording 1\nversion 1\ndeterministic 1\nlandscape ") +
                               (c.landscape ? "1" : "0") + "\nfullgui " + (c.fullgui ? "1" : "0") + "\nwrprot " +
                               (c.wrprot ? "1" : "0") + "\nstart reset\n40 end\n";
    SCOPED_TRACE(header);
    d.write("rec.txt", header);
    EXPECT_EQ(in_child([&] {
                SimDspLsc = !c.landscape;
                SimFullGui = !c.fullgui;
                SimDskWrpt = !c.wrprot;
                if (!replay_started(path)) return false;
                return SimDspLsc == c.landscape && SimFullGui == c.fullgui && SimDskWrpt == c.wrprot;
              }),
              0);
  }
}

TEST(Recorder, TheReplayRunsWithTheRecordingsWriteProtection) {
  TempDir d;
  const std::string path = d.file("rec.txt");
  for (bool wrprot : {true, false}) {
    SCOPED_TRACE(wrprot);
    EXPECT_EQ(in_child([&] {
                SimDskWrpt = wrprot;
                std::string error;
                return start_recording(path.c_str(), "", error) && finish_recording();
              }),
              0);
    EXPECT_NE(d.read("rec.txt").find(wrprot ? "\nwrprot 1\n" : "\nwrprot 0\n"), std::string::npos)
        << d.read("rec.txt");
    // The replay's own setting, the opposite, gives way to the recording's.
    EXPECT_EQ(in_child([&] {
                SimDskWrpt = !wrprot;
                if (!replay_started(path)) return false;
                return SimDskWrpt == wrprot;
              }),
              0);
  }
}

// The menu's write-protect switch is an input: recorded at its step, turned
// there by the replay.
TEST(Recorder, TheWriteProtectSwitchIsReplayedAtItsStep) {
  TempDir d;
  const std::string path = d.file("rec.txt");
  EXPECT_EQ(in_child([&] {
              SimDskWrpt = false;
              std::string error;
              return start_recording(path.c_str(), "", error) && input_passes(INPUT_WRPROT, 1) &&
                     finish_recording();
            }),
            0);
  EXPECT_NE(d.read("rec.txt").find("\n0 wrprot 1\n"), std::string::npos) << d.read("rec.txt");
  d.write("rec.txt", std::string(kHeader) + "100 wrprot 1\n200 wrprot 0\n300 end\n");
  EXPECT_EQ(in_child([&] {
              if (!replay_started(path)) return false;
              // The host's own switch is dropped during a replay.
              if (input_passes(INPUT_WRPROT, 1)) return false;
              const bool off_before = inputs_before_slice(0, 1000) == 100 && !SimDskWrpt;
              const bool on_at_100 = inputs_before_slice(100, 1000) == 100 && SimDskWrpt;
              const bool off_at_200 = inputs_before_slice(200, 1000) == 1000 && !SimDskWrpt;
              return off_before && on_at_100 && off_at_200;
            }),
            0);
}

// A replayed mouse line moves the counters and sets the buttons it names;
// -1 keeps them.
TEST(Recorder, TheMouseIsReplayedWithItsButtons) {
  TempDir d;
  const std::string path = d.file("rec.txt");
  d.write("rec.txt", std::string(kHeader) + "10 mouse 3 -2 5\n20 mouse 1 1 -1\n30 end\n");
  EXPECT_EQ(in_child([&] {
              if (!replay_started(path)) return false;
              MouseX = 100, MouseY = 100, MouseKeys = 0;
              inputs_before_slice(10, 1000);
              const bool first = MouseX == 103 && MouseY == 98 && MouseKeys == 5;
              inputs_before_slice(20, 1000);
              return first && MouseX == 104 && MouseY == 99 && MouseKeys == 5;
            }),
            0);
}

// A replayed deposit does only what the console's dep could have done: one
// naming an element past its row or a value outside the row's range changes
// nothing in the machine; a good one is made at its step.
TEST(Recorder, ReplayedDepositsStayInsideTheirRowsAndRanges) {
  TempDir d;
  const std::string path = d.file("rec.txt");
  d.write("rec.txt", std::string(kHeader) +
                         "10 dep cpu.bs_mem 16 4660\n10 dep cpu.stack 18 4660\n10 dep cpu.mc_stack_ptr 0 8\n"
                         "10 dep sys.key_first 0 64\n10 dep sys.key_count 0 65\n10 dep cpu.SR_reg 0 16\n"
                         "20 dep cpu.bs_mem 15 4660\n30 end\n");
  EXPECT_EQ(in_child([&] {
              if (!replay_started(path)) return false;
              const std::string before = saved_rows();
              inputs_before_slice(10, 1000);
              const bool unchanged = saved_rows() == before;
              inputs_before_slice(20, 1000);
              return unchanged && bs_mem[15] == 4660;
            }),
            0);
}

} // namespace
