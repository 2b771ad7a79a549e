// history_cmds.h: the console's commands over the machine's history
// (shell/history.h): back, and the history's part of set history and show
// history.
#pragma once

#include <string>
#include <vector>

// back [N] | back mcode [N] | back to break: prints where the machine is
// afterwards, or complains on standard error.
void history_back(const std::vector<std::string> &w);
// set history on|off|SIZE (SIZE with K, M or G); false when w is none of
// these (a plain count is the list of the last steps run).
bool history_set(const std::vector<std::string> &w);
// The line of show history on the history: on or off, its span, its memory.
void history_show();
