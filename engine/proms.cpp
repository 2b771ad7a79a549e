// proms.cpp: the emulator's loaders of the microcode and jump-table PROM images
// and the Mcode mnemonic list, from "./mcode/" (named whole in what they say). The files are read by
// prom_images.cpp; every microword is decoded here, once, into micro_code.
#include "engine/proms.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cpu.h"
#include "host/paths.h"
#include "shell/sim_error.h"

MCODE micro_code[MICRO_CODE_SIZE];
uint16_t jump_table[JUMP_TABLE_SIZE];
char mnem[256][20];

namespace {

// The run directory as a whole path, so that a line about a missing file says
// where it was looked for whatever directory the program was started in.
std::string run_dir() {
  std::string here = current_directory();
  return here.empty() ? "." : here;
}

PromSetStatus load_mcode_set() {
  static uint64_t words[MICRO_CODE_SIZE];
  int count = 0;
  PromSetStatus st = read_mcode_images(run_dir().c_str(), words, &count);
  if (st != PROM_SET_OK) return st;
  std::memset(micro_code, 0, sizeof micro_code);
  for (int n = 0; n < count; ++n) micro_code[n] = decode_microword_bits(words[n]);
  prepare_micro_code();
  return st;
}

PromSetStatus load_jt_set() {
  int count = 0;
  return read_jt_images(run_dir().c_str(), jump_table, &count);
}

void mcode_missing() { sim_error(ERR_PROM_OPEN, "Cannot open microcode PROM images", 0, true); }
void jt_missing() { sim_error(ERR_JT_OPEN, "Cannot open jump table PROM images", 0, true); }

} // namespace

void read_mcode_proms() {
  if (load_mcode_set() != PROM_SET_OK) mcode_missing();
}

void read_jump_table() {
  if (load_jt_set() != PROM_SET_OK) jt_missing();
}

void read_all_proms() {
  // Both sets are read before a missing one ends the run, so that one start
  // names every missing or short file of the eight.
  PromSetStatus mcode = load_mcode_set();
  PromSetStatus jt = load_jt_set();
  if (mcode != PROM_SET_OK) mcode_missing();
  if (jt != PROM_SET_OK) jt_missing();
}

void read_mnem_table() {
  int words = read_mnem_file(".", mnem);
  if (words < 0) {
    sim_error(ERR_MNEM_OPEN, "Cannot open Mcode mnemonics list", 0, true);
    return;
  }
  if (words == 0) std::puts("-- Vandrel : Cannot read Mcode mnemonic names --\n");
}
