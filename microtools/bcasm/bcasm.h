// bcasm.h: the assembler of the demo firmware's byte code (docs/bytecode.md).
// It turns a source of procedures, variables and data into the boot file
// PC.BootFile: the header the firmware checks, the code, the data and the font.
// Besides placing bytes it proves two things about the program: the hardware
// expression stack (17 values) never overflows, and the procedure stack fits
// its memory, by following every path through every procedure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct BcOptions {
  std::string font_path; // the PCF font that .font embeds
};

struct BcResult {
  std::vector<uint8_t> image;         // the boot file, BC_IMAGE_BYTES long
  int program_bytes = 0;              // header, code and data
  std::map<std::string, int> symbols; // labels and procedures: byte addresses;
                                      // data and variables: word addresses
  int stack_need = 0;                 // expression-stack values the program may hold
  int frame_words = 0;                // procedure-stack words it may use
  std::vector<std::string> errors;    // "FILE:LINE: message"
  std::string listing;                // address, bytes and source of each line
};

// Assembles the source file at path (and what it includes). True when there
// were no errors; the result then holds the boot file.
bool bc_assemble_file(const std::string &path, const BcOptions &opt, BcResult *out);
// The same for source text; name is used in error messages and includes are
// relative to the current directory.
bool bc_assemble_text(const std::string &text, const std::string &name, const BcOptions &opt,
                      BcResult *out);
