// microword.h: the Lilith's 40-bit microinstruction: the codes of its fields,
// named as the Am2901 data sheet and the machine's own tables name them
// (sequencer operations, condition bits, ALU functions, sources, destinations,
// carry modes, bus sources and destinations), and the table of the fields
// themselves: name, bit range, the formats that use them, their value names.
// The engine, the PROM loader and the microcode tools all use these names and
// this table; none of them writes a bare number for a field value or a bit.
#pragma once

#include <cstdint>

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

// ---- The fields of the 40-bit microword -------------------------------------
//
// The one description of the word that the PROM loader's decoding, the
// micro-assembler, the disassembler and the test micro-assembler share. Bits
// 39-19 mean different things in the two formats (bit 14): the jump format
// holds the next address and the condition there, the data-path format the
// Am2901 fields, whose top twelve bits still serve the sequencer as the target
// of a jump or call.

enum MicroFieldId : int {
  MF_NEXT,   // 39-28 next address (jump and call target)
  MF_COND,   // 27-19 condition: mask over psw, bit 8 inverts
  MF_DST,    // 39-37 Am2901 destination
  MF_FN,     // 36-34 Am2901 function
  MF_SRC,    // 33-31 Am2901 sources R, S
  MF_CARRY,  // 30-29 carry-in selection
  MF_A,      // 28-25 A register
  MF_B,      // 24-21 B register
  MF_SR,     // 20    shift count from SR_reg
  MF_FILL,   // 19    shifter fills with ones
  MF_SEQ,    // 18-16 sequencer operation
  MF_AUX,    // 15    auxiliary bit, read by nothing
  MF_FMT,    // 14    1: data-path format
  MF_STACK,  // 13    0: expression-stack operation (push, or pop with a bus destination)
  MF_BUSOFF, // 12    1: bits 7-0 are a constant; 0: bus source and destination
  MF_SHIFT,  // 11-8  constant shift count
  MF_TO,     // 7-4   bus destination (bus on)
  MF_FROM,   // 3-0   bus source (bus on)
  MF_CONST,  // 7-0   8-bit constant (bus off)
  MF_COUNT
};

// Which words use a field: the formats, and for the low byte the bus bit.
enum MicroFormatMask : unsigned char { MF_IN_JMP = 1, MF_IN_ALU = 2, MF_IN_BOTH = 3 };
enum MicroBusUse : unsigned char { MF_BUS_ANY = 0, MF_BUS_ON = 1, MF_BUS_OFF = 2 };

struct MicroField {
  const char *name;           // the assembler's and disassembler's name
  const char *record;         // the MCODE member decoded from these bits
  unsigned char hi, lo;       // microword bits
  unsigned char formats;      // MicroFormatMask: the words whose execution reads it
  unsigned char bus;          // MicroBusUse: for the low byte, which bus setting reads it
  bool spare_in_jmp;          // bits 13-0: a jump-format word holds them unread
  bool implied;               // set by the format keyword or other fields, never by name
  bool required_alu;          // a data-path word must give it (or take it from next)
  const char *const *values;  // value names indexed by code (nullptr: unnamed code)
  int nvalues;                // entries of values; 0 for a plain number
  unsigned dflt_jmp, dflt_alu;// the value of a field left out
};

extern const MicroField micro_fields[MF_COUNT];

// Condition bit names, bit 0 first ("empty" .. "req"), for MF_COND's mask.
extern const char *const micro_cond_names[8];

constexpr uint64_t MICROWORD_MASK = (uint64_t{1} << 40) - 1;

// A field's value in a 40-bit word, and the word with the field replaced.
inline unsigned micro_get(uint64_t word, MicroFieldId f) {
  const MicroField &d = micro_fields[f];
  return static_cast<unsigned>((word >> d.lo) & ((uint64_t{1} << (d.hi - d.lo + 1)) - 1));
}
inline uint64_t micro_set(uint64_t word, MicroFieldId f, unsigned value) {
  const MicroField &d = micro_fields[f];
  const uint64_t mask = ((uint64_t{1} << (d.hi - d.lo + 1)) - 1) << d.lo;
  return (word & ~mask) | ((static_cast<uint64_t>(value) << d.lo) & mask);
}
// A dispatch point: a data-path word whose bus source is the IFU nibble takes
// its successor from the jump table (or the interrupt entry) and consumes the
// Mcode byte. The one rule for the engine, the console and the disassembler.
inline bool dispatch_point(bool data_path_format, bool bus_on, unsigned bus_source) {
  return data_path_format && bus_on && bus_source == BS_IFU_NIBBLE;
}
inline bool is_dispatch_word(uint64_t word) {
  return dispatch_point(micro_get(word, MF_FMT) != 0, micro_get(word, MF_BUSOFF) == 0, micro_get(word, MF_FROM));
}

// The largest value a field holds.
inline unsigned micro_max(MicroFieldId f) {
  const MicroField &d = micro_fields[f];
  return static_cast<unsigned>((uint64_t{1} << (d.hi - d.lo + 1)) - 1);
}
// The name of a field's value, or nullptr when the code has none.
const char *micro_value_name(MicroFieldId f, unsigned code);
// The code of a value name (case-insensitive), or -1.
int micro_value_code(MicroFieldId f, const char *name);
// The field of a name (case-insensitive), or MF_COUNT.
MicroFieldId micro_field_by_name(const char *name);

// The five PROM bytes of a word (b05 first) and back.
inline uint64_t microword_from_bytes(unsigned b05, unsigned b04, unsigned b03, unsigned b02,
                                     unsigned b01) {
  return (uint64_t{b05 & 0xFFu} << 32) | (uint64_t{b04 & 0xFFu} << 24) |
         (uint64_t{b03 & 0xFFu} << 16) | (uint64_t{b02 & 0xFFu} << 8) | (b01 & 0xFFu);
}
inline unsigned microword_byte(uint64_t word, int prom) { // prom 5 = b05 .. 1 = b01
  return static_cast<unsigned>((word >> (8 * (prom - 1))) & 0xFF);
}
