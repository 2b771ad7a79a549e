// lilith_programs.h: the microprograms that the window tests run on the machine,
// written with the test micro-assembler. They talk to the test through the two
// debugging print registers (system registers 1 and 2, "%2x -1-" / "%2x -2-").
#pragma once

#include <cstdint>
#include <string>

#include "support/micro_asm.h"

// Machine-level helpers (each appends words to p).
void mp_set_reg(MicroProgram &p, int r, unsigned v);         // r := v (16 bits)
void mp_bus_out(MicroProgram &p, int r, int destination);    // bus := register r
void mp_store(MicroProgram &p, unsigned adr, unsigned value); // mem[adr] := value (17-bit adr)
void mp_io_read(MicroProgram &p, unsigned io_adr, int r);    // r := device register
void mp_io_write(MicroProgram &p, unsigned io_adr, int r);   // device register := r

// The test picture, given in display coordinates for a display of w x h.
struct TestPattern {
  int w, h;
  // Each lit pixel of the pattern: (0,0), (15,10), the rectangle x 32..95 /
  // y 100..139, and (w-1, h-1).
  bool lit(int x, int y) const;
};

// The window-test program:
//  1. prints the word at memory 0x0100 with "-2-", then stores 0xBEEF there
//     (so a warm restart prints beef, a cold one 0);
//  2. draws the TestPattern into the display area (landscape: 48 words a row);
//  3. forever: waits for a key, prints KbVal with "-1-", then MouseX, MouseY
//     and MouseKeys with "-2-".
MicroProgram window_test_program(bool landscape);

// Counts n_outer x 65536 loop passes (2 steps each, plus 3 per outer pass),
// then stops with fatal error 12 (bus source 9). Returns the total step count
// through steps.
MicroProgram counted_stop_program(unsigned n_outer, uint64_t *steps);
