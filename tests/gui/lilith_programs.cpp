// lilith_programs.cpp: microprograms for the window tests.
#include "lilith_programs.h"

void mp_set_reg(MicroProgram &p, int r, unsigned v) {
  // The 8-bit constant rotated right by 8 is the high byte; OR in the low byte.
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, r).konst((v >> 8) & 0xFF).shift(8));
  p.emit(alu(FN_OR, SRC_DA, DST_RAMF, r, r).konst(v & 0xFF));
}

void mp_bus_out(MicroProgram &p, int r, int destination) {
  // Bus source 0 hands the ALU output (0 OR A) to the destination.
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, r, 0).bus(BS_A, destination));
}

// Registers used by the helpers: 1 address, 2 data, 3 bank, 4 I/O address.
void mp_store(MicroProgram &p, unsigned adr, unsigned value) {
  mp_set_reg(p, 2, value & 0xFFFF);
  mp_bus_out(p, 2, BD_MD);
  mp_set_reg(p, 3, (adr >> 16) & 3);
  mp_bus_out(p, 3, BD_BANK);
  mp_set_reg(p, 1, adr & 0xFFFF);
  mp_bus_out(p, 1, BD_MA);
}

void mp_io_read(MicroProgram &p, unsigned io_adr, int r) {
  mp_set_reg(p, 4, io_adr);
  mp_bus_out(p, 4, BD_IOADR);
  // The first transfer after an address is a dummy; the second reaches the device.
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP, 0, 0).bus(BS_IO, BD_NONE));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, r).bus(BS_IO, BD_NONE));
}

void mp_io_write(MicroProgram &p, unsigned io_adr, int r) {
  mp_set_reg(p, 4, io_adr);
  mp_bus_out(p, 4, BD_IOADR);
  mp_bus_out(p, r, BD_IOWR);
  mp_bus_out(p, r, BD_IOWR);
}

bool TestPattern::lit(int x, int y) const {
  if (x == 0 && y == 0) return true;
  if (x == 15 && y == 10) return true;
  if (x >= 32 && x <= 95 && y >= 100 && y <= 139) return true;
  return x == w - 1 && y == h - 1;
}

MicroProgram window_test_program(bool landscape) {
  const unsigned base = 0x10008;
  const unsigned wpr = landscape ? 48 : 44; // words per row
  const unsigned rows = landscape ? 592 : 928;
  MicroProgram p;
  p.org(0);
  // 1. The marker word: a load (address write without a pending data write).
  mp_set_reg(p, 1, 0x0100);
  mp_bus_out(p, 1, BD_MA);
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 8).bus(BS_MD, BD_NONE));
  mp_io_write(p, 0x02, 8);
  mp_store(p, 0x0100, 0xBEEF);
  // 2. The pattern.
  mp_store(p, base, 0x8000);
  mp_store(p, base + 10 * wpr, 0x0001);
  for (unsigned y = 100; y <= 139; y++)
    for (unsigned k = 2; k <= 5; k++) mp_store(p, base + y * wpr + k, 0xFFFF);
  mp_store(p, base + (rows - 1) * wpr + wpr - 1, 0x0001);
  // 3. The key loop.
  p.label("poll");
  mp_io_read(p, 0x01, 5);                       // keyboard status
  p.emit(alu(FN_OR, SRC_ZB, DST_NOP, 0, 5));     // test it
  p.emit(jump(SEQ_JUMP, "poll", COND_ZERO));
  mp_io_read(p, 0x02, 6);                       // keyboard data
  mp_io_write(p, 0x01, 6);
  mp_io_read(p, 0x06, 7);                       // MouseX
  mp_io_write(p, 0x02, 7);
  mp_io_read(p, 0x07, 7);                       // MouseY
  mp_io_write(p, 0x02, 7);
  mp_io_read(p, 0x03, 7);                       // MouseKeys
  mp_io_write(p, 0x02, 7);
  p.emit(jump(SEQ_JUMP, "poll"));
  return p;
}

MicroProgram counted_stop_program(unsigned n_outer, uint64_t *steps) {
  MicroProgram p;
  p.org(0);
  mp_set_reg(p, 2, n_outer & 0xFFFF);                                      // 2 steps
  p.label("outer");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0, 0).konst(0));                      // r1 stays 0
  p.label("inner");
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ZERO));          // r1 -= 1
  p.emit(jump(SEQ_JUMP, "inner", COND_ZERO | COND_NOT));
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ZERO));          // r2 -= 1
  p.emit(jump(SEQ_JUMP, "outer", COND_ZERO | COND_NOT));
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP, 0, 0).bus(9, BD_NONE));               // fatal 12
  // Per outer pass: 1 + 65536 * 2 + 2 steps; r1 runs 0 -> 0xFFFF -> ... -> 0.
  if (steps) *steps = 2 + static_cast<uint64_t>(n_outer) * (1 + 65536ull * 2 + 2) + 1;
  return p;
}
