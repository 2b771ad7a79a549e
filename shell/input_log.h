// input_log.h: where the host's inputs reach the machine, for a recording
// and its replay (shell/record.*). Each place that hands the machine an input
// from outside (a key, the mouse, a command-file stream, the disk switch, a
// reset, a new window) asks input_passes() first: while a recording runs it
// logs the input with the step count and lets it pass; while a replay runs it
// drops the host's own inputs, since the replay feeds the recorded ones at
// their steps. With neither running it costs a test of a null pointer, and
// none of it is on the micro step's path.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shell/shell_state.h"

enum InputKind {
  INPUT_KEY = 1, // a: the key code
  INPUT_MOUSE_MOVE, // a, b: the movement, c: the buttons (-1 kept); not INPUT_MOUSE, a macro of windows.h
  INPUT_STREAM,  // file: the command file to be typed (read from where it stands)
  INPUT_DISK,    // a: 1 on line, 0 off line; text: the image's name from now on
  INPUT_RESET,   // a: 1 cold, 0 warm
  INPUT_DISPLAY, // a: landscape, b: the full window; the window is built anew
  INPUT_TIMER,   // the clock's timer request
  INPUT_DEP,     // the console's dep: text the row ("memory": a memory word), a the element, b the value
  INPUT_WRPROT,  // a: 1 the cartridge drive's write-protect switch on, 0 off
};

struct InputEvent {
  InputKind kind;
  int a, b, c;
  std::FILE *file;
  const char *text;
};

// Null while nothing records or replays; otherwise returns whether the input
// goes on to the machine.
inline bool (*input_hook)(const InputEvent &e) = nullptr;

// The machine's history (shell/history.h) logs what passes; null while it is off.
inline void (*history_input)(const InputEvent &e) = nullptr;

// Inputs offered to the machine since start-up: a wait for the next event
// (shell/idle.h) ends when it moves.
inline uint32_t inputs_seen = 0;

inline bool input_passes(InputKind kind, int a = 0, int b = 0, int c = 0, std::FILE *file = nullptr,
                         const char *text = nullptr) {
  ++inputs_seen;
  if (!input_hook && !history_input) return true;
  const InputEvent e{kind, a, b, c, file, text};
  if (input_hook && !input_hook(e)) return false;
  if (history_input) history_input(e);
  return true;
}

// Set with input_hook: before each slice it feeds what is due (the timer
// request taken between slices, a replay's inputs at their steps) and returns
// how many of the n steps may run before the next input is due.
inline uint32_t (*slice_inputs)(uint64_t steps, uint32_t n) = nullptr;

// The clock's timer request while a recording or a replay runs: the run takes
// it between two slices (a recording logs it there), so that it reaches the
// machine at a step the log can name.
inline clock_flag timer_request{0};
inline bool timer_through_log = false;
// Set while a replay feeds the recorded inputs: the run's next event is then
// the log's, at a step count (machine time), whatever the recording's clock.
inline bool inputs_replayed = false;
