// state_cmds.h: the console's commands over the state table: examine and
// deposit a row by name, list the tables, save and restore the machine.
#pragma once

#include <string>
#include <vector>

// ex NAME | NAME[I] | DEVICE; dep NAME[I] VALUE; info state [DEVICE];
// save FILE; restore FILE [--force]. Each prints its result or complains on
// standard error with a usage line.
void state_ex(const std::vector<std::string> &w);
void state_dep(const std::vector<std::string> &w);
void state_info(const std::vector<std::string> &w);
void state_save(const std::vector<std::string> &w);
void state_restore(const std::vector<std::string> &w);
