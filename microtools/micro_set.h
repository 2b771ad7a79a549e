// micro_set.h: a whole microcode set as the tools see it: the 4,096 40-bit
// words of the microcode store, the 256 entries of the Mcode jump table and the
// Mcode mnemonics, with writing it as DIR/mcode/ and reading it back through
// the emulator's own image readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/proms.h"

struct MicroSet {
  uint64_t word[MICRO_CODE_SIZE] = {};  // bit 39 first
  uint16_t jt[JUMP_TABLE_SIZE] = {};    // 12-bit microcode addresses
  std::string mnemonic[JUMP_TABLE_SIZE]; // "" where the set names none
  // The source's own labels (address, name), in address order; empty for a
  // set made without them. They go to mcode/labels.sym.
  std::vector<std::pair<unsigned, std::string>> symbols;
};

// The symbol file beside the images: "mcode/labels.sym", text, one label a
// line as "ADR NAME" (ADR three hex digits 000-FFF, NAME letters, digits and
// "_", not starting with a digit, up to 63 characters), in address order;
// blank lines and lines starting with "#" are comments.
constexpr const char *SYMBOL_FILE = "labels.sym";
// The file's text for a list of labels.
std::string symbol_file_text(const std::vector<std::pair<unsigned, std::string>> &symbols);
// Reads DIR/mcode/labels.sym into symbols. Returns 0 when there is none, 1
// when it was read, -1 with error set ("FILE line N: reason") when it is no
// regular file or a line is wrong (symbols is then empty).
int read_symbol_file(const std::string &dir, std::vector<std::pair<unsigned, std::string>> &symbols,
                     std::string &error);

// The word "no mnemonic" in mnemo.txt: the file holds one word per Mcode.
constexpr const char *MNEMONIC_NONE = "-";

// Writes the five microcode images, the three jump-table images (the entry's
// nibble in the low four bits of each byte), mnemo.txt and, when the set has
// symbols, labels.sym into DIR/mcode/ (a labels.sym of an older set does not
// stay beside a set without symbols).
// The set is built in a new directory beside it and moved into place, so a
// failure leaves DIR/mcode/ as it was; files of DIR/mcode/ that are not part
// of a set move over to the new one. On failure error holds the reason.
bool write_micro_set(const std::string &dir, const MicroSet &set, std::string &error);

// True when path names one of the files write_micro_set(dir, ...) writes
// (through links too); name then holds that file's path.
bool is_micro_set_file(const std::string &dir, const std::string &path, std::string &name);

// The result of reading DIR/mcode/ as the emulator's loaders read it.
struct MicroSetRead {
  bool mcode_ok = false; // false: fatal error 1 in the emulator
  bool jt_ok = false;    // false: fatal error 2
  int words = 0;         // words the images hold (the rest of the store is empty)
  int entries = 0;       // jump-table entries the images hold
  bool have_mnemonics = false;
};

// Reads DIR/mcode/ through the emulator's image readers, with their messages
// on standard error. Mnemonics are read when mnemo.txt is present; the word
// MNEMONIC_NONE reads as no name. Symbols are read when labels.sym is there
// (a wrong one is reported on standard error and left out).
MicroSetRead read_micro_set(const std::string &dir, MicroSet &set);
