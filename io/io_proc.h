// io_proc.h: the Lilith's I/O bus and its system devices. The microcode puts an
// I/O address (group in bits 3-5, register in bits 0-2) on the bus, then moves
// data words; only the second transfer after an address reaches the device.
// Group 0 holds the keyboard, mouse, V24 serial registers, timer acknowledge,
// display-format switch and two debugging prints; group 3 is the Magnet network
// and group 7 the display controller, both answering as stubs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shell/state_table.h"

// Address latch and access count of the bus (zero at start, untouched by reset).
extern unsigned io_grp; // group of the current I/O address, 0-7
extern unsigned io_cmd; // register of the current I/O address, 0-7
extern unsigned io_cnt; // data transfers since the last address, modulo 4
extern int cpy;         // read latch: what the last device read returned

extern uint16_t KbVal;     // code of the last key from the host window
extern uint16_t KbFlag;    // 1 while a key waits to be read
extern std::FILE *SimCmdf; // command file streamed as keyboard input
extern bool SimRdCmdf;     // streaming from SimCmdf is on; never set without a file
extern uint16_t MouseX;    // mouse position counters, 0-1023, wrapping
extern uint16_t MouseY;
extern uint16_t MouseKeys; // 1 left, 2 middle, 4 right; set = pressed

// The rows of the state table: the bus latch ("bus") and the system group's
// keyboard and mouse ("sys"). The command-file stream is a host file: a saved
// state carries what it still holds (shell/machine_state.cpp).
extern const StateDevice bus_state, sys_state;

// The only entry from the micro-engine: op 'a' sends an I/O address, 'w' a data
// word, 'r' reads a data word into *value. Any other op does nothing.
void io_opr(char op, int *value);

// One group of the bus: the register read and write that the transfer at
// count 1 reaches, and the device's power-on state. A group without a device
// has no functions: its reads and writes report errors 21 and 22. Adding a
// device is adding its row.
struct IoDevice {
  const char *name;
  int (*read)(int reg);
  void (*write)(int reg, int value);
  void (*power_on)(); // every register and store as at power-on
};
extern const IoDevice io_devices[8];
// The bus and every device of the table as at power-on. A cartridge image
// still loaded is dropped unwritten: a program closes its devices first.
void io_power_on();

// System group (group 0) and display group (group 7) registers.
int sys_io_rd(int reg);
void sys_io_wr(int reg, int value);
int dsp_io_rd(int reg);
void dsp_io_wr(int reg, int value);
// Magnet network interface (group 3): a stub that answers the probe.
int Magnet_rd(int reg);
void Magnet_wr(int reg, int value);
// Power-on state of the system group: keyboard, command-file stream, mouse,
// timer request and the V24 line's floppy server.
void sys_power_on();

// A key from the host window. With no key waiting it goes straight to
// KbVal/KbFlag; a key typed while one still waits (the Lilith busy, or the host
// handing over several at once) or while a command file streams is held in
// order and becomes the waiting key at the data read that takes the one before
// it (or ends the stream), instead of replacing it. Keys beyond KEY_AHEAD held
// ones are dropped.
constexpr int KEY_AHEAD = 64;
void key_typed(uint16_t code);
// Keys held behind the waiting one.
int keys_held();

// Relative mouse movement from the host window; keys -1 keeps the buttons.
void mouse(int dx, int dy, int keys);

// Starts streaming the open text file f as keyboard input, replacing (and
// closing) a stream that is running. A null f changes nothing.
void start_cmd_stream(std::FILE *f);
// Ends a running stream and closes its file.
void stop_cmd_stream();
