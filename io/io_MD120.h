// io_MD120.h: the MD120 cartridge disk controller (I/O group 1) and the disk
// image file. The whole 10 MB cartridge lives in memory; it is loaded from its
// file at the first disk command and written back, when asked, at close.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/cartridge.h"
#include "host/lock.h"
#include "shell/state_table.h"

// Controller commands (register 1 writes, and bits 6-7 of a register 4 write).
enum DskCommand {
  DSK_CMD_CLEAR_INVALID = 4,
  DSK_CMD_RESET_POINTERS = 5,
  DSK_CMD_RESET_FAULT = 6,
  DSK_CMD_OPEN = 7,
  DSK_CMD_WRITE = 0x40,
  DSK_CMD_READ = 0x80,
};

extern unsigned char dsk_image[DSK_IMAGE_BYTES]; // the cartridge, in file order
extern bool SimDskRead;                          // dsk_image holds a loaded image
// The sector buffer; each word kept most significant byte first, as in the file.
extern uint16_t sector_buffer[DSK_SECTOR_WORDS];
extern uint16_t rd_ptr;   // next word a data read takes
extern uint16_t wr_ptr;   // next word a data write fills (0-127)
extern uint16_t track_hi; // bit 0: cylinder bit 8; bit 1: head
extern uint16_t track_lo; // cylinder bits 0-7
extern uint16_t sector;   // sector number (bits 0-5 used)
extern bool SimDskOn;     // the cartridge drive is on line
extern bool dsk_written;  // a sector was written since the image was loaded or written back
// A close without write-back dropped an image with written sectors (reported at
// the program's end by close_dsk_at_exit).
extern bool dsk_changes_dropped;

// Sectors written since the image was loaded, one bit each (sector k is bit
// k % 8 of byte k / 8): a saved state holds these sectors, not the whole image.
extern unsigned char dsk_sector_written[(DSK_SECTORS + 7) / 8];
// FNV-1a sum (with the length) of the image file as it was loaded (valid
// while SimDskRead): how a later look tells whether the file has changed.
extern uint64_t dsk_loaded_sum;
// The controller's rows of the state table ("MD120").
extern const StateDevice md120_state;
// The same sum of the image file at path as a load would read it (0 when it
// cannot be read).
uint64_t dsk_file_sum(const char *path);
// The same sum of data, n bytes as a file held them.
uint64_t dsk_data_sum(const unsigned char *data, size_t n);

// An image file read under its lock, not yet the loaded image: a load from
// the disk command and a restored state's cartridge both go this way.
struct DskLoad {
  std::string path;
  std::string data;       // the file's first DSK_IMAGE_BYTES bytes
  uint64_t sum = 0;       // their dsk_data_sum
  HostLock lock;          // taken for this load (none for the loaded image's own file)
  bool same_file = false; // path names the loaded image's file: its lock stays
  bool not_owned = false; // another process holds the file: write-back off
  long holder = 0;        // that process (0 when unknown)
  bool recovery_failed = false; // refused: an interrupted rewrite cannot be finished (said already)
};
// Reads the image at path: a regular file only, locked before it is read (held
// by another process: loaded with write-back off), an interrupted rewrite
// finished first. False with why set (nothing held then).
bool dsk_read_image(const char *path, DskLoad &load, std::string &why);
// Makes load the loaded image, with no sector written, and its lock the image's
// lock; the image loaded before is dropped as it is.
void dsk_install_image(DskLoad &load);
// Gives up a load that is not installed (its lock).
void dsk_abandon_image(DskLoad &load);
// Drops the loaded image unwritten, with its lock (a restored state that had
// none loaded: the next disk command loads one).
void dsk_unload_image();

// Register read and write for I/O group 1 (reg 0-7, value a 16-bit bus word).
int dsk_io_rd(int reg);
void dsk_io_wr(int reg, int value);
// Executes a controller command.
void do_dsk_cmd(int cmd);
// Power-on state: registers, buffer and disk request clear, the drive on line,
// no image loaded (one still loaded is dropped unwritten).
void dsk_power_on();

// Loads SimDir/SimDskImg into dsk_image unless an image is loaded, and locks
// the file while it stays loaded. When another process holds the image it is
// loaded with write-back off (the message box and standard error say so).
void open_dsk_image();
// Ends the use of the loaded image, writing it back when write-back is on and a
// sector was written since the load (an unchanged image is never rewritten).
// The image goes back to the file it was loaded from, whatever the settings
// name now. An image loaded while another process held it is written back
// only when that one has let it go and left the file as it was; otherwise
// its written sectors are saved beside it ("NAME.rescued.EXT").
// When that write fails the image stays loaded (DSK_KEPT_MSG tells the user)
// and false is returned; true when nothing was lost. The shutdown entry.
bool close_dsk_image();
constexpr const char *DSK_KEPT_MSG = "Disk image kept in memory: written at the next close.";
// The last close, at the program's end and after a fatal error; the window is
// gone, so everything goes to standard error. With write-back on, an image still
// loaded is written back; if that fails, the reason is given and, when sectors
// were written since loading, the image is saved as a new file beside the
// original ("NAME.rescued.EXT", "NAME.rescued-2.EXT", ...) or, failing that, in
// the current directory, and the file is named. With write-back off, a line says
// that written sectors were dropped and how to keep them. Returns false when
// the image's changes did not reach its own file (the exit status is then not
// 0); the image then stays loaded. The shutdown list's entry for the cartridge.
bool close_dsk_at_exit();
// The file the loaded image came from ("" while none is loaded).
const char *dsk_image_path();
// The number of sectors written since the load that a close would drop: write-
// back is off (0 with write-back on or no image loaded).
int dsk_unsaved_sectors();
// Keeps those sectors after all: to_image writes the whole image to the file
// it came from (as a write-back does; refused while another process holds
// it), else saves it as a new file beside that one ("NAME.rescued.EXT").
// line says what was done or why not. True when they are kept; the image
// stays loaded, with nothing left unsaved.
bool dsk_keep_unsaved(bool to_image, std::string &line);

// Puts the drive on line or off line; off line also ends the use of the loaded
// image (written back when write-back is on). The window's online switch shows
// the new state.
void DiskOn(bool on);
