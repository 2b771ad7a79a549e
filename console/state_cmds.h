// state_cmds.h: the console's commands over the state table: examine and
// deposit a row by name, list the tables, save and restore the machine.
#pragma once

#include <string>
#include <vector>

// ex NAME | NAME[I] | DEVICE; dep NAME[I] VALUE; info state [DEVICE];
// save FILE; restore FILE [--force]. Each prints its result or complains on
// standard error with a usage line.
void state_ex(const std::vector<std::string> &w);
// True when word names a row of the state table, a device or a register by
// its short name (pc, sp, c, r5, ...): ex and dep then take it as that, not
// as a memory address, even where it is hexadecimal too (ex C is the carry).
bool state_names_row(const std::string &word);
void state_dep(const std::vector<std::string> &w);
void state_info(const std::vector<std::string> &w);
void state_save(const std::vector<std::string> &w);
void state_restore(const std::vector<std::string> &w);
