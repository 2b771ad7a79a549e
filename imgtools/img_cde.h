// img_cde.h: the Medos disk image tools. They read and write the Medos file
// system of an MD120 cartridge image directly: the disk geometry and the sector
// interleave, the file and name directories, building an image from a directory
// of host files (make_image) and writing an image's files back out (split_image).
// Every log line goes through logger(); the ordinary files also go to the logs
// "make_img.log" and "split_img.log" in the current directory.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "shell/cartridge.h"
#include "shell/name_text.h"

// ---- Geometry --------------------------------------------------------------
// The tools' names for the cartridge's shape (shell/cartridge.h).
constexpr int SECTOR_BYTES = DSK_SECTOR_BYTES; // 128 words, most significant byte first
constexpr int TRACK_SECTORS = DSK_SECTORS_PER_TRACK;
constexpr int CYL_SECTORS = DSK_HEADS * DSK_SECTORS_PER_TRACK; // 96
constexpr int DISK_CYLINDERS = DSK_CYLINDERS;
constexpr int DISK_SECTORS = DSK_SECTORS; // 0x9300
constexpr int DISK_BYTES = static_cast<int>(DSK_IMAGE_BYTES);
constexpr int PAGE_BYTES = 8 * SECTOR_BYTES; // 2048: 8 consecutive logical sectors
constexpr int DISK_PAGES = DISK_SECTORS / 8; // 4704

// ---- File system -----------------------------------------------------------
constexpr int FILE_COUNT = 768;        // descriptors and name entries
constexpr int FIRST_ORDINARY_FILE = 9; // 0 to 8 are the system files
constexpr int PAGE_REFS = 96;          // page table entries per descriptor
constexpr int MAX_FILE_BYTES = PAGE_REFS * PAGE_BYTES; // 196,608
constexpr int PAGE_REF_FACTOR = 13;    // a page reference is page x 13
constexpr int NIL_PAGE_REF = DISK_PAGES * PAGE_REF_FACTOR; // 0xEEE0
constexpr int FDIR_PAGE = 2256, FDIR_BACK_PAGE = 4596;
constexpr int NDIR_PAGE = 2352, NDIR_BACK_PAGE = 4692;
constexpr int FDIR_BYTES = FILE_COUNT * 256; // 196,608
constexpr int NDIR_BYTES = FILE_COUNT * 32;  // 24,576
constexpr int NAME_LEN = 24;
constexpr int EXT_SLOTS = 50;
constexpr int EXT_LEN = 20;            // 19 characters and the terminator
constexpr int PRDAT_LEN = 24;          // room for any prdat text

// One file descriptor, 256 bytes as on the disk (words most significant byte first).
// Word 4/5 length, 8 protection, 9-12 dates and times, 32-127 page table.
struct FileDesc {
  unsigned char b[256];
};
// One name entry, 32 bytes: 24 name characters, kind, file number, protection, 0.
struct NameEntry {
  unsigned char b[32];
};

// The two whole-disk buffers: logical order (Medos pages) and linear order
// (the image file as the controller addresses it).
extern unsigned char DiskImage[DISK_BYTES];
extern unsigned char DiskImageInterleaved[DISK_BYTES];

extern FileDesc fdir[FILE_COUNT];     // FS.FileDirectory
extern NameEntry ndir[FILE_COUNT];    // FS.NameDirectory
extern unsigned char PageMap[DISK_PAGES]; // '.' free, 'x' used
extern unsigned short nfp_cursor;     // where the next free-page search starts
extern char extension[EXT_SLOTS][EXT_LEN]; // text-file suffixes from "ascii.def"
extern int ext;                       // slots of extension in use
extern unsigned char PageBuf[PAGE_BYTES]; // one page of a host file

// The host's reason for a failed file operation, as a log line of its own
// ("@f@b  " and strerror's text) after the line naming the file; none for 0.
void log_reason(int err);

// ---- Words in disk byte order -------------------------------------------------
unsigned get_word(const unsigned char *p, int w);       // word w of a big-endian block
void put_word(unsigned char *p, int w, unsigned value); // value mod 65,536

// ---- Geometry, interleave, formatting, image files ----------------------------
// Linear sector number at which logical sector j (0 to 37,631) is stored.
int sect_xlate(int j);
void add_interleave();    // DiskImage -> DiskImageInterleaved
void remove_interleave(); // DiskImageInterleaved -> DiskImage
void format_image();      // the formatting pattern over all of DiskImage
// Reads an image file (linear order) into buffer (DISK_BYTES); the part beyond a
// short file is zeroed. False when the file cannot be opened or is not a
// regular file (a FIFO or a device would block the tools or never end).
bool read_image(const char *path, unsigned char *buffer);
// Writes DiskImageInterleaved to path through a temporary file beside it,
// under the image's lock (locked: the caller holds it, from image_in_use).
// False (and a log line, no success line) when it cannot be written.
bool write_image(const char *path, bool locked = false);
struct HostLock;
// Locks the image at path (exclusive when writing). True, with a log line
// naming the holder, when another process holds it; else lock may hold it.
bool image_in_use(const char *path, bool writing, HostLock &lock);

// ---- File system structures -----------------------------------------------------
void clear_page_map();
// First free page at or after the cursor; DISK_PAGES when none is left.
unsigned short find_nfp();
void dir_entry(int fno, int page, int size, const std::time_t *created, const std::time_t *modified,
               bool fixed, bool empty);
// False when a checked host file is missing: the entry then keeps what it held.
bool name_entry(int fno, const char *name, const char *dir, bool check, bool protect, bool empty);
bool file_exists(int n);
int filesize(const FileDesc &d);
// Date word and time word of a local time, each in disk byte order (the value's
// bytes in memory are most significant first), ready to be stored.
unsigned short days(const std::tm &t);
unsigned short minutes(const std::tm &t);
// " 5.03.12 14:07" from a date word and a time word in disk byte order;
// buf holds at least PRDAT_LEN bytes.
void prdat(char *buf, unsigned short date, unsigned short time);
void ReadAsciiDef();
bool FileNameLookup(const char *name);
unsigned char byt(unsigned char c, bool convert, bool to_host);
// Every space among the first 24 characters of name becomes a NUL.
void killspace(char *name);
// shown_name and has_control_char: shell/name_text.h.

// ---- Image generation ---------------------------------------------------------------
// Builds a whole image from the host files in src_dir and writes it to image_path.
// Returns false when src_dir cannot be listed or the image cannot be written.
// The menu's generation: "ascii.def" is read whether or not fixlf is set.
bool make_image(const char *src_dir, const char *image_path, bool fixlf);
// The same for vandrel-img: "ascii.def" is read only when fixlf is set.
bool make_image_file(const char *src_dir, const char *image_path, bool fixlf);
// Host files that the last generation left out of the image ("not added" in
// the log): required boot and dump files that were missing, files that could
// not be read, were too large, no longer fitted, or came after the 759th.
extern int make_not_added;
// Loads a boot or dump file into its fixed area; false when it cannot be read.
bool dcpy(const char *name, const char *dir, int page, int pages);
void add_unix_file(int fno, const char *name, const char *dir, bool fixlf);

// ---- Image split ---------------------------------------------------------------------
// The menu's split: the image SimDir/SimDskImg into target_dir.
bool split_image(const char *target_dir, bool fixlf);
// The same for a named image file, for vandrel-img ("ascii.def" is read only
// when fixlf is set). Returns false when the image cannot be read, is not a
// whole Medos image, or a host file cannot be created or written.
bool split_image_file(const char *image_path, const char *target_dir, bool fixlf);
// The split's listing of an image, without writing any file. fixlf only decides
// the TP column. False when the image cannot be read, is not a whole Medos
// image (then only that is said when it has no file directory) or holds a name
// the split would refuse.
bool list_image_file(const char *image_path, bool fixlf);
