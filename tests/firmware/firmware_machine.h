// firmware_machine.h: the demo firmware on the machine, for tests: the
// microcode the build assembled (VANDREL_RUN_DIR/mcode) loaded through the
// PROM loaders, a boot file placed in the in-memory cartridge at the sectors
// where the firmware's interleave looks for it, and the boot run by micro
// steps with a space bar already waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bcasm.h"

// Clears the machine and the cartridge and loads the firmware. False (with a
// test failure) when the run directory has no firmware.
bool load_firmware();

// Writes the bytes of a boot file to the cartridge as PC.BootFile: logical
// sector j of pages 0-23 at its interleaved place.
void put_boot_file(const std::vector<uint8_t> &image);
// Logical sector j of the cartridge, the 256 bytes where the controller keeps it.
unsigned char *cartridge_sector(int j);

// Resets the machine with the space bar pressed and runs until the first
// byte-code instruction is dispatched; false after max_steps.
bool boot(uint64_t max_steps = 20000000);

// Makes the header checksum of a boot file right again after a patch.
void fix_checksum(std::vector<uint8_t> &image);

// A test program: main holds body, then "done: JMP done"; extra follows
// (variables, data, more procedures). Assembled with the Debian font.
struct TestProgram {
  BcResult bc;
  int done = -1; // byte address of done
  bool ok = false;
};
TestProgram assemble_test(const std::string &body, const std::string &extra = "",
                          const std::string &locals = "");

// Boots the program and runs until it reaches done; false after max_steps.
bool run_to_done(const TestProgram &p, uint64_t max_steps = 20000000);

// The values on the expression stack, bottom first.
std::vector<unsigned> stack_values();

// Word w of display bank 1 (the processor's value).
unsigned display_word(unsigned w);

// The message the boot screen shows (the firmware's T7: 0 none, 1 stopped,
// 2 bad instruction, 3 procedure stack full, 4 no boot file, 5 off line,
// 6 damaged).
unsigned boot_message();

// Steps until the microcode polls the keyboard at the boot screen (status
// register read); false after max_steps.
bool run_to_boot_screen(uint64_t max_steps = 20000000);
