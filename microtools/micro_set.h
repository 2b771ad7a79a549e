// micro_set.h: a whole microcode set as the tools see it: the 4,096 40-bit
// words of the microcode store, the 256 entries of the Mcode jump table and the
// Mcode mnemonics, with writing it as DIR/mcode/ and reading it back through
// the emulator's own image readers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/proms.h"

struct MicroSet {
  uint64_t word[MICRO_CODE_SIZE] = {};  // bit 39 first
  uint16_t jt[JUMP_TABLE_SIZE] = {};    // 12-bit microcode addresses
  std::string mnemonic[JUMP_TABLE_SIZE]; // "" where the set names none
};

// The word "no mnemonic" in mnemo.txt: the file holds one word per Mcode.
constexpr const char *MNEMONIC_NONE = "-";

// Writes the five microcode images, the three jump-table images (the entry's
// nibble in the low four bits of each byte) and mnemo.txt into DIR/mcode/.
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
// MNEMONIC_NONE reads as no name.
MicroSetRead read_micro_set(const std::string &dir, MicroSet &set);
