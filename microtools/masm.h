// masm.h: the micro-assembler. It reads a microprogram written in the syntax
// of docs/microcode.md (one microinstruction per line in named fields, labels,
// .org, constants, include files, text macros, jump-table entries) and builds
// the microcode set with a listing, or the list of errors, each naming
// FILE:LINE, the field or name, and the reason.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "microtools/micro_set.h"

// One line of the listing: a source line as the assembler saw it, after macro
// expansion, with the address and word it produced.
struct MasmListLine {
  std::string where;  // "FILE:LINE", of the call for a line from a macro
  std::string text;   // the source text
  int depth = 0;      // macro nesting: 0 for a line of a file
  int adr = -1;       // the word's address, or -1
  int jt_lo = -1, jt_hi = -1; // the bytes a .jt line sets, or -1
  int jt_target = 0;          // and the address they dispatch to
};

struct MasmResult {
  MicroSet set;
  bool placed[MICRO_CODE_SIZE] = {}; // the addresses the program gives a word
  std::map<std::string, int> labels; // every label with its address
  std::vector<std::string> errors;   // "FILE:LINE: reason"
  std::vector<MasmListLine> listing;
};

// Assembles the program in the file at path (".include" files are found
// relative to the file that includes them). True when there was no error.
bool masm_assemble(const std::string &path, MasmResult &result);

// The listing: per source line the address, the 40-bit word and the source
// line (with its file and line number).
std::string masm_listing(const MasmResult &result);
