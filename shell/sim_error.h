// sim_error.h: the one way every part of the emulator reports an error it detects.
// A fatal error prints to standard output, runs the shutdown list (both disk
// images closed) and ends the process with exit code 1; any other adds a block of lines to the message box and
// returns, and the caller goes on with its fallback value.
#pragma once

// The codes in use. Code 61 names two unrelated errors; the message tells them apart.
enum SimErrorCode {
  ERR_PROM_OPEN = 1,         // "Cannot open microcode PROM images"
  ERR_JT_OPEN = 2,           // "Cannot open jump table PROM images"
  ERR_MNEM_OPEN = 3,         // "Cannot open Mcode mnemonics list"
  ERR_MC_PC_OP = 11,         // "Illegal microcode PC operation"
  ERR_BUS_SOURCE = 12,       // "Illegal bus source"
  ERR_BUS_TARGET = 13,       // "Illegal bus target"
  ERR_CARRY_MODE = 14,       // "Illegal carry mode"
  ERR_ALU_SOURCE = 15,       // "Illegal 2901 data source"
  ERR_ALU_OPERATION = 16,    // "Illegal 2901 operation"
  ERR_ALU_TARGET = 17,       // "Illegal 2901 target"
  ERR_CPU_STACK = 18,        // "CPU stack overflow"
  ERR_MC_STACK = 19,         // "microcode stack overflow"
  ERR_IO_READ_GROUP = 21,    // "read from unassigned IO group"
  ERR_IO_WRITE_GROUP = 22,   // "write to unassigned IO group"
  ERR_SYS_READ = 23,         // "Undefined SYS-IO read operation"
  ERR_SYS_WRITE = 24,        // "Undefined SYS-IO  write operation"
  ERR_MAGNET_READ = 25,      // "Unknown Magnet IO read operation"
  ERR_MAGNET_WRITE = 26,     // "Unknown Magnet IO  write operation"
  ERR_DSP_READ = 27,         // "Unknown display IO read operation"
  ERR_DSP_WRITE = 28,        // "Undefined display IO  write operation"
  ERR_DSK_OPEN = 31,         // "Cannot open disk image"
  ERR_DSK_WRITE = 32,        // "Cannot write disk image"
  ERR_DSK_COMMAND = 35,      // "Unknown disk command"
  ERR_DSK_READ_REG = 36,     // "Unknown disk read operation"
  ERR_DSK_WRITE_REG = 37,    // "Unknown disk write operation"
  ERR_MFM_OPEN = 41,         // "Error opening ST419 image"
  ERR_MFM_SEEK = 42,         // "Error in seek "
  ERR_MFM_READ = 43,         // "Error reading MFM-sector"
  ERR_MFM_WRITE = 44,        // "Error writing MFM-sector"
  ERR_MFM_READ_REG = 46,     // "Unknown WD1001  read operation"
  ERR_TARGET_DIR = 51,       // "invalid target directory"
  ERR_SOURCE_DIR = 52,       // "invalid source directory."
  ERR_IMAGE_FILE = 53,       // "invalid image file."
  ERR_COMMAND_FILE = 54,     // "invalid command file."
  ERR_WORKING_DIR = 55,      // "invalid working dir."
  ERR_NO_IMAGES = 56,        // "no disk images found."
  ERR_WORKING_DIRECTORY = 57,// "invalid working directory."
  ERR_FLOPPY_DIR = 58,       // "invalid virtual floppy directory."
  ERR_SERIAL_UNDERRUN = 60,  // "serial IO underrun"
  ERR_ASCII_DEF = 61,        // "ascii.def definitions file not found"
  ERR_FLOPPY_STATE = 61,     // "floppy statemachine error"
  ERR_SERIAL_CRC = 62,       // "Serial IO CRC Error"
  ERR_FLOPPY_LIST = 63,      // "Cannot open %s\n" with the directory path
};

// Hooks of the fatal path, installed by the program (this layer knows no
// machine state). before runs first, before anything is printed: the machine's
// state on one line of standard error. stopped runs after the error line, before
// the shutdown list: the console, which returns when the user quits it. Either
// may be null.
struct SimFatalHooks {
  void (*before)(int code);
  void (*stopped)(int code, const char *msg);
};
extern SimFatalHooks sim_fatal_hooks;

// Reports an error. msg is copied (at most 511 characters); data 0 means none.
// With fatal set the call does not return.
void sim_error(int code, const char *msg, int data, bool fatal);

// The dialog that shows the lines that end the program where no terminal shows
// them (a program started from a desktop menu); null (the default) for none.
// The program installs it once it has a display.
extern void (*sim_end_dialog)(const char *text);
// A line that tells why the program may end (a missing PROM image), kept for
// that dialog; at most the last few are kept.
void note_end_line(const char *line);
// The lines noted and then text (may be null), one block for the dialog;
// shown when a dialog is installed and there is something to show.
void show_end_lines(const char *text);
// Forgets the lines noted (a start that went on after them).
void clear_end_lines();
