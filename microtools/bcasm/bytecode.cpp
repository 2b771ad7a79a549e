// bytecode.cpp: the instruction table of the demo firmware's byte code.
#include "bytecode.h"

#include <cstring>

// name, opcode, operand, pops, pushes, flow. CALL's and ENTER's stack effects
// depend on the procedure; the assembler takes them from its declaration.
const BcInstr bc_instructions[] = {
    {"LI", 0x00, BC_NIBBLE, 0, 1, BC_NEXT},   // push n (0-15)
    {"LLW", 0x10, BC_LOCALN, 0, 1, BC_NEXT},  // push local n
    {"SLW", 0x20, BC_LOCALN, 1, 0, BC_NEXT},  // pop into local n
    {"SHL", 0x30, BC_NIBBLE, 1, 1, BC_NEXT},  // x << n
    {"SHR", 0x40, BC_NIBBLE, 1, 1, BC_NEXT},  // x >> n, zeros from the top
    {"LIB", 0x50, BC_BYTE, 0, 1, BC_NEXT},    // push the operand byte
    {"LIW", 0x51, BC_WORD, 0, 1, BC_NEXT},    // push the operand word
    {"LGW", 0x52, BC_WORD, 0, 1, BC_NEXT},    // push mem[w]
    {"SGW", 0x53, BC_WORD, 1, 0, BC_NEXT},    // pop into mem[w]
    {"LLA", 0x54, BC_LOCALB, 0, 1, BC_NEXT},  // push the address of local b
    {"LDI", 0x55, BC_NONE, 1, 1, BC_NEXT},    // a -> mem[a]
    {"STI", 0x56, BC_NONE, 2, 0, BC_NEXT},    // a x -> ; mem[a] := x
    {"LDX", 0x57, BC_NONE, 2, 1, BC_NEXT},    // bank a -> mem[bank:a]
    {"STX", 0x58, BC_NONE, 3, 0, BC_NEXT},    // bank a x -> ; mem[bank:a] := x
    {"LDB", 0x59, BC_NONE, 2, 1, BC_NEXT},    // a i -> byte i of the bytes at word a
    {"STB", 0x5A, BC_NONE, 3, 0, BC_NEXT},    // a i x -> ; byte i at word a := x
    {"LLWB", 0x5B, BC_LOCALB, 0, 1, BC_NEXT}, // push local b
    {"SLWB", 0x5C, BC_LOCALB, 1, 0, BC_NEXT}, // pop into local b
    {"ADD", 0x60, BC_NONE, 2, 1, BC_NEXT},
    {"SUB", 0x61, BC_NONE, 2, 1, BC_NEXT},
    {"AND", 0x62, BC_NONE, 2, 1, BC_NEXT},
    {"OR", 0x63, BC_NONE, 2, 1, BC_NEXT},
    {"XOR", 0x64, BC_NONE, 2, 1, BC_NEXT},
    {"NOT", 0x65, BC_NONE, 1, 1, BC_NEXT},
    {"NEG", 0x66, BC_NONE, 1, 1, BC_NEXT},
    {"SHLV", 0x67, BC_NONE, 2, 1, BC_NEXT},   // x n -> x << (n & 15)
    {"SHRV", 0x68, BC_NONE, 2, 1, BC_NEXT},   // x n -> x >> (n & 15)
    {"MUL", 0x69, BC_NONE, 2, 1, BC_NEXT},    // low 16 bits of the product
    {"DIV", 0x6A, BC_NONE, 2, 1, BC_NEXT},    // unsigned; x / 0 = 0xFFFF
    {"MOD", 0x6B, BC_NONE, 2, 1, BC_NEXT},    // unsigned; x % 0 = x
    {"INC", 0x6C, BC_NONE, 1, 1, BC_NEXT},
    {"DEC", 0x6D, BC_NONE, 1, 1, BC_NEXT},
    {"EQ", 0x70, BC_NONE, 2, 1, BC_NEXT},     // comparisons push 1 or 0
    {"NE", 0x71, BC_NONE, 2, 1, BC_NEXT},
    {"LT", 0x72, BC_NONE, 2, 1, BC_NEXT},     // signed
    {"LE", 0x73, BC_NONE, 2, 1, BC_NEXT},
    {"GT", 0x74, BC_NONE, 2, 1, BC_NEXT},
    {"GE", 0x75, BC_NONE, 2, 1, BC_NEXT},
    {"ULT", 0x76, BC_NONE, 2, 1, BC_NEXT},    // unsigned
    {"UGE", 0x77, BC_NONE, 2, 1, BC_NEXT},
    {"DUP", 0x80, BC_NONE, 1, 2, BC_NEXT},
    {"DROP", 0x81, BC_NONE, 1, 0, BC_NEXT},
    {"SWAP", 0x82, BC_NONE, 2, 2, BC_NEXT},
    {"OVER", 0x83, BC_NONE, 2, 3, BC_NEXT},
    {"JMP", 0x90, BC_TARGET, 0, 0, BC_JUMP},
    {"JZ", 0x91, BC_TARGET, 1, 0, BC_BRANCH},
    {"JNZ", 0x92, BC_TARGET, 1, 0, BC_BRANCH},
    {"CALL", 0x93, BC_TARGET, 0, 0, BC_CALL},
    {"ENTER", 0x94, BC_ENTER, 0, 0, BC_NEXT},
    {"RET", 0x95, BC_NONE, 0, 0, BC_RETURN},
    {"NOP", 0x96, BC_NONE, 0, 0, BC_NEXT},
    {"STOP", 0x97, BC_NONE, 0, 0, BC_HALT},
    {"IN", 0xA0, BC_NONE, 1, 1, BC_NEXT},     // ioadr -> value
    {"OUT", 0xA1, BC_NONE, 2, 0, BC_NEXT},    // ioadr value ->
    {"SYS", 0xA2, BC_BYTE, 0, 1, BC_NEXT},    // push a machine value (BcSys)
    {"RDSEC", 0xA3, BC_NONE, 2, 1, BC_NEXT},  // sector buffer -> status
    {"DCH", 0xA4, BC_NONE, 3, 0, BC_NEXT},    // y column char ->
    {"DMOV", 0xA5, BC_NONE, 3, 0, BC_NEXT},   // dst src n -> (display bank)
    {"DFIL", 0xA6, BC_NONE, 3, 0, BC_NEXT},   // dst value n -> (display bank)
};
const int bc_instruction_count = sizeof bc_instructions / sizeof bc_instructions[0];

static bool is_block(const BcInstr &in) { return in.operand == BC_NIBBLE || in.operand == BC_LOCALN; }

const BcInstr *bc_decode(uint8_t code) {
  for (int i = 0; i < bc_instruction_count; ++i) {
    const BcInstr &in = bc_instructions[i];
    if (is_block(in) ? (code & 0xF0) == in.code : code == in.code) return &in;
  }
  return nullptr;
}

const BcInstr *bc_lookup(const char *name) {
  for (int i = 0; i < bc_instruction_count; ++i)
    if (std::strcmp(bc_instructions[i].name, name) == 0) return &bc_instructions[i];
  return nullptr;
}

int bc_size(const BcInstr &in) {
  switch (in.operand) {
  case BC_BYTE:
  case BC_LOCALB: return 2;
  case BC_WORD:
  case BC_TARGET:
  case BC_ENTER: return 3;
  default: return 1;
  }
}
