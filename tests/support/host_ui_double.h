// host_ui_double.h: a recording stand-in for the window functions, linked into
// the unit tests. It keeps every message-box and log line in order, and mirrors
// the state changes of the real functions that the core relies on (SimDskOn).
#pragma once

#include <string>
#include <vector>

extern std::vector<std::string> rec_textbox; // every TextBoxMsg text, as passed
extern std::vector<std::string> rec_log;     // every logger text, as passed
// Every call in order: "TextBoxMsg:<text>", "logger:<text>", "TextBoxReset",
// "DiskOn:0" / "DiskOn:1", "ShowDisk:<cyl>,<head>,<sector>".
extern std::vector<std::string> rec_calls;

void rec_clear();
