// workloads.cpp: the microprograms of the engine benchmark and its
// differential tests. The Mcode interpreter is written the way the machine's
// firmware is: every routine ends
// in its own dispatch point, operands come from the instruction fetch unit,
// the expression stack holds the operands, and the timer's interrupt entry
// acknowledges the request through the I/O bus.
#include "workloads.h"

#include <cstdio>
#include <vector>

#include "engine/cpu.h"

namespace {

MicroWord dispatch() { return alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP); }

void put_byte(unsigned byte_adr, unsigned v) {
  const unsigned w = read_mem(byte_adr / 2);
  write_mem(byte_adr / 2, (byte_adr & 1) ? ((w & 0xFF00) | v) : ((w & 0x00FF) | (v << 8)));
}

// The interpreter's code frame: F_reg 0x100, byte address 0x400.
constexpr unsigned kCodeBase = 0x400;
constexpr unsigned kCodeMax = 8000;

// Opcodes of the interpreter.
enum : uint8_t {
  OP_LI = 1,    // push the operand byte
  OP_LLW = 2,   // push the local word [r9 + operand]
  OP_SLW = 3,   // pop into the local word [r9 + operand]
  OP_LGW = 4,   // push the global word [bank 1: r10 + operand]
  OP_SGW = 5,   // pop into the global word [bank 1: r10 + operand]
  OP_ADD = 6,   // pop b, pop a, push a + b; an overflow is counted in r6
  OP_ABSD = 7,  // pop b, pop a, push |a - b| (a conditional micro jump)
  OP_SHL = 8,   // pop a, push a shifted left (operand & 3) times (a micro loop)
  OP_PEEK = 9,  // push top ^ r12 (a micro call in the jump format, return in the data path)
  OP_NEG = 10,  // pop a, push -a (a micro call in the data path, return in the jump format)
  OP_LWI = 11,  // pop i, push the local word [r9 + (i & 0xFF)]
  OP_INC = 12,  // the local word [r9 + operand] + 1
  OP_LESS = 13, // pop b, pop a, push a < b (signed)
  OP_DROP = 14,
  OP_END = 255, // back to the start of the stream
};

struct OpShape {
  uint8_t code;
  int needs;    // stack entries the opcode reads
  int net;      // change of the stack depth
  bool operand; // followed by an operand byte
};
// The opcodes the stream draws from; OP_DROP only balances the stack at its end.
constexpr OpShape kShapes[] = {
    {OP_LI, 0, 1, true},    {OP_LLW, 0, 1, true},    {OP_SLW, 1, -1, true},    {OP_LGW, 0, 1, true},
    {OP_SGW, 1, -1, true},  {OP_ADD, 2, -1, false},  {OP_ABSD, 2, -1, false},  {OP_SHL, 1, 0, true},
    {OP_PEEK, 1, 1, false}, {OP_NEG, 1, 0, false},   {OP_LWI, 1, 0, false},    {OP_INC, 0, 0, true},
    {OP_LESS, 2, -1, false},
};

// A fixed pseudo-random stream whose stack depth stays within 0..8 and ends at
// 0, then OP_END.
std::vector<uint8_t> make_stream(McodeStream *info) {
  std::vector<uint8_t> s;
  uint32_t x = 2024;
  auto rnd = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  int depth = 0;
  unsigned opcodes = 0;
  while (s.size() + 12 < kCodeMax) {
    const OpShape &op = kShapes[rnd() % (sizeof kShapes / sizeof kShapes[0])];
    if (op.needs > depth || depth + op.net > 8) continue;
    s.push_back(op.code);
    if (op.operand) s.push_back(static_cast<uint8_t>(rnd() & 0xFF));
    depth += op.net;
    ++opcodes;
  }
  for (; depth > 0; --depth, ++opcodes) s.push_back(OP_DROP);
  s.push_back(OP_END);
  ++opcodes;
  if (info) {
    info->bytes = static_cast<unsigned>(s.size());
    info->opcodes = opcodes;
  }
  return s;
}

void fill_interpreter() {
  const std::vector<uint8_t> s = make_stream(nullptr);
  for (unsigned i = 0; i < s.size(); ++i) put_byte(kCodeBase + i, s[i]);
  for (unsigned i = 0; i < 256; ++i) {
    write_mem(0x3000 + i, (i * 0x9E37u) & 0xFFFF);  // the local frame
    write_mem(0x14000 + i, (i * 0x7F4Bu) & 0xFFFF); // the globals, in bank 1
  }
}

// 8191 opcodes from a fixed pseudo-random sequence, then 255.
void fill_dispatch() {
  uint32_t x = 12345;
  for (unsigned b = 0; b < 8191; ++b) {
    x = x * 1103515245u + 12345u;
    put_byte(b, (x >> 16) % 255);
  }
  put_byte(8191, 0xFF);
}

} // namespace

// Register use: r1..r6 working values.
Workload alu_loop() {
  Workload w{"AluLoop", {}};
  MicroProgram &p = w.program;
  p.label("loop");
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 2, 1));                          // r1 += r2
  p.emit(alu(FN_EXOR, SRC_AB, DST_RAMF, 1, 3));                         // r3 ^= r1
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMQU, 0, 4).carry(CARRY_C));         // r4, Q up
  p.emit(alu(FN_OR, SRC_DA, DST_RAMF, 3, 5).konst(0x5A).shift(4));      // r5 := D | r3
  p.emit(alu(FN_AND, SRC_AQ, DST_RAMQD, 5, 6).carry(CARRY_ONE));        // r6, Q down
  p.emit(alu(FN_ADD, SRC_DA, DST_RAMA, 6, 2).bus(BS_A, BD_SR));         // r2, SR_reg
  p.emit(alu(FN_EXNOR, SRC_DQ, DST_QREG, 1, 0).konst(0x33).shift_sr()); // Q
  p.emit(jump(SEQ_JUMP, "loop", COND_ALWAYS));
  return w;
}

// Copies 4096 words from 0x1000 to 0x9000 again and again.
// r1 source pointer, r2 destination pointer, r3 count.
Workload copy_loop() {
  Workload w{"MemoryCopy", {}};
  MicroProgram &p = w.program;
  p.label("start");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(0x10).shift(8)); // r1 := 0x1000
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).konst(0x90).shift(8)); // r2 := 0x9000
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 3).konst(0x10).shift(8)); // r3 := 0x1000
  p.label("loop");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1, 0).bus(BS_A, BD_MA));     // load [r1]
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));   // r1 += 1
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP, 0, 0).bus(BS_MD, BD_MD));    // Md pending write
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 2, 0).bus(BS_A, BD_MA));     // store [r2]
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));   // r2 += 1
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 3).carry(CARRY_ZERO)); // r3 -= 1
  p.emit(jump(SEQ_JUMP, "loop", COND_ZERO | COND_NOT));
  p.emit(jump(SEQ_JUMP, "start", COND_ALWAYS));
  return w;
}

// An Mcode interpreter skeleton: every opcode but 255 adds to r1 and
// dispatches the next byte; 255 sets Pc_reg back to 0. The worst case: every
// second step is a dispatch.
Workload dispatch_loop() {
  Workload w{"McodeDispatch", {}, fill_dispatch};
  MicroProgram &p = w.program;
  p.label("reset");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0, 0).bus(BS_A, BD_PC)); // Pc := r0 (0)
  p.label("next");
  p.emit(dispatch());
  p.org(0x100).label("op");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(dispatch());
  p.fill_jt("op");
  p.jt(255, "reset");
  return w;
}

// Registers: r0 0, r1..r3 working values, r4 the timer log 0x5000, r5 its
// count, r6 the count of overflows, r7 the count of passes through the
// stream, r8 bank 1, r9 the local frame 0x3000, r10 the global frame 0x4000
// (in bank 1), r11 the shift count mask 3, r12 0x5A, r13 0xFF, r14 the
// timer's I/O address 3.
Workload interpreter() {
  Workload w{"McodeInterpreter", {}, fill_interpreter, 32768};
  MicroProgram &p = w.program;
  // Start: constants, code frame 0x100, Pc 0.
  p.emit(alu(FN_AND, SRC_DZ, DST_RAMF, 0, 0).konst(0));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 8).konst(1));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 9).konst(0x30).shift(8));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 10).konst(0x40).shift(8));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 11).konst(3));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 12).konst(0x5A));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 13).konst(0xFF));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 14).konst(3));
  p.emit(jump(SEQ_JUMP, "start"));

  // The timer entry: acknowledge (address, a dummy write, the write), then
  // the pass and Pc_reg into the log at r4 + 2 * (r5 & 0x7F).
  p.org(MC_ENTRY_TIMER);
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 14).bus(BS_A, BD_IOADR));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 14).bus(BS_A, BD_IOWR));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 14).bus(BS_A, BD_IOWR));
  p.emit(jump(SEQ_JUMP, "timer_log"));

  p.label("start");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 4).konst(kTimerLog >> 8).shift(8));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(1).shift(8));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1).bus(BS_A, BD_F));
  p.label("end");
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0).bus(BS_A, BD_PC)); // Pc := 0
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, kPassCountReg).carry(CARRY_ONE));
  p.emit(dispatch());

  const MicroWord pop_r1 = alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_A, BD_NOP15).pop();
  const MicroWord pop_r2 = alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).bus(BS_A, BD_NOP15).pop();
  const MicroWord push_r1 = alu(FN_OR, SRC_ZB, DST_NOP, 0, 1).push();
  const MicroWord push_md = alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_MD, BD_NONE).push();
  const MicroWord pop_md = alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_A, BD_MD).pop(); // Md := top
  const MicroWord operand_r1 = alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_IFU, BD_NONE);
  const MicroWord local_r1 = alu(FN_ADD, SRC_AB, DST_NOP, 9, 1).bus(BS_A, BD_MA);   // [r9 + r1]
  const MicroWord global_r1 = alu(FN_ADD, SRC_AB, DST_NOP, 10, 1).bus(BS_A, BD_MA); // [r10 + r1]
  const MicroWord bank1 = alu(FN_OR, SRC_ZA, DST_NOP, 8).bus(BS_A, BD_BANK);

  p.org(0x100).label("li");
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU, BD_NONE).push());
  p.emit(dispatch());

  p.label("llw");
  p.emit(operand_r1);
  p.emit(local_r1);
  p.emit(push_md);
  p.emit(dispatch());

  p.label("slw");
  p.emit(operand_r1);
  p.emit(pop_md);
  p.emit(local_r1);
  p.emit(dispatch());

  p.label("lgw");
  p.emit(operand_r1);
  p.emit(bank1);
  p.emit(global_r1);
  p.emit(push_md);
  p.emit(dispatch());

  p.label("sgw");
  p.emit(operand_r1);
  p.emit(pop_md);
  p.emit(bank1);
  p.emit(global_r1);
  p.emit(dispatch());

  p.label("add");
  p.emit(pop_r1);
  p.emit(pop_r2);
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 2, 1));
  p.emit(jump(SEQ_JUMP, "add_ovf", COND_OVF));
  p.label("add_push");
  p.emit(push_r1);
  p.emit(dispatch());
  p.label("add_ovf");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 6).carry(CARRY_ONE));
  p.emit(jump(SEQ_JUMP, "add_push"));

  p.label("absd");
  p.emit(pop_r1);
  p.emit(pop_r2);
  p.emit(alu(FN_SUBS, SRC_AB, DST_RAMF, 2, 1).carry(CARRY_ONE)); // r1 := a - b
  p.emit(jump(SEQ_JUMP, "absd_pos", COND_SIGN | COND_NOT));
  p.emit(alu(FN_SUBS, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE)); // r1 := -r1
  p.label("absd_pos");
  p.emit(push_r1);
  p.emit(dispatch());

  p.label("shl");
  p.emit(pop_r1);
  p.emit(alu(FN_AND, SRC_DA, DST_RAMF, 11, 3).bus(BS_IFU, BD_NONE)); // r3 := operand & 3
  p.emit(jump(SEQ_JUMP, "shl_done", COND_ZERO));
  p.label("shl_loop");
  p.emit(alu(FN_OR, SRC_ZB, DST_RAMU, 0, 1));                     // r1 := r1 << 1 | C
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 3).carry(CARRY_ZERO)); // r3 -= 1
  p.emit(jump(SEQ_JUMP, "shl_loop", COND_ZERO | COND_NOT));
  p.label("shl_done");
  p.emit(push_r1);
  p.emit(dispatch());

  p.label("peek");
  p.emit(jump(SEQ_CALL, "peek_sub"));
  p.emit(push_r1);
  p.emit(dispatch());
  p.label("peek_sub");
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_STACK, BD_NONE));
  p.emit(alu(FN_EXOR, SRC_AB, DST_RAMF, 12, 1).seq(SEQ_RET));

  p.label("neg");
  // A data-path call: its target is the next-address field, which these ALU
  // fields spell; the subroutine goes there.
  const MicroWord call = MicroWord(pop_r1).seq(SEQ_CALL);
  p.emit(call);
  p.emit(push_r1);
  p.emit(dispatch());

  p.label("lwi");
  p.emit(pop_r1);
  p.emit(alu(FN_AND, SRC_AB, DST_RAMF, 13, 1));
  p.emit(local_r1);
  p.emit(push_md);
  p.emit(dispatch());

  p.label("inc");
  p.emit(operand_r1);
  p.emit(local_r1);
  p.emit(alu(FN_ADD, SRC_DZ, DST_RAMF, 0, 2).bus(BS_MD, BD_NONE).carry(CARRY_ONE)); // r2 := Md + 1
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 2).bus(BS_A, BD_MD));
  p.emit(local_r1);
  p.emit(dispatch());

  p.label("less");
  p.emit(pop_r1);
  p.emit(pop_r2);
  p.emit(alu(FN_SUBS, SRC_AB, DST_NOP, 2, 1).carry(CARRY_ONE)); // a - b
  p.emit(jump(SEQ_JUMP, "less_yes", COND_LESS));
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).konst(0).push());
  p.emit(dispatch());
  p.label("less_yes");
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).konst(1).push());
  p.emit(dispatch());

  p.label("drop");
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_A, BD_NOP15).pop());
  p.emit(dispatch());

  p.label("timer_log"); // r1 is free at a dispatch point
  p.emit(alu(FN_OR, SRC_ZA, DST_RAMF, kTimerLogCountReg, 1));                   // r1 := r5
  p.emit(alu(FN_AND, SRC_AB, DST_RAMF, 13, 1));                                 // & 0xFF
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 1, 1));                                  // * 2
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 4, 1));                                  // + the log
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, kPassCountReg).bus(BS_A, BD_MD));          // the pass
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1).bus(BS_A, BD_MA));
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_PC, BD_MD));                        // Pc_reg
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE).bus(BS_A, BD_MA)); // at r1 + 1
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, kTimerLogCountReg).carry(CARRY_ONE));
  p.emit(dispatch());

  p.org(call.next_adr());
  p.emit(alu(FN_SUBS, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE)); // r1 := -r1
  p.emit(jump(SEQ_RET));

  p.fill_jt("end");
  p.jt(OP_LI, "li").jt(OP_LLW, "llw").jt(OP_SLW, "slw").jt(OP_LGW, "lgw").jt(OP_SGW, "sgw");
  p.jt(OP_ADD, "add").jt(OP_ABSD, "absd").jt(OP_SHL, "shl").jt(OP_PEEK, "peek").jt(OP_NEG, "neg");
  p.jt(OP_LWI, "lwi").jt(OP_INC, "inc").jt(OP_LESS, "less").jt(OP_DROP, "drop").jt(OP_END, "end");
  return w;
}

McodeStream interpreter_stream() {
  McodeStream info;
  make_stream(&info);
  return info;
}
