// machine_view.h: the machine's state as the console shows it: every register,
// the one-line form for the fatal path, disassembly with the store's labels,
// and the trace line of one micro step with the registers it changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Labels the loaded microcode store and reads "./mcode/mnemo.txt" (names of
// Mcode bytes) and "./mcode/labels.sym" (the firmware's own labels, which take
// the place of made-up ones) when they are there. Called once the PROM images
// are loaded.
void view_load_labels();
// The label of a micro address ("" when it has none), the address of a label
// (-1 when unknown), the mnemonic of an Mcode byte ("" when none) and the byte
// of a mnemonic (-1).
const std::string &view_label(unsigned adr);
int view_label_address(const std::string &name);
const std::string &view_mnemonic(unsigned byte);
int view_mnemonic_byte(const std::string &name);

// The 40-bit word of a micro address, as the PROM images hold it.
uint64_t view_word(unsigned adr);
// One word in the assembler's syntax, targets named by their labels.
std::string view_disassembly(unsigned adr);
// A disassembly line: "=> 03A reset:     alu ..." (mark when adr is current).
std::string view_dis_line(unsigned adr, bool current);

// Every register, one group per line.
void view_print_regs(std::FILE *out);
// The micro address and the registers on one line, without line end.
std::string view_regs_line();

// The registers a step may change, to tell what one step changed.
struct StepSnapshot {
  int32_t r[16], q, pc, f, md, sr, bnk;
  uint32_t ma, msk;
  uint16_t psw, sp, mcsp;
  int32_t stack[18];
  uint16_t mcstack[8];
  unsigned char wr_flg, tmr, dsk;
  uint32_t mc_cnt;
};
void view_snapshot(StepSnapshot &s);
// The trace line of the step of the word at adr, from the state before and
// after it: "03A  alu fn=add ...  ; r1=0006 psw=00" (no line end).
std::string view_trace_line(unsigned adr, const StepSnapshot &before, const StepSnapshot &after,
                            unsigned dispatched_byte);
