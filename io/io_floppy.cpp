// io_floppy.cpp: the virtual floppy server behind the Lilith's V24 data register.
// Every byte the Lilith writes arrives in UCSD_RCV; every byte it reads comes
// from the transmit queue through UCSD_XMIT. The server keeps its state for the
// whole run; neither a reset of the Lilith nor a new floppy directory resets it.
#include "io/io_floppy.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/fs.h"
#include "shell/history_hooks.h"
#include "host/open.h"
#include "shell/name_text.h"
#include "host/replace_file.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

unsigned char V24_rxr = 0;

namespace floppy {

static_assert((TX_BFFR_SIZE & (TX_BFFR_SIZE - 1)) == 0, "queue size must be a power of two");
constexpr uint32_t TX_MASK = TX_BFFR_SIZE - 1;

unsigned char state = 'W';
unsigned char status = '0';
unsigned char tx_bffr[TX_BFFR_SIZE];
uint32_t wptr = 0;
uint32_t rptr = 0;
uint32_t tx_lost = 0;
char filename[FILENAME_LEN];
uint16_t fni = 0;
bool fn_overlong = false;
std::FILE *file = nullptr;
unsigned char fileopen = 0;
unsigned char textmode = 0;
unsigned char FirstBlock = 0;
unsigned char fbuf[BLOCK_BYTES];
uint16_t block_ptr = 0;
uint16_t rcv_cnt = 0;
unsigned char crc = 0;
unsigned filesize = 0;
unsigned ptr = 0;
unsigned char held_bffr[HELD_BYTES];
uint32_t held_len = 0;
bool file_end = false;
bool file_writing = false;
bool write_failed = false;
char file_path[FILE_PATH_LEN];
std::string file_tmp;

// The server's rows of the state table ("floppy"). The open host file is not
// a row: a saved state names it (shell/machine_state.cpp).
static const StateRow floppy_rows[] = {
    STATE_ROW(V24_rxr, STATE_SAVE | STATE_SHOW, "a byte waits for the Lilith"),
    STATE_ROW(state, STATE_SAVE | STATE_SHOW, "W waiting, C command, F file name, B block"),
    STATE_ROW(status, STATE_SAVE | STATE_SHOW, "result letter of the last operation"),
    STATE_ROW(tx_bffr, 0, "transmit queue (a state keeps the bytes waiting in it)"),
    STATE_RANGE(wptr, STATE_SAVE | STATE_SHOW, 0, TX_BFFR_SIZE - 1, "next queue position to fill"),
    STATE_RANGE(rptr, STATE_SAVE | STATE_SHOW, 0, TX_BFFR_SIZE - 1, "next queue position to send"),
    STATE_ROW(tx_lost, STATE_SAVE | STATE_SHOW, "bytes lost to a full queue"),
    STATE_ROW(filename, STATE_SAVE, "name of the current file"),
    STATE_RANGE(fni, STATE_SAVE | STATE_SHOW, 0, FN_MAX_CHARS, "length of filename"),
    STATE_ROW(fn_overlong, STATE_SAVE | STATE_SHOW, "the name was too long"),
    STATE_ROW(fileopen, STATE_SAVE | STATE_SHOW, "a file is in use"),
    STATE_ROW(textmode, STATE_SAVE | STATE_SHOW, "the file is written as text"),
    STATE_ROW(FirstBlock, STATE_SAVE | STATE_SHOW, "the next block is the file's first"),
    STATE_ROW(fbuf, STATE_SAVE, "block buffer"),
    STATE_RANGE(block_ptr, STATE_SAVE | STATE_SHOW, 0, BLOCK_BYTES, "next byte of fbuf when reading"),
    STATE_RANGE(rcv_cnt, STATE_SAVE | STATE_SHOW, 0, BLOCK_BYTES, "bytes of the incoming block"),
    STATE_ROW(crc, STATE_SAVE | STATE_SHOW, "running sum of the incoming block"),
    STATE_ROW(filesize, STATE_SAVE | STATE_SHOW, "size announced in the first block"),
    STATE_ROW(ptr, STATE_SAVE | STATE_SHOW, "file bytes received"),
    STATE_ROW(held_bffr, STATE_SAVE, "bytes after the announced size"),
    STATE_RANGE(held_len, STATE_SAVE | STATE_SHOW, 0, HELD_BYTES - 1, "bytes in held_bffr"),
    STATE_ROW(file_end, STATE_SAVE | STATE_SHOW, "a read found the file's end"),
    STATE_ROW(file_writing, STATE_SAVE | STATE_SHOW, "the file is being received"),
    STATE_ROW(write_failed, STATE_SAVE | STATE_SHOW, "a write to the file failed"),
    // Not saved: a host path never comes from a state file. A restore joins
    // filename to this run's floppy directory (floppy_reopen).
    STATE_ROW(file_path, 0, "host path of the current file"),
};
const StateDevice floppy_state = STATE_DEVICE("floppy", floppy_rows);

// Composes one message-box line in Msgbuf and shows it (a long path is cut).
#if defined(__GNUC__)
static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
static void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(Msgbuf, sizeof Msgbuf, fmt, ap);
  va_end(ap);
  TextBoxMsg(Msgbuf);
}

// The current file's path as it may be shown: the Lilith chose the name, and
// an escape sequence in it must not reach the user's terminal.
static std::string shown_path() { return shown_name(file_path); }

static uint32_t queued() { return (wptr - rptr) & TX_MASK; }

void UCSD_INSBUF(unsigned char b) {
  wptr &= TX_MASK;
  uint32_t next = (wptr + 1) & TX_MASK;
  if (next == (rptr & TX_MASK)) {
    // The Lilith has not read what waits; keep it and count what cannot join it.
    ++tx_lost;
    return;
  }
  tx_bffr[wptr] = b;
  wptr = next;
  V24_rxr = 1;
}

void clear_fbuf() { std::memset(fbuf, 0, sizeof fbuf); }

void PutBlock() {
  unsigned char sum = 0;
  for (int i = 0; i < BLOCK_BYTES; ++i) {
    UCSD_INSBUF(fbuf[i]);
    sum = static_cast<unsigned char>(sum + fbuf[i]);
  }
  UCSD_INSBUF(sum);
  clear_fbuf();
}

// Why a name (n characters in buf, which holds FILENAME_LEN bytes) may not be
// opened inside the floppy directory, or null.
static const char *refusal_of(const char *buf, unsigned n, bool overlong) {
  if (overlong) return "longer than 39 characters";
  if (n > FN_MAX_CHARS) return "longer than 39 characters";
  if (n == 0) return "empty";
  const void *end = std::memchr(buf, 0, FILENAME_LEN);
  if (!end || static_cast<const char *>(end) - buf != static_cast<long>(n)) return "contains a zero byte";
  if (std::strcmp(buf, ".") == 0 || std::strcmp(buf, "..") == 0) return "not a file";
  if (std::strchr(buf, '/') || std::strchr(buf, '\\')) return "contains a path separator";
  return nullptr;
}

static const char *name_refusal() { return refusal_of(filename, fni, fn_overlong); }

// The file of the floppy directory named path, opened for reading: only a
// regular file, as a directory or a FIFO gives the Lilith no blocks.
static std::FILE *open_for_reading(const char *path) {
  HostFileStatus st = file_status(path);
  return st.exists && st.is_regular ? host_fopen(path, "rb") : nullptr;
}

// The temporary file that replaces path at the close: a name the Lilith gave
// stays inside the floppy directory, so a symbolic link there is not followed
// to a file elsewhere.
static std::FILE *open_for_writing(const char *path, std::string &tmp) {
  return replace_open(path, tmp, REPLACE_NOFOLLOW);
}

std::FILE *floppy_reopen(const char *name_row, uint16_t name_len, bool overlong, bool read, std::string &path,
                         std::string &tmp, std::string &why) {
  if (const char *refused = refusal_of(name_row, name_len, overlong)) {
    why = std::string("its file name is refused: ") + refused;
    return nullptr;
  }
  path = path_join(SimFloppy, name_row);
  if (path.size() >= static_cast<size_t>(FILE_PATH_LEN)) {
    why = "the floppy directory's path is too long";
    return nullptr;
  }
  errno = 0;
  std::FILE *f = read ? open_for_reading(path.c_str()) : open_for_writing(path.c_str(), tmp);
  if (!f) {
    const HostFileStatus st = file_status(path.c_str());
    why = errno == ELOOP                  ? "it is a symbolic link: not followed"
          : read && st.exists && !st.is_regular ? "not a regular file"
          : errno                               ? std::strerror(errno)
                                                : "it cannot be opened";
  }
  return f;
}

// At the program's end a file still being written replaces its original, as the
// Lilith's data would have reached the file by then.
bool close_at_exit() { return fileopen ? CloseFile(true) : true; }

bool CloseFile(bool quiet) {
  bool kept = true;
  if (file) {
    // What waits after the last multiple of 65,536 is padding; a file of 64 KiB
    // or more is said to have arrived whole.
    if (file_writing && !textmode && !write_failed && ptr - held_len != filesize && !quiet)
      say("Received %u bytes (the size field holds %u)", ptr - held_len, filesize);
    held_len = 0;
    if (file_writing) {
      if (write_failed) {
        replace_abandon(file, file_tmp);
        kept = false;
      } else if (replace_commit(file, file_tmp, file_path, REPLACE_NOFOLLOW)) {
        if (history_host_file) history_host_file(file_path);
      } else {
        kept = false;
        if (quiet) {
          std::printf("-- Vandrel : Cannot write floppy file %s --\n", shown_path().c_str());
        } else {
          say("cannot write %s, the file is left as it was", shown_path().c_str());
        }
      }
    } else {
      std::fclose(file);
    }
  }
  file = nullptr;
  file_tmp.clear();
  file_writing = false;
  write_failed = false;
  file_end = false;
  fileopen = 0;
  return kept;
}

bool OpenFile(const char *dir, bool read) {
  filesize = ptr = held_len = 0;
  file = nullptr;
  file_tmp.clear();
  file_writing = false;
  write_failed = false;
  // A name that is not opened reads as a file that has ended and swallows
  // what is written to it, so the Lilith's program sees a clean failure.
  file_end = true;
  fileopen = 1;
  status = '0';
  if (read) {
    clear_fbuf();
    block_ptr = 0;
  }

  if (const char *why = name_refusal()) {
    say("refused file name \"%s\": %s", shown_name(filename).c_str(), why);
    return false;
  }

  std::string path = path_join(dir ? dir : "", filename);
  std::snprintf(file_path, sizeof file_path, "%s", path.c_str());
  say("opening %s", shown_path().c_str());

  if (read) {
    HostFileStatus st = file_status(file_path);
    file = open_for_reading(file_path);
    if (!file) {
      say("cannot open %s for reading", shown_path().c_str());
      return false;
    }
    fbuf[0] = static_cast<unsigned char>(st.size & 0xFF);
    fbuf[1] = static_cast<unsigned char>((st.size >> 8) & 0xFF);
    fbuf[2] = 0;
    fbuf[3] = 0;
    block_ptr = 4;
    file_end = false;
    say("Filesize: %llu bytes", static_cast<unsigned long long>(st.size));
    return true;
  }

  // The new contents go to a file beside the old one, which they replace when
  // the file is closed; a transfer that fails leaves the old file whole.
  file = open_for_writing(file_path, file_tmp);
  if (!file) {
    if (errno == ELOOP) say("%s is a symbolic link: not followed", shown_path().c_str());
    say("cannot open %s for writing", shown_path().c_str());
    return false;
  }
  file_writing = true;
  file_end = false;
  return true;
}

void ReadBlock() {
  if (block_ptr >= BLOCK_BYTES) block_ptr = 0;
  size_t want = static_cast<size_t>(BLOCK_BYTES - block_ptr);
  // A file being written gives no bytes back: it reads as ended.
  size_t got = file && !file_writing ? std::fread(fbuf + block_ptr, 1, want, file) : 0;
  // A block filled exactly has not yet met the end; the next read will.
  if (got < want) file_end = true;
}

// Writes n bytes to the file; false when they did not reach it.
static bool put_bytes(const unsigned char *data, size_t n) {
  if (!file || write_failed) return false;
  // A file opened for reading takes no writes, whatever its stream would do.
  if (!file_writing || (n && std::fwrite(data, 1, n, file) != n)) {
    write_failed = true;
    say("cannot write %s, the file is left as it was", shown_path().c_str());
    return false;
  }
  return true;
}

// Takes n received bytes of a binary file. The size field holds the size modulo
// 65,536 and the last block pads by less than 512 bytes, so the file's size is
// the largest count not above the bytes received that equals the announced size
// modulo 65,536. Bytes below the announced size belong to the file at once; the
// ones after it wait in held_bffr until the count passes the next multiple of
// 65,536 above it, and what still waits at the close is the last block's padding.
static bool take_binary_bytes(const unsigned char *data, unsigned n) {
  if (n > UINT_MAX - ptr) {
    // The one limit left: the count of bytes received.
    if (file && !write_failed) {
      write_failed = true;
      say("%s is larger than %u bytes, the file is left as it was", shown_path().c_str(), UINT_MAX);
    }
    return false;
  }
  unsigned direct = ptr < filesize ? filesize - ptr : 0;
  if (direct > n) direct = n;
  if (!put_bytes(data, direct)) return false;
  ptr += direct;
  for (unsigned i = direct; i < n; ++i) {
    held_bffr[held_len++] = data[i];
    ++ptr;
    if (held_len == HELD_BYTES) {
      held_len = 0;
      if (!put_bytes(held_bffr, HELD_BYTES)) return false;
    }
  }
  return true;
}

void WriteBlock() {
  int start = 0;
  if (FirstBlock) {
    filesize = fbuf[0] + 256u * fbuf[1];
    say("Received filesize : %u byte", filesize);
    ptr = 0;
    held_len = 0;
    start = 4;
  }
  FirstBlock = 0;
  bool ok = take_binary_bytes(fbuf + start, static_cast<unsigned>(BLOCK_BYTES - start));
  // 'Y' tells the Lilith the block reached the file, so only then.
  if (ok) status = 'Y';
}

void WriteBlockText() {
  FirstBlock = 0;
  size_t n = 0;
  while (n < static_cast<size_t>(BLOCK_BYTES) && fbuf[n] != 0x03 && fbuf[n] != 0x7F) ++n;
  if (put_bytes(fbuf, n)) status = 'Y';
}

static const char *base_name(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
}

void SendDirectory(const char *dir) {
  if (!dir) dir = "";
  // Volume name: the last path element with its '/', at most its last 8
  // characters. A directory chooser leaves a '/' at the end, which is not a name.
  size_t len = std::strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  size_t start = 0;
  for (size_t i = 0; i < len; ++i)
    if (dir[i] == '/') start = i;
  size_t vlen = len - start;
  if (vlen > static_cast<size_t>(VOLUME_LEN)) {
    start += vlen - VOLUME_LEN;
    vlen = VOLUME_LEN;
  }

  std::vector<std::string> names;
  if (!list_directory(dir, names)) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "Cannot open %s\n", dir);
    sim_error(ERR_FLOPPY_LIST, Msgbuf, 0, false);
    names.clear();
  }

  for (size_t i = 0; i < vlen; ++i) UCSD_INSBUF(static_cast<unsigned char>(dir[start + i]));
  UCSD_INSBUF(RS);

  const char *own_tmp = file_writing ? base_name(file_tmp) : nullptr;
  unsigned files = 0, sent = 0;
  for (const std::string &name : names) {
    if (own_tmp && name == own_tmp) continue; // the file being written, not yet there
    if (!file_status(path_join(dir, name).c_str()).is_regular) continue;
    ++files;
    size_t n = name.size() < static_cast<size_t>(LIST_NAME_LEN) ? name.size() : LIST_NAME_LEN;
    // Once a name does not fit, the rest stay out too; room is kept for the
    // closing US, so a listing that is cut short still ends.
    if (sent + 1 != files || TX_MASK - queued() < n + 2) continue;
    for (size_t i = 0; i < n; ++i) UCSD_INSBUF(static_cast<unsigned char>(name[i]));
    UCSD_INSBUF(RS);
    ++sent;
  }
  UCSD_INSBUF(US);
  if (sent < files) say("directory listing cut short: %u of %u files sent", sent, files);
}

void command(unsigned char b) {
  switch (b) {
  case DC1:
    UCSD_INSBUF(DC1);
    break;
  case ESC:
    SendDirectory(SimFloppy);
    status = '0';
    break;
  case 'F':
    fni = 0;
    filename[0] = 0;
    fn_overlong = false;
    state = 'F';
    UCSD_INSBUF('F');
    CloseFile();
    clear_fbuf();
    break;
  case 'W':
  case 'A':
    if (!fileopen) {
      textmode = b == 'A';
      OpenFile(SimFloppy, false);
      FirstBlock = 1;
    }
    rcv_cnt = 0;
    crc = 0;
    state = 'B';
    UCSD_INSBUF('W');
    break;
  case 'R':
    if (!fileopen) {
      textmode = 0;
      OpenFile(SimFloppy, true);
    }
    if (file_end) {
      status = 'E';
      UCSD_INSBUF(ETB);
    } else {
      ReadBlock();
      status = 'X';
    }
    block_ptr = 0;
    UCSD_INSBUF('R');
    PutBlock();
    break;
  case 'P':
    UCSD_INSBUF('P');
    PutBlock();
    break;
  case 'S':
    UCSD_INSBUF(status);
    status = '0';
    break;
  case 'C':
  case 'D':
    CloseFile();
    UCSD_INSBUF(b);
    break;
  case 'E':
    state = 'W';
    break;
  default:
    UCSD_INSBUF(b);
    break;
  }
}

void GetBlock(unsigned char b) {
  if (rcv_cnt < BLOCK_BYTES) {
    fbuf[rcv_cnt++] = b;
    crc = static_cast<unsigned char>(crc + b);
    return;
  }
  // The 513th byte is the checksum.
  state = 'C';
  rcv_cnt = 0;
  if (b == crc) {
    if (textmode)
      WriteBlockText();
    else
      WriteBlock();
    UCSD_INSBUF(ACK);
  } else {
    // Nothing is written and FirstBlock stays, so the Lilith can send the block again.
    status = 'C';
    sim_error(ERR_SERIAL_CRC, "Serial IO CRC Error", b, false);
    UCSD_INSBUF(NAK);
  }
  crc = 0;
}

void reset_floppy() {
  if (fileopen || file) CloseFile(true);
  state = 'W';
  status = '0';
  wptr = rptr = 0;
  tx_lost = 0;
  V24_rxr = 0;
  filename[0] = 0;
  fni = 0;
  fn_overlong = false;
  textmode = 0;
  FirstBlock = 0;
  clear_fbuf();
  block_ptr = 0;
  rcv_cnt = 0;
  crc = 0;
  filesize = 0;
  ptr = 0;
  held_len = 0;
  file_end = false;
}

} // namespace floppy

using namespace floppy;

void UCSD_RCV(unsigned char b) {
  switch (state) {
  case 'W':
    // Waiting for synchronisation: whatever was queued is stale.
    rptr = wptr = 0;
    V24_rxr = 0;
    if (b == DC1 || b == NAK) state = 'C';
    break;
  case 'C':
    command(b);
    break;
  case 'F':
    if (b == CR) {
      state = 'C';
    } else if (fni < FN_MAX_CHARS) {
      filename[fni++] = static_cast<char>(b);
      filename[fni] = 0;
    } else {
      fn_overlong = true;
    }
    UCSD_INSBUF(b);
    break;
  case 'B':
    GetBlock(b);
    break;
  default:
    sim_error(ERR_FLOPPY_STATE, "floppy statemachine error", state, false);
    state = 'W'; // wait for the Lilith to synchronise again
    break;
  }
  if (tx_lost) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "transmit queue full: %u bytes not sent",
                  static_cast<unsigned>(tx_lost));
    TextBoxMsg(Msgbuf);
    tx_lost = 0;
  }
}

unsigned char UCSD_XMIT() {
  rptr &= TX_MASK;
  wptr &= TX_MASK;
  if (rptr == wptr) {
    V24_rxr = 0;
    sim_error(ERR_SERIAL_UNDERRUN, "serial IO underrun", 0, false);
    return tx_bffr[rptr];
  }
  unsigned char b = tx_bffr[rptr];
  rptr = (rptr + 1) & TX_MASK;
  if (rptr == wptr) V24_rxr = 0;
  return b;
}
