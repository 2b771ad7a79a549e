// trackhound.h: Trackhound copies a physical Lilith cartridge into an image
// file. The disk-reader interface on the parallel port sends the cartridge as
// tagged ASCII records ("SCT " header, "DTA " 256 data bytes, "CRC " transfer
// checksum, and a few control records), one byte per handshake; Trackhound
// checks each sector, logs what it saw, and writes a non-interleaved image:
// sector identifier n at offset n x 256.
#pragma once

#include <cstdio>

#include "shell/cartridge.h"

constexpr int DISK_SECTORS = DSK_SECTORS;
constexpr int SECTOR_BYTES = DSK_SECTOR_BYTES;

// The parallel port of the disk-reader interface: 0x3BC unless --port names another.
constexpr unsigned short LPT_DEFAULT_BASE = 0x3BC;
extern unsigned short lpt_base;
inline unsigned short lpt_data() { return lpt_base; }  // data lines, switched to input
inline unsigned short lpt_stat() { return static_cast<unsigned short>(lpt_base + 1); }  // bit 3: 0 = byte ready, 1 = acknowledge seen
inline unsigned short lpt_ctrl() { return static_cast<unsigned short>(lpt_base + 2); }
constexpr unsigned char CTRL_IDLE = 0xF6;     // bit 5 (input), bits 7-4, 2, 1
constexpr unsigned char CTRL_REQUEST = 0xF7;  // idle plus strobe
constexpr unsigned char CTRL_ACK = 0xFF;      // request plus select in
constexpr unsigned char STAT_READY = 0x08;

extern unsigned char DiskImage[DISK_SECTORS * SECTOR_BYTES];
extern unsigned char buff[256];  // record text or sector data
extern int sect_id;              // identifier of the last sector header
extern bool sect_ok;             // the last header named a sector of the disk
extern int cnt;                  // the identifier expected next
extern int chk;                  // missing-sector check on while 1
extern int crcr;                 // checksum computed over the last data record
extern int crct;                 // checksum sent in the last checksum record (-1: unreadable)
extern std::FILE *logfile;       // the log, "%s.log"

// One byte from the interface, by the strobe/acknowledge handshake.
int rdprt();

// Record handlers, called after their tag has been read.
void read_sect_id();
void read_sect_dta();
void check_crc();

// The interface's transfer checksum over one sector: c = (c x 4 + byte) mod 13000.
int sect_checksum(const unsigned char *data);

// Puts the reader state back to its start values (image zero, cnt 0, chk 1).
void reset_reader_state();

// The whole program; keys is where the start key press is read from (stdin).
// Returns the exit status.
int trackhound_main(int argc, char **argv, std::FILE *keys);
