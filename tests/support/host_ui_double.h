// host_ui_double.h: recording window functions for the unit tests. The tests'
// main installs them; they keep every message-box and log line in order and
// every indicator call, and change no state of their own: what the window
// functions do to the machine (DiskOn) is done by the real code.
#pragma once

#include <string>
#include <vector>

struct HostUi;

extern std::vector<std::string> rec_textbox; // every TextBoxMsg text, as passed
extern std::vector<std::string> rec_log;     // every logger text, as passed
// Every call in order: "TextBoxMsg:<text>", "logger:<text>", "TextBoxReset",
// "ShowOnline:0" / "ShowOnline:1", "ShowDisk:<cyl>,<head>,<sector>".
extern std::vector<std::string> rec_calls;

void rec_clear();

// The recording functions; the window loop's entries and the dialogs are the
// console versions (no window, every dialog cancelled).
const HostUi &recording_host_ui();
void install_recording_ui();
