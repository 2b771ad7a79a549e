// io_floppy.h: the virtual floppy, a file server on the Lilith's V24 serial line.
// Programs on the Lilith (applecopy and its kind) list, read and write the files
// of one host directory, SimFloppy, through a small byte protocol: one-letter
// commands, a file name, 512-byte blocks with an 8-bit checksum, a directory
// listing and a status letter. Bytes move one per V24 data register access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/state_table.h"

extern unsigned char V24_rxr; // the transmit queue holds a byte for the Lilith

// The Lilith sent byte b (V24 data register write).
void UCSD_RCV(unsigned char b);
// The next byte queued for the Lilith (V24 data register read).
unsigned char UCSD_XMIT();

// The server's own state and steps. They carry the protocol's short names, so
// they live in a namespace of their own.
namespace floppy {

// Control bytes of the protocol.
constexpr unsigned char DC1 = 0x11;
constexpr unsigned char NAK = 0x15;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char ETB = 0x17;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char RS = 0x1E;
constexpr unsigned char US = 0x1F;
constexpr unsigned char CR = 0x0D;

constexpr int BLOCK_BYTES = 512;     // data bytes of a block on the line
constexpr int FILENAME_LEN = 40;     // filename buffer, terminator included
constexpr int FN_MAX_CHARS = 39;     // longest name accepted
constexpr int FILE_PATH_LEN = 600;   // floppy directory (511), '/', name (39), terminator
constexpr int VOLUME_LEN = 8;        // longest volume name in a listing
constexpr int LIST_NAME_LEN = 15;    // characters of each file name in a listing
// The transmit queue, a ring. It holds a directory listing of some 65,000 files
// whole; a reply that still does not fit is cut short with a message-box line.
constexpr uint32_t TX_BFFR_SIZE = 1u << 20;

extern unsigned char state;  // 'W' waiting for DC1/NAK, 'C' command, 'F' file name, 'B' block
extern unsigned char status; // result letter of the last operation, sent by 'S'
extern unsigned char tx_bffr[TX_BFFR_SIZE]; // transmit queue to the Lilith
extern uint32_t wptr;        // next queue position to fill
extern uint32_t rptr;        // next queue position to send; empty when wptr == rptr
extern uint32_t tx_lost;     // bytes that found the queue full since the last report
extern char filename[FILENAME_LEN]; // name of the current file, zero-terminated
extern uint16_t fni;                // length of filename
extern bool fn_overlong;            // the name received had more than 39 characters
extern std::FILE *file;             // the open host file (null when its open failed)
extern unsigned char fileopen;      // a file is in use (opened, or its open failed)
extern unsigned char textmode;      // the open file is being written as text
extern unsigned char FirstBlock;    // the next accepted binary block is the file's first
extern unsigned char fbuf[BLOCK_BYTES]; // the block buffer
extern uint16_t block_ptr;          // where the next file byte goes in fbuf when reading
extern uint16_t rcv_cnt;            // bytes of the incoming block received so far
extern unsigned char crc;           // running sum of the incoming block
extern unsigned filesize;           // binary write: size announced in the first block (modulo 65,536)
extern unsigned ptr;                // binary write: file bytes received so far
// Binary write: the received bytes after the announced size (modulo 65,536)
// that are not yet known to belong to the file; dropped as padding at the close.
constexpr uint32_t HELD_BYTES = 1u << 16;
extern unsigned char held_bffr[HELD_BYTES];
extern uint32_t held_len;
extern bool file_end;               // a read found no further byte in the file
extern bool file_writing;           // file is a temporary file that replaces file_path at close
extern bool write_failed;           // a write to the file failed; the original is kept
extern char file_path[FILE_PATH_LEN];            // host path of the current file
extern std::string file_tmp;        // the temporary file being written

// The server's and its V24 line's rows of the state table.
extern const StateDevice floppy_state;

// Queues one byte for the Lilith.
void UCSD_INSBUF(unsigned char b);
// Executes a byte received in state 'C'.
void command(unsigned char b);
// Takes a byte received in state 'B'.
void GetBlock(unsigned char b);
// Opens filename inside dir for reading or writing. A refused name or a failed
// open leaves a file that reads as ended at once and discards what is written.
// Returns true when a host file was opened.
bool OpenFile(const char *dir, bool read);
// A restored transfer's file, found again by the name the Lilith gave
// (name_row: the filename row's FILENAME_LEN bytes, name_len: fni), under the
// same checks as the server's own opens: a plain name inside this run's floppy
// directory (SimFloppy), a regular file to read, a temporary file beside the
// name (not through a link) to write. Null with why set when refused; path is
// the file's path, tmp the temporary file's.
std::FILE *floppy_reopen(const char *name_row, uint16_t name_len, bool overlong, bool read, std::string &path,
                         std::string &tmp, std::string &why);
// Fills fbuf from block_ptr on with the open file's next bytes.
void ReadBlock();
// Queues fbuf and its checksum, then clears it.
void PutBlock();
// Writes an accepted block to the open file, binary or text.
void WriteBlock();
void WriteBlockText();
// Queues the volume name and the regular files of dir.
void SendDirectory(const char *dir);
void clear_fbuf();
// Ends the use of the current file; a file being written replaces its original
// now. With quiet set nothing goes to the message box (for the program's end).
// False when a received file could not replace its original.
bool CloseFile(bool quiet = false);
// The shutdown entry: a file still being received keeps what reached it.
bool close_at_exit();
// Puts the server back into its start state, ending the use of any open file.
void reset_floppy();

} // namespace floppy
