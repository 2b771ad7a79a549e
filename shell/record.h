// record.h: recording the host's inputs with the step at which each reached
// the machine, and replaying them at the same steps, in the window or
// headless, so that a run ends with the same state and the same screen
// whatever the host's speed. docs/state.md describes the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/input_log.h"

// Starts a recording into path. The run starts from the start-up's reset, or
// from the state file start_state (restored before; "" for none), which the
// recording names with its CRC-32. False with error set when path cannot be
// created.
bool start_recording(const char *path, const char *start_state, std::string &error);

// Reads the recording at path for a replay, before start-up: sets the run's
// timer as the recording's (deterministic or not). start_state is the state
// file it starts from ("" from the reset), which the caller restores before
// start_replay(): the plain file name the recording carries (where such states
// are kept is the caller's: the program's beside the recording, see
// replay_state_beside; the page's in its states folder). ended is
// set with end_step the recording's end (the run should stop there); a
// recording cut short ends at its last input (replay_note() says so). False
// with error set for a file that is no recording, is larger than 64 MiB or
// holds more than 4 Mi inputs, a step beyond 2^48, or a disk line whose image
// name is not a plain file name.
bool load_replay(const char *path, std::string &start_state, bool &ended, uint64_t &end_step,
                 std::string &error);
// The start state name of the recording at path, beside it.
std::string replay_state_beside(const char *recording, const std::string &name);
// A line for the user about the recording last loaded ("" when none): a
// recording cut short says where its replay stops.
const std::string &replay_note();
// After start-up: the cartridge image this run loads is the one the
// recording was made with (the sum of its file), or force (notes then says
// it differs). Refused with both sums named.
bool replay_cartridge_matches(bool force, std::string &error, std::string &notes);
// Checks that the state file path is the one the recording started from.
bool replay_state_matches(const char *path, std::string &error);
// Installs the replay, after start-up and the restore: the recording's display
// format, window and write protection; from now on the host's own inputs are
// dropped.
void start_replay();

// Before each slice of the run, with the steps run so far: a replay feeds
// the inputs due now, a recording takes the clock's timer request. Returns
// n, or fewer steps so that the slice ends at the next recorded input.
uint32_t inputs_before_slice(uint64_t steps, uint32_t n);

// Ends the recording (the shutdown entry): writes its end and puts the file
// in place. False when it could not be written.
bool finish_recording();
// A recording or a replay runs.
bool recording();
bool replaying();

// Hands the machine a logged input as it reached it: data is a stream's
// bytes, an image's name or a deposited row's name ("memory" for a word).
// The replay and the history (shell/history.h) feed their logs through it.
void feed_input(InputKind kind, int a, int b, int c, const std::string &data);
// What a stream (a command file being typed) still has to type; the file is
// left where it stood.
std::string rest_of_file(std::FILE *f);
