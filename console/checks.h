// checks.h: what the console watches while the machine runs: breakpoints on
// micro addresses and on Mcode bytes, watched memory words, the trace and the
// statistics. While none of them is on the emulation loop runs the engine's
// fast micro_run; while one is, every step goes through checked_run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum CheckKind { CHECK_BREAK, CHECK_MCODE, CHECK_WATCH };
struct Check {
  int number;    // as "info break" lists it
  CheckKind kind;
  unsigned where; // micro address, Mcode byte or memory word address
  unsigned last;  // a watched word's value when last looked at
};

const std::vector<Check> &checks();
// Adds a check; returns its number.
int add_check(CheckKind kind, unsigned where);
// Removes the check with this number (false when there is none), or all.
bool delete_check(int number);
void delete_all_checks();
// Takes the watched words' values afresh (after the console changed memory).
void rebase_watches();

// The trace: one line per step to out (stdout, or a file opened by trace_on).
// trace_on with a path writes that file (replacing it safely, complete when
// the trace ends or the program exits). False with error set when it cannot.
bool trace_on(const char *path, std::string &error);
void trace_off();
bool trace_is_on();
const std::string &trace_target(); // "" for standard output

// Statistics: steps and Mcodes counted, and the histogram of the Mcode bytes
// dispatched, from stats_on on.
void stats_on();
void stats_off();
bool stats_is_on();
struct McodeStats {
  uint64_t steps = 0, mcodes = 0;
  uint64_t hist[256] = {};
};
const McodeStats &stats();

// One-time stops for "go ADDR", "until mcode BYTE" and "mstep N": the micro
// address about to run, the next dispatch of an Mcode byte, the N-th next
// Mcode dispatch. Each ends at its stop; every stop ends all of them.
void stop_at_address(unsigned adr);
void stop_at_mcode(unsigned byte);
void stop_after_mcodes(uint64_t n);
void clear_one_time_stops();

// The history: the last n micro addresses run, with the Mcode byte and Pc at
// each dispatch (n 0: off, nothing recorded).
struct HistoryEntry {
  uint16_t adr;
  int16_t byte; // -1: no Mcode was dispatched by this step
  uint16_t pc;  // Pc_reg of the byte dispatched
};
void set_history(size_t n);
size_t history_size();
// The last k entries, oldest first.
std::vector<HistoryEntry> history_last(size_t k);

// The Mcode trace: a line "pc PPPP mcode BB NAME" per dispatch, to standard
// output or a file, as trace_on.
bool mtrace_on(const char *path, std::string &error);
void mtrace_off();
bool mtrace_is_on();
const std::string &mtrace_target();

// Up to n steps with every check; returns the steps run. stopped tells that a
// check stopped the machine (stop_reason() then says which), also when its
// hit was the last of the n steps.
uint64_t checked_run(uint64_t n, bool &stopped);
const std::string &stop_reason();
// The next checked step does not stop at the breakpoint on its own address
// (the machine goes on from where it stands).
void skip_break_once();
// Sets run_checks.on from what is on.
void update_run_checks();
