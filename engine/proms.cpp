// proms.cpp: the emulator's loaders of the microcode and jump-table PROM images
// and the Mcode mnemonic list, from "./mcode/". The files are read by
// prom_images.cpp; every microword is decoded here, once, into micro_code.
#include "engine/proms.h"

#include <cstdio>
#include <cstring>

#include "engine/cpu.h"
#include "shell/sim_error.h"

MCODE micro_code[MICRO_CODE_SIZE];
uint16_t jump_table[JUMP_TABLE_SIZE];
char mnem[256][20];

void read_mcode_proms() {
  static uint64_t words[MICRO_CODE_SIZE];
  int count = 0;
  if (read_mcode_images(".", words, &count) != PROM_SET_OK) {
    sim_error(ERR_PROM_OPEN, "Cannot open microcode PROM images", 0, true);
    return;
  }
  std::memset(micro_code, 0, sizeof micro_code);
  for (int n = 0; n < count; ++n) micro_code[n] = decode_microword_bits(words[n]);
  prepare_micro_code();
}

void read_jump_table() {
  int count = 0;
  if (read_jt_images(".", jump_table, &count) != PROM_SET_OK)
    sim_error(ERR_JT_OPEN, "Cannot open jump table PROM images", 0, true);
}

void read_mnem_table() {
  int words = read_mnem_file(".", mnem);
  if (words < 0) {
    sim_error(ERR_MNEM_OPEN, "Cannot open Mcode mnemonics list", 0, true);
    return;
  }
  if (words == 0) std::puts("-- Vandrel : Cannot read Mcode mnemonic names --\n");
}
