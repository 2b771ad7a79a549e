// proms.cpp: loading the microcode and jump-table PROM images and the Mcode
// mnemonic list. Each image is raw bytes, byte n for address n; the microcode
// images are read in step, driven by the end of the most significant one.
#include "engine/proms.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/cpu.h"
#include "shell/sim_error.h"

MCODE micro_code[MICRO_CODE_SIZE];
uint16_t jump_table[JUMP_TABLE_SIZE];
char mnem[256][20];

MCODE decode_microword(unsigned b05, unsigned b04, unsigned b03, unsigned b02, unsigned b01) {
  b05 &= 0xFF;
  b04 &= 0xFF;
  b03 &= 0xFF;
  b02 &= 0xFF;
  b01 &= 0xFF;
  MCODE mc;
  mc.alu_fmt = (b02 >> 6) & 1;
  mc.bus_en = ((b02 >> 4) & 1) ^ 1;
  mc.seq_op = static_cast<short>(b03 & 7);
  mc.aux_bit = (b02 >> 7) & 1;
  mc.next_adr = static_cast<short>((b05 << 4) | (b04 >> 4));
  mc.cond_sel = static_cast<short>(((b04 & 15) << 5) | (b03 >> 3));
  mc.alu_dst = static_cast<short>(b05 >> 5);
  mc.alu_fn = static_cast<short>((b05 >> 2) & 7);
  mc.a_adr = static_cast<short>((b04 >> 1) & 15);
  mc.b_adr = static_cast<short>(((b04 & 1) << 3) | (b03 >> 5));
  mc.alu_src = static_cast<short>(((b05 & 3) << 1) | (b04 >> 7));
  mc.carry_mode = static_cast<short>((b04 >> 5) & 3);
  mc.shift_ctl = static_cast<short>((b03 >> 3) & 3);
  mc.stack_off = (b02 >> 5) & 1;
  mc.shift_cnt = static_cast<short>(b02 & 15);
  // Without the bus the low byte is a constant: no destination is driven.
  mc.bus_dst = mc.bus_en ? static_cast<short>(b01 >> 4) : 0;
  mc.bus_src = static_cast<short>(b01 & 15);
  mc.const8 = static_cast<short>(b01);
  return mc;
}

namespace {

void close_all(std::FILE **f, int n) {
  for (int i = 0; i < n; ++i)
    if (f[i]) std::fclose(f[i]);
}

// Next byte of a follower file; a file that ended contributes 'fill'.
unsigned next_or(std::FILE *f, unsigned fill) {
  int c = std::fgetc(f);
  return c == EOF ? fill : static_cast<unsigned>(c);
}

} // namespace

void read_mcode_proms() {
  static const char *const names[5] = {"./mcode/r13-2-05a.rom", "./mcode/r13-2-04a.rom",
                                       "./mcode/r13-2-03a.rom", "./mcode/r13-2-02a.rom",
                                       "./mcode/r13-2-01a.rom"};
  std::FILE *f[5];
  for (int i = 0; i < 5; ++i) f[i] = std::fopen(names[i], "rb");
  for (int i = 0; i < 5; ++i) {
    if (!f[i]) {
      close_all(f, 5);
      sim_error(ERR_PROM_OPEN, "Cannot open microcode PROM images", 0, true);
      return;
    }
  }
  std::memset(micro_code, 0, sizeof micro_code);
  for (int n = 0; n < MICRO_CODE_SIZE; ++n) {
    int c = std::fgetc(f[0]);
    if (c == EOF) break;
    unsigned b04 = next_or(f[1], 0xFF);
    unsigned b03 = next_or(f[2], 0xFF);
    unsigned b02 = next_or(f[3], 0xFF);
    unsigned b01 = next_or(f[4], 0xFF);
    micro_code[n] = decode_microword(static_cast<unsigned>(c), b04, b03, b02, b01);
  }
  close_all(f, 5);
  prepare_micro_code();
}

void read_jump_table() {
  static const char *const names[3] = {"./mcode/jt_01.rom", "./mcode/jt_02.rom",
                                       "./mcode/jt_03.rom"};
  std::FILE *f[3];
  for (int i = 0; i < 3; ++i) f[i] = std::fopen(names[i], "rb");
  for (int i = 0; i < 3; ++i) {
    if (!f[i]) {
      close_all(f, 3);
      sim_error(ERR_JT_OPEN, "Cannot open jump table PROM images", 0, true);
      return;
    }
  }
  std::memset(jump_table, 0, sizeof jump_table);
  for (int n = 0; n < JUMP_TABLE_SIZE; ++n) {
    int c = std::fgetc(f[0]);
    if (c == EOF) break;
    unsigned mid = next_or(f[1], 15);
    unsigned low = next_or(f[2], 15);
    jump_table[n] = static_cast<uint16_t>(((static_cast<unsigned>(c) & 15) << 8) |
                                          ((mid & 15) << 4) | (low & 15));
  }
  close_all(f, 3);
}

void read_mnem_table() {
  std::FILE *f = std::fopen("./mcode/mnemo.txt", "r");
  if (!f) {
    sim_error(ERR_MNEM_OPEN, "Cannot open Mcode mnemonics list", 0, true);
    return;
  }
  std::memset(mnem, 0, sizeof mnem);
  int words = 0;
  int c = std::fgetc(f);
  while (words < 256) {
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(f);
    if (c == EOF) break;
    // A word longer than a slot keeps its first 19 characters; the rest of it
    // is skipped so that it does not spill into the next slot.
    int len = 0;
    while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
      if (len < 19) mnem[words][len++] = static_cast<char>(c);
      c = std::fgetc(f);
    }
    mnem[words][len] = '\0';
    ++words;
  }
  if (words == 0) std::puts("-- Vandrel : Cannot read Mcode mnemonic names --\n");
  std::fclose(f);
}
