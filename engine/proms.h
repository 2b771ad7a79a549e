// proms.h: the Lilith's microcode store and Mcode jump table, loaded from images
// of the machine's five byte-wide microcode PROMs and three 4-bit jump-table PROMs.
// Every 40-bit microinstruction is decoded once, at load time, into an MCODE
// record whose fields are already shifted and masked.
#pragma once

#include <cstdint>

#include "engine/microword.h"

// One decoded microinstruction. Flags are bytes holding 0 or 1; every other
// field is a small non-negative number.
struct MCODE {
  unsigned char alu_fmt;  // 1: data-path format; 0: jump format
  unsigned char bus_en;   // 1: b01 holds bus source and destination; 0: a constant
  short seq_op;           // sequencer operation
  unsigned char aux_bit;  // stored, read by nothing
  short next_adr;         // 12-bit jump / call target
  short cond_sel;         // bits 7-0 mask over psw, bit 8 inverts the test
  short alu_dst;          // Am2901 destination control
  short alu_fn;           // Am2901 function
  short a_adr;            // Am2901 A address
  short b_adr;            // Am2901 B address
  short alu_src;          // Am2901 source operand control
  short carry_mode;       // carry-in selection
  short shift_ctl;        // bit 1: count from SR_reg, bit 0: fill with ones
  unsigned char stack_off;// 1: no expression-stack operation
  short shift_cnt;        // constant shift count
  short bus_dst;          // bus destination (0 when bus_en is 0)
  short bus_src;          // bus source
  short const8;           // 8-bit constant
};

inline bool is_dispatch(const MCODE &mc) {
  return dispatch_point(mc.alu_fmt != 0, mc.bus_en != 0, static_cast<unsigned>(mc.bus_src));
}

constexpr int MICRO_CODE_SIZE = 4096;
constexpr int JUMP_TABLE_SIZE = 256;

extern MCODE micro_code[MICRO_CODE_SIZE];
extern uint16_t jump_table[JUMP_TABLE_SIZE];
extern char mnem[256][20];

// Decodes the five bytes of one microword (b05 most significant .. b01).
MCODE decode_microword(unsigned b05, unsigned b04, unsigned b03, unsigned b02, unsigned b01);
// Decodes a 40-bit microword (bit 39 first), field by field from micro_fields.
MCODE decode_microword_bits(uint64_t word);
// The 40-bit word a decoded record came from. The all-zero record of an address
// the images did not reach gives the word whose decoding it is (bit 12 set).
uint64_t encode_microword(const MCODE &mc);

// ---- The image files ----------------------------------------------------------
// The emulator's loaders and the microcode tools read the files through these,
// so both apply the same rules and say the same about missing or short files:
// one line on standard error per file that cannot be opened or holds fewer
// bytes than its PROM, naming its path with the sizes expected and found.

// The image file names inside DIR/mcode/, most significant PROM first.
extern const char *const mcode_image_names[5]; // "r13-2-05a.rom" .. "r13-2-01a.rom"
extern const char *const jt_image_names[3];    // "jt_01.rom" .. "jt_03.rom"
// A tool that reads PROM images (vandrel-dis) names itself here: the lines
// about a damaged set then start with its name instead of "-- Vandrel :".
extern const char *prom_report_program;

enum PromSetStatus {
  PROM_SET_OK,      // loaded, perhaps short
  PROM_SET_MISSING, // a file cannot be opened, or every file is empty
};

// Reads DIR/mcode/r13-2-05a.rom .. 01a.rom into words (bit 39 first). The end
// of 05a decides how many words there are (*count, at most 4096); a file that
// ends earlier gives 0xFF for every byte it lacks. words[*count..4095] are 0.
PromSetStatus read_mcode_images(const char *dir, uint64_t words[MICRO_CODE_SIZE], int *count);
// Reads DIR/mcode/jt_01.rom .. jt_03.rom into the 12-bit entries: the end of
// jt_01 decides (*count, at most 256), a shorter jt_02 or jt_03 gives nibble 15.
PromSetStatus read_jt_images(const char *dir, uint16_t entries[JUMP_TABLE_SIZE], int *count);
// Reads the white-space separated words of DIR/mcode/mnemo.txt into names
// (at most 256 words of at most 19 characters; the rest of names is emptied).
// Returns the number of words, or -1 when the file cannot be opened.
int read_mnem_file(const char *dir, char names[JUMP_TABLE_SIZE][20]);

// ---- The emulator's loaders ---------------------------------------------------

// Loads "./mcode/r13-2-05a.rom" .. "./mcode/r13-2-01a.rom" into micro_code
// (fatal error 1 when one is missing or all are empty). Addresses the images do
// not reach are all-zero records.
void read_mcode_proms();
// Loads "./mcode/jt_01.rom" .. "./mcode/jt_03.rom" into jump_table (fatal error
// 2 when one is missing or all are empty).
void read_jump_table();
// Both of the above, every file of the eight read and named when missing or
// short before the first fatal error (1, else 2). The program's start-up.
void read_all_proms();
// Loads the Mcode mnemonics from "./mcode/mnemo.txt" into mnem (fatal error 3).
void read_mnem_table();
