// micro_asm.h: a small micro-assembler for tests. It builds 40-bit Lilith
// microinstructions from named fields, places them at addresses with labels,
// fills the Mcode jump table, and writes the eight PROM images exactly as the
// machine's loaders read them (DIR/mcode/r13-2-0Na.rom, DIR/mcode/jt_0N.rom).
//
// Example: a loop that counts register 1 down from 5 (ALU results through the
// status word), with the microprogram loaded through the real PROM loaders:
//
//   MicroProgram p;
//   p.label("start");
//   p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(5));          // r1 := 5
//   p.label("loop");
//   p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ZERO)); // r1 := r1 - 1
//   p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));         // until zero
//   p.emit(jump(SEQ_JUMP, "done"));
//   p.label("done");
//   p.emit(jump(SEQ_JUMP, "done"));                               // park here
//   p.load();                         // through read_mcode_proms/read_jump_table
//   reset_cpu(true);
//   run_until([] { return bs_mcadr == 4; }, 100);
//
// Notes on the machine that the builders do not hide:
// - In the jump format the sequencer operation acts only when the condition
//   holds; jump() defaults to COND_ALWAYS (0x100). cond_sel 0 never holds.
// - In the data-path format there is no condition, and the target of a jump or
//   call is the next-address field, which shares its bits with the ALU fields:
//   MicroWord::next_adr() tells where such a word jumps. Most data-path words
//   use SEQ_CONT (the default) or SEQ_RET.
// - alu() leaves the bus off with constant 0 and no stack operation. .bus(src,
//   dst) turns the bus on; .push()/.pop() enable the stack (a non-zero bus
//   destination makes it a pop, else a push; both are the same bit).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/microword.h"

// A jump or call target: an address or the name of a label.
struct Target {
  int adr = 0;
  std::string label;
  Target(int a) : adr(a) {}
  Target(const char *l) : label(l) {}
  Target(std::string l) : label(std::move(l)) {}
};

// One microinstruction under construction. bits holds microword bits 39..0.
struct MicroWord {
  uint64_t bits = 0;
  std::string next_label; // resolved into next_adr when the program is written

  // Field access through the engine's table of the microword's fields.
  MicroWord &set(MicroFieldId f, unsigned value) {
    bits = micro_set(bits, f, value);
    return *this;
  }
  unsigned get(MicroFieldId f) const { return micro_get(bits, f); }

  // Fields common to both formats.
  MicroWord &seq(int op) { return set(MF_SEQ, static_cast<unsigned>(op)); }
  MicroWord &aux(bool on = true) { return set(MF_AUX, on); }
  // Jump-format fields (in the data-path format these bits are the ALU's).
  MicroWord &next(Target t);
  MicroWord &cond(int sel) { return set(MF_COND, static_cast<unsigned>(sel)); }
  // Data-path fields.
  MicroWord &dst(int v) { return set(MF_DST, static_cast<unsigned>(v)); }
  MicroWord &fn(int v) { return set(MF_FN, static_cast<unsigned>(v)); }
  MicroWord &src(int v) { return set(MF_SRC, static_cast<unsigned>(v)); }
  MicroWord &carry(int mode) { return set(MF_CARRY, static_cast<unsigned>(mode)); }
  MicroWord &a(int r) { return set(MF_A, static_cast<unsigned>(r)); }
  MicroWord &b(int r) { return set(MF_B, static_cast<unsigned>(r)); }
  MicroWord &shift(int n) { return set(MF_SHIFT, static_cast<unsigned>(n)); }
  MicroWord &shift_sr(bool on = true) { return set(MF_SR, on); } // count from SR_reg
  MicroWord &fill_ones(bool on = true) { return set(MF_FILL, on); }
  MicroWord &push() { return set(MF_STACK, 0); } // stack on (push, or pop with a destination)
  MicroWord &pop() { return set(MF_STACK, 0); }
  MicroWord &no_stack() { return set(MF_STACK, 1); }
  // Bus on with a source and a destination, or bus off with an 8-bit constant.
  MicroWord &bus(int source, int destination);
  MicroWord &konst(int c8);

  // The next-address field as the sequencer sees it (bits 39..28).
  int next_adr() const { return static_cast<int>(get(MF_NEXT)); }
  // The five PROM bytes, b05 first.
  void bytes(uint8_t out[5]) const;
};

// Jump format: sequencing only. The operation acts when the condition holds.
MicroWord jump(int seq_op, Target target = 0, int cond_sel = COND_ALWAYS);
// Data-path format: ALU fn on source src to destination dst, registers a and b.
// Carry-in 0, bus off with constant 0, no stack operation, SEQ_CONT.
MicroWord alu(int fn, int src, int dst, int a = 0, int b = 0);

// A microprogram: words at addresses, labels, and jump-table entries.
class MicroProgram {
 public:
  MicroProgram &org(int adr);                  // next emit goes to adr
  MicroProgram &label(const std::string &name); // names the next address
  int emit(const MicroWord &w);                // returns the word's address
  int here() const { return pc_; }
  int addr(const std::string &name) const;     // a label's address (-1 if unknown)
  MicroProgram &jt(int opcode, Target t);      // jump-table entry
  void fill_jt(Target t);                      // every jump-table entry

  // The resolved 40-bit word at an address (0 where nothing was emitted).
  uint64_t word(int adr) const;
  // Writes DIR/mcode/ with the five microcode and three jump-table images, each
  // full size. Returns false (with a test failure) on a host error or an
  // unknown label.
  bool write_images(const std::string &dir) const;
  // Writes the images into a scratch directory and loads them through
  // read_mcode_proms() and read_jump_table() (changing directory there and back).
  bool load() const;

 private:
  int pc_ = 0;
  std::map<int, MicroWord> words_;
  std::map<std::string, int> labels_;
  std::map<int, Target> jt_;
  bool resolve(int *adr, const Target &t) const;
};

// Clears every micro-engine store and register (micro_code, jump_table, mem,
// the register file, stacks, request flags, mc_cnt) to the all-zero state of
// program start, for a test fixture's SetUp.
void clear_machine();

// Runs micro_step() n times.
void run_steps(uint64_t n);
// Runs micro_step() until done() is true (checked before each step) or max
// steps ran; returns the number of steps executed.
uint64_t run_until(const std::function<bool()> &done, uint64_t max_steps);
// Runs until bs_mcadr == adr (or max steps); returns the steps executed.
uint64_t run_to(int adr, uint64_t max_steps);
