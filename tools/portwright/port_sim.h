// port_sim.h: a simulated parallel port with the 8255 PPI interface and an ATA
// drive behind it, standing in for port_io_hw.cpp in the tests. It decodes the
// control-register select values and strobes, the 8255 modes and ports, and
// the ATA control lines (register address, chip select, read and write strobe,
// reset), and runs identify device (0xEC), initialise device parameters
// (0x91), read sectors (0x20), write sectors (0x30) and sleep (0x99) on 512-byte
// sectors with CHS (or LBA) addressing. Time is counted in port accesses.
#pragma once

#include <vector>

namespace pw {

// One command as the drive received it, with its task-file registers.
struct SimCommand {
  unsigned char command;
  unsigned char count;
  unsigned char sector;
  unsigned char cyl_lo;
  unsigned char cyl_hi;
  unsigned char drive_head;
};

// Powers on a fresh drive of the given default geometry with every sector
// filled with a non-zero pattern, and resets the port, the PPI and all
// counters. Configuration below may be changed after this call.
void sim_attach_drive(int cylinders, int heads, int sectors);

// Configuration.
extern unsigned short sim_capabilities; // identification word 49
extern char sim_model[41];              // identification words 27-46, blank-padded
extern bool sim_never_ready;            // the drive stays busy for ever
extern bool sim_refuse_ioperm;          // port_perm fails with EPERM
extern bool sim_no_port_io;             // a host without port I/O
extern long sim_poll_limit;             // polls after which a wait gives up
extern unsigned short sim_port_base;    // where the card answers (its data register), 0x378

// Lets the drive finish what it is busy with, as it would after the program
// ended.
void sim_settle();

// The drive's current (logical) geometry.
extern int sim_cur_cylinders, sim_cur_heads, sim_cur_sectors;
extern bool sim_asleep;
extern bool sim_port_granted;

// What happened.
extern std::vector<SimCommand> sim_commands;
extern long sim_protocol_errors;         // accesses the interface does not allow
extern char sim_first_protocol_error[160];
extern long sim_waits_expired;           // waits abandoned at sim_poll_limit
extern int sim_sleep_seconds;            // slept in total
extern int sim_sleep_seconds_in_reset;   // slept while the reset line was held
extern long sim_resets;                  // reset pulses seen by the drive
unsigned long long sim_port_accesses();  // inb and outb calls since attach

// The drive's contents: sector lba at sim_storage[lba * 512], bytes in the
// order a PC reads them (byte 2k = bits 7-0 of data word k).
extern std::vector<unsigned char> sim_storage;
extern std::vector<unsigned> sim_write_count; // writes per sector
long sim_total_sectors();
// Sector of cylinder c, head h, sector s (1-based) in the current geometry.
long sim_lba(int c, int h, int s);
// Data word k (0-255) of sector lba as it crossed the ATA bus.
unsigned sim_word(long lba, int k);

} // namespace pw
