// micro_dis.h: disassembling Lilith microcode into the assembler's syntax. One
// word at a time (with the names of its targets looked up by the caller), the
// labelling of a whole store (what is reachable from address 0, the jump table
// and the interrupt entries, and the names of the addresses), and the listing
// of a whole set that vandrel-dis prints and vandrel-masm assembles back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "microtools/micro_set.h"

// The name of an address, or "" to have it written as a number.
using MicroLabelLookup = std::function<std::string(unsigned adr)>;

// One word in the assembler's syntax, fields at their defaults left out:
// "alu fn=or src=dz dst=ramf b=1 const=5". A jump or call target is named
// through label (nullptr: numbers only).
std::string dis_microword(uint64_t word, const MicroLabelLookup &label);

// What a word does that deserves a note.
enum MicroWordMark : unsigned {
  MARK_MICRO_STACK = 1,   // pops, returns or calls on the micro stack
  MARK_CSRC = 2,          // turns on the ALU's conditional-source step
  MARK_DISPATCH = 4,      // an Mcode dispatch point
  MARK_ILLEGAL_SEQ = 8,   // sequencer operation 2, 5 or 6: fatal error 11
  MARK_ILLEGAL_FROM = 16, // bus source 9-13: fatal error 12
  MARK_ILLEGAL_TO = 32,   // bus destination 9-12: fatal error 13
  MARK_SPARE_BITS = 64,   // a jump-format word with bits 13-0 not at their defaults
};
unsigned microword_marks(uint64_t word);
// The marks as words for a comment: "micro stack, dispatch".
std::string microword_mark_text(unsigned marks);

// The addresses a word at adr may continue at (up to three; returns how many).
// The targets of a dispatch point are the jump table's and the interrupt
// entries, which are roots of their own.
int microword_successors(unsigned adr, uint64_t word, unsigned out[3]);

// The labels and reachability of a whole store.
struct MicroStoreLabels {
  std::string label[MICRO_CODE_SIZE]; // "" where nothing jumps or dispatches to
  bool reached[MICRO_CODE_SIZE] = {}; // on a path from 0, the jump table, 12 or 14
  int reached_count = 0;
};

// Names the addresses of the set's symbols (the first of each address) and
// then every other jump or call target, jump-table entry and interrupt entry
// (for the store the emulator loaded: word[a] = encode_microword(micro_code[a]),
// jt = jump_table, mnemonic = mnem, symbols from mcode/labels.sym):
// "reset" (0), "int_timer" (12), "int_disk" (14), the Mcode mnemonic of the
// lowest byte that dispatches to an entry (made into a name, and unique), else
// "op_XX" after that byte, and "L_XXX" after the address for the other targets.
void label_micro_store(const MicroSet &set, MicroStoreLabels &labels);

// The listing of addresses from..to (all of them: 0..4095) in the assembler's
// syntax: the jump table as .jt lines with the cross-reference Mcode byte ->
// entry address -> name, then per word its labels, fields, and in the comment
// its address, the 40-bit word in hex and its marks ("unreached" among them).
// All-zero words without a label are left out. heading goes first, as comment
// lines. Labels of addresses outside the range become constants.
std::string dis_listing(const MicroSet &set, const MicroStoreLabels &labels, int from, int to,
                        const std::string &heading);
