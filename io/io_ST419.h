// io_ST419.h: the WD1001 task-file controller with its ST419 hard disk, reached as
// I/O group 2. The disk is the host file "./img/ST419.mfm", read and written in
// place one 256-byte sector at a time; nothing of it is held in memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shell/state_table.h"

constexpr int MFM_SECTOR_BYTES = 256;
constexpr int MFM_SECTORS_PER_TRACK = 32;
constexpr int MFM_HEADS = 6;
constexpr int MFM_CYLINDERS = 306; // the ST419's; an image file may hold more
extern const char *const MFM_IMAGE_PATH; // "./img/ST419.mfm"

// Controller state; all zero at start.
extern unsigned char mfm_buffer[MFM_SECTOR_BYTES]; // the sector buffer
extern uint16_t mfm_ptr;           // next buffer byte for a data transfer
extern uint16_t mfm_sect_cnt;      // register 2: sector count
extern uint16_t mfm_sect;          // register 3: sector number
extern uint16_t mfm_cyl_lo;        // register 4: cylinder, low part
extern uint16_t mfm_cyl_hi;        // register 5: cylinder, high part
extern uint16_t mfm_sdh;           // register 6: size/drive/head (head in bits 0-2)
extern bool mfm_write_pending;     // a write command waits for 256 data bytes
extern bool sim_mfm_open;          // the image file is open
extern std::FILE *mfm_image;       // the open image file
// The trace's last output ended a line: the stand-alone trace texts ("-RD-",
// "-WR-", ...) and each command line start a line of their own.
extern bool mfm_trace_bol;
// Cylinders of the attached drive, set by the restore command: the ST419's 306,
// or as many as a larger image file holds. Ids beyond it, head 6 or 7, or a
// sector number from 32 on are refused as a failed seek (error 42), so no
// write grows the file beyond the drive.
extern long long mfm_cylinders;
// The most a cylinder id can name: register 5 x 256 + register 4.
constexpr long long MFM_CYLINDERS_MAX = 0xFFFFll * 256 + 0xFFFF + 1;

// The controller's rows of the state table ("ST419"). The disk itself is the
// host file: a saved state names it by its CRC-32.
extern const StateDevice st419_state;

// Register read and write for I/O group 2 (reg 0-7, value a 16-bit bus word).
int mfm_io_rd(int reg);
void mfm_io_wr(int reg, int value);
// Executes a command: the command register value shifted right by 4.
void do_mfm_cmd(int code);
// Power-on state: the image closed, registers and buffer zero.
void mfm_power_on();
// Sector id of the task-file registers as they are now.
long long mfm_sector_id();

// Opens "./img/ST419.mfm" as the restore command does (under its lock, or
// read-only when another process holds it) unless it is open: how a restored
// state brings its disk back. The drive's cylinders follow the file.
void mfm_reopen_image();
// Closes "./img/ST419.mfm" if it is open and ends an open trace line. False
// when the close itself failed (the shutdown entry); every sector went to the
// file when it was written.
bool close_mfm_image();
