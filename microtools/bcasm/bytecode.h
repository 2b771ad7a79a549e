// bytecode.h: the byte code of Vandrel's demo firmware, a small stack machine
// that the firmware's microcode interprets: one opcode byte per instruction,
// dispatched through the Mcode jump table, its operands taken from the
// instruction fetch unit and its values kept on the processor's hardware
// expression stack (17 entries). This table is the one description of the
// instructions that the assembler, its stack checker and the tests share; the
// microcode's jump table (firmware/bytecode.mc) must agree with it.
#pragma once

#include <cstdint>

// How an instruction takes its operand.
enum BcOperand : uint8_t {
  BC_NONE,    // no operand
  BC_NIBBLE,  // 0-15 in the opcode's low four bits
  BC_LOCALN,  // a local variable 0-15 in the low four bits
  BC_BYTE,    // one operand byte, 0-255
  BC_LOCALB,  // a local variable 0-255 in one operand byte
  BC_WORD,    // two operand bytes, high first
  BC_TARGET,  // a code address in two operand bytes, high first
  BC_ENTER,   // two operand bytes: argument count, local count
};

// What an instruction does to the flow of control.
enum BcFlow : uint8_t {
  BC_NEXT,   // continues with the next instruction
  BC_JUMP,   // always goes to its target
  BC_BRANCH, // goes to its target or continues
  BC_CALL,   // calls a procedure and continues after it
  BC_RETURN, // returns from the procedure
  BC_HALT,   // ends the program (STOP)
};

struct BcInstr {
  const char *name;
  uint8_t code;      // the opcode, or the first of 16 for the nibble forms
  BcOperand operand;
  int8_t pops;       // values taken from the expression stack (CALL: the callee's)
  int8_t pushes;     // values left on it
  BcFlow flow;
};

// Every instruction, in opcode order. A byte that no entry covers is an illegal
// instruction: the firmware stops the program and shows its boot screen again.
extern const BcInstr bc_instructions[];
extern const int bc_instruction_count;

// The instruction whose opcode (or block of 16) holds byte code, or nullptr.
const BcInstr *bc_decode(uint8_t code);
// The instruction of that name (upper case), or nullptr.
const BcInstr *bc_lookup(const char *name);
// The size in bytes of an instruction with its operands.
int bc_size(const BcInstr &in);

// ---- The boot file ------------------------------------------------------------
// PC.BootFile holds 24 pages (49,152 bytes) loaded at word 0 of memory. Its
// first eight words are the header the firmware checks before it starts the
// program; the code begins at byte 16.
constexpr int BC_IMAGE_BYTES = 49152;
constexpr int BC_IMAGE_WORDS = BC_IMAGE_BYTES / 2;
constexpr int BC_HEADER_BYTES = 16;
constexpr unsigned BC_MAGIC = 0x5642; // "VB"
constexpr unsigned BC_VERSION = 1;
enum BcHeaderWord {
  BC_H_MAGIC = 0,   // BC_MAGIC
  BC_H_VERSION = 1, // BC_VERSION
  BC_H_LENGTH = 2,  // words covered by the checksum (the loaded program)
  BC_H_CHECK = 3,   // makes the sum of those words 0 modulo 65,536
  BC_H_ENTRY = 4,   // byte address of the first instruction
  BC_H_FONT = 5,    // word address of the font (0: none)
  BC_H_STACK = 6,   // word address of the procedure stack's bottom
  BC_H_LIMIT = 7,   // word address just above the procedure stack
};

// Memory of a program, in words of bank 0: the boot file, the variables that
// .var reserves, the procedure stack (frames of CALL and ENTER).
constexpr unsigned BC_VAR_BASE = 0x6000, BC_VAR_END = 0x8000;
constexpr unsigned BC_STACK_BASE = 0x8000, BC_STACK_END = 0x9000;
// The hardware expression stack holds 17 values.
constexpr int BC_EXPR_STACK = 17;

// The font that .font embeds: 256 characters, 16 words each, one pixel row per
// word in its low byte (bit 7 the leftmost pixel).
constexpr int BC_FONT_ROWS = 16;
constexpr int BC_FONT_WORDS = 256 * BC_FONT_ROWS;

// SYS selectors: machine values the microcode keeps in its registers.
enum BcSys {
  BC_SYS_SECONDS = 0, // seconds counted from the 50 Hz timer since the boot
  BC_SYS_ROW_WORDS = 1, // display words per row: 44 portrait, 48 landscape
  BC_SYS_HEIGHT = 2,  // display rows: 928 portrait, 592 landscape
  BC_SYS_TICKS = 3,   // timer ticks within the current second, 0-49
};
