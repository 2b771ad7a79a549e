// machine_state.h: the whole machine's state table (every device's rows, in
// one list), and the state file that saves and restores it. docs/state.md
// describes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/state_table.h"

// Every device's table, in the order of a state file's sections.
extern const StateDevice *const machine_state[];
extern const size_t machine_state_count;

// The device named name (case ignored when no name matches exactly), or null.
const StateDevice *state_device_named(const std::string &name);

// A row or an element named at the console: "Pc_reg", "stack[3]", "r5" (an
// Am2901 register, bs_mem[5]), "MD120.sector" (a row of a named device).
struct StateRef {
  const StateDevice *device = nullptr;
  const StateRow *row = nullptr;
  bool indexed = false; // one element named, index
  uint32_t index = 0;
};
// False with error set when text names no row or its index is out of range.
bool state_lookup(const std::string &text, StateRef &ref, std::string &error);

// The CRC-32s of the loaded microcode and jump-table PROMs, the PROM set's
// fingerprint in a state file.
void prom_set_crcs(uint32_t &microcode, uint32_t &jump_table);

// Writes the machine's state to path (through the replace-safely helper).
// False with error set; the machine is not changed either way.
bool save_state(const char *path, std::string &error);

// What the file of a restore (or a recording's start) says of itself.
struct StateHeader {
  uint16_t format = 0;
  std::string program;   // the version of the program that wrote it
  bool landscape = false; // the display format
  uint64_t steps = 0;
  uint32_t microcode_crc = 0, jump_table_crc = 0;
};

// Restores the state of path. Refused (false, error set, nothing changed)
// while a recording or a replay runs, for a file that is not a state file, is
// damaged, truncated, incomplete (a section or a required row missing) or of
// a newer format, holds a row of another size or a value out of its row's
// range, was saved with other PROMs (unless force; notes then says what
// differs), in the other display format (unless take_format: then SimDspLsc is
// set from it, for a restore before the window opens), names a disk or floppy
// file that has changed since or that this run does not have, or would drop
// sectors written to the cartridge since its load (unless force or
// drop_writes: the window asks first). The host files are found by their
// role only (docs/state.md): the cartridge by its name in the image
// directory, the ST419 at its place, a floppy file in the floppy directory.
bool restore_state(const char *path, bool force, bool take_format, std::string &error, std::string &notes,
                   bool drop_writes = false);
// A restore now would drop sectors written to the cartridge since its load.
bool restore_drops_writes();
// Reads only the header of a state file.
bool read_state_header(const char *path, StateHeader &h, std::string &error);

// The state file's current format and its largest accepted size.
constexpr uint16_t STATE_FORMAT = 1;
constexpr uint64_t STATE_FILE_MAX = 64u << 20;
