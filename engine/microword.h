// microword.h: the codes of the Lilith's 40-bit microinstruction, named as the
// Am2901 data sheet and the machine's own tables name them: sequencer
// operations, condition bits, ALU functions, sources, destinations, carry
// modes and the bus sources and destinations. The engine, the PROM loader and
// the microcode tools all use these names; none of them writes a bare number
// for a field value.
#pragma once

// Sequencer operations (seq_op, bits 18-16). 2, 5 and 6 are illegal.
enum SeqOp : int { SEQ_POP = 0, SEQ_RET = 1, SEQ_CALL = 3, SEQ_CONT = 4, SEQ_JUMP = 7 };

// Conditions (cond_sel, bits 27-19): a mask over psw; COND_NOT inverts the test.
enum Cond : int {
  COND_NEVER = 0, COND_STK_EMPTY = 0x01, COND_BIT7 = 0x02, COND_LESS = 0x04, COND_SIGN = 0x08,
  COND_OVF = 0x10, COND_ZERO = 0x20, COND_CARRY = 0x40, COND_REQ = 0x80, COND_NOT = 0x100,
  COND_ALWAYS = 0x100
};

// Am2901 functions (alu_fn), operand sources R,S (alu_src) and destinations (alu_dst).
enum AluFn : int { FN_ADD = 0, FN_SUBR = 1, FN_SUBS = 2, FN_OR = 3, FN_AND = 4, FN_NOTRS = 5, FN_EXOR = 6, FN_EXNOR = 7 };
enum AluSrc : int { SRC_AQ = 0, SRC_AB = 1, SRC_ZQ = 2, SRC_ZB = 3, SRC_ZA = 4, SRC_DA = 5, SRC_DQ = 6, SRC_DZ = 7 };
enum AluDst : int {
  DST_QREG = 0, DST_NOP = 1, DST_RAMA = 2, DST_RAMF = 3, DST_RAMQD = 4, DST_RAMD = 5, DST_RAMQU = 6, DST_RAMU = 7
};

// Carry-in selection (carry_mode): the carry flag, its complement, one, zero.
enum CarryMode : int { CARRY_C = 0, CARRY_NOT_C = 1, CARRY_ONE = 2, CARRY_ZERO = 3 };

// Bus sources (bus_src). 9 to 13 are illegal. BS_IFU_NIBBLE makes the word an
// Mcode dispatch point.
enum BusSrc : int {
  BS_A = 0, BS_MD = 1, BS_PC = 2, BS_IFU_NIBBLE = 3, BS_IFU = 4, BS_IFU_NEG = 5, BS_IFU2 = 6,
  BS_IO = 7, BS_INTMSK = 8, BS_F = 14, BS_STACK = 15
};
// Bus destinations (bus_dst). 9 to 12 are illegal; BD_CSRC turns on the ALU's
// conditional-source step.
enum BusDst : int {
  BD_NONE = 0, BD_MD = 1, BD_PC = 2, BD_MA = 3, BD_SR = 4, BD_CSRC = 5, BD_IOADR = 6, BD_IOWR = 7,
  BD_INTMSK = 8, BD_BANK = 13, BD_F = 14, BD_NOP15 = 15
};

// Interrupt entries of the sequencer.
constexpr int MC_ENTRY_TIMER = 12;
constexpr int MC_ENTRY_DISK = 14;
