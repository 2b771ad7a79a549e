// portwright.h: an IDE (ATA) drive driven through an 8255 PPI on the PC's
// parallel port (at 0x378 unless --port names another). The drive is given the Lilith cartridge's shape
// (2 heads, 50 sectors per track) and cartridge images are moved onto and off
// it, one 256-byte Lilith sector per 512-byte ATA sector.
#pragma once

#include <cstdio>

#include "shell/cartridge.h"

namespace pw {

// Parallel port registers: data at the base, control at base + 2 (the status
// register between them is not used).
constexpr unsigned short LPT_DEFAULT_BASE = 0x378;
extern unsigned short lpt_base;
inline unsigned short lpt_data() { return lpt_base; }
inline unsigned short lpt_ctrl() { return static_cast<unsigned short>(lpt_base + 2); }

// PPI select values (control register bits 3-2).
constexpr int PPI_PORT_C = 0;  // ATA data bits 15-8
constexpr int PPI_CONTROL = 4; // 8255 control word
constexpr int PPI_PORT_A = 8;  // ATA control port: address, chip select, strobes, reset
constexpr int PPI_PORT_B = 12; // ATA data bits 7-0, status, error

constexpr int PPI_MODE_WRITE = 0x80; // A, B, C output
constexpr int PPI_MODE_READ = 0x8B;  // A output, B and C input

// ATA status bits.
constexpr int ATA_BSY = 0x80;
constexpr int ATA_DRDY = 0x40;
constexpr int ATA_DRQ = 0x08;
constexpr int ATA_ERR = 0x01;

// Cartridge image: 784 tracks of 48 sectors of 256 bytes.
constexpr int IMG_SECTORS = DSK_SECTORS;
constexpr int IMG_SECTOR_BYTES = DSK_SECTOR_BYTES;
constexpr int IMG_TRACKS = DSK_CYLINDERS * DSK_HEADS;
constexpr int IMG_TRACK_SECTORS = DSK_SECTORS_PER_TRACK;
constexpr long IMG_BYTES = static_cast<long>(DSK_IMAGE_BYTES);

extern unsigned short wr_bffr[256]; // data for one ATA sector write
extern unsigned short rd_bffr[256]; // data of the last ATA sector read
extern unsigned char DiskImage[IMG_SECTORS][IMG_SECTOR_BYTES];
extern unsigned char res; // status of the last wait in ata_steq
extern unsigned char err; // error register read after an error status

// PPI access.
void set_ppi(int select, int value);
int get_ppi(int select);
bool open_port();  // false after "ioperm" was reported
bool close_port(); // false after "ioperm" was reported

// ATA access.
void ata_rst();
void ata_nbsy();
void ata_steq(int mask);
int ata_err();
void ata_reg(int reg, int value);
void write_sector(int track, int sector);
void read_sector(int track, int sector);

// The drive set-up: reset, identification, Lilith geometry, identification
// again. The port must be open. The sleep command is left to the caller.
void drive_setup();
void drive_sleep();

// Images. Each prints "Imagefile %s not found" and returns false when the
// file cannot be opened or created; an image that cannot be read (a
// directory, a read error) is refused as well.
bool load_lilith_image(const char *path); // into DiskImage, zero-padded
void write_image_tracks(int tracks);      // DiskImage's first tracks to the drive
bool recover_image_tracks(std::FILE *f, int tracks); // false on a write error
bool write_lilith_image(const char *path);
bool recover_lilith_image(const char *path);

// Diagnosis.
void id_sect(unsigned short *words);
void dump_sector(unsigned short *words, int n);
void pchr(int c);

unsigned short bswp(unsigned short w);
void wrd(unsigned short w);
void clr_sector(unsigned short *buf);

// The command line; returns the exit status.
int portwright_main(int argc, char **argv);

} // namespace pw
