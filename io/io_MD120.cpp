// io_MD120.cpp: the MD120 cartridge disk controller (I/O group 1).
// The controller moves one 256-byte sector between the cartridge and its sector
// buffer per command; the Lilith fills and empties the buffer a word at a time
// through the data register. Every command is complete when the register write
// that issues it returns, so there is no busy bit and no interrupt.
// The cartridge is an image file of 37,632 sectors in linear order
// ((cylinder x 2 + head) x 48 + sector), each word high byte first.
#include "io/io_MD120.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>


#include "shell/history_hooks.h"
#include "shell/interrupts.h"
#include "host/fs.h"
#include "host/lock.h"
#include "host/open.h"
#include "host/paths.h"
#include "host/replace_file.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

unsigned char dsk_image[DSK_IMAGE_BYTES];
bool SimDskRead = false;
uint16_t sector_buffer[DSK_SECTOR_WORDS];
uint16_t rd_ptr = 0;
uint16_t wr_ptr = 0;
uint16_t track_hi = 0;
uint16_t track_lo = 0;
uint16_t sector = 0;
bool SimDskOn = true;
bool dsk_written = false;
bool dsk_changes_dropped = false;
unsigned char dsk_sector_written[(DSK_SECTORS + 7) / 8];
uint64_t dsk_loaded_sum = 0;

static const StateRow md120_rows[] = {
    STATE_ROW(sector_buffer, STATE_SAVE | STATE_SHOW, "sector buffer, words high byte first"),
    STATE_ROW(rd_ptr, STATE_SAVE | STATE_SHOW, "next word a data read takes"),
    STATE_RANGE(wr_ptr, STATE_SAVE | STATE_SHOW, 0, DSK_SECTOR_WORDS - 1, "next word a data write fills"),
    STATE_RANGE(track_hi, STATE_SAVE | STATE_SHOW, 0, 0xFF, "bit 0 cylinder bit 8, bit 1 head"),
    STATE_RANGE(track_lo, STATE_SAVE | STATE_SHOW, 0, 0xFF, "cylinder bits 0-7"),
    STATE_ROW(sector, STATE_SAVE | STATE_SHOW, "sector number"),
    STATE_ROW(SimDskOn, STATE_SAVE | STATE_SHOW, "the drive is on line"),
    STATE_ROW(SimDskRead, STATE_SHOW, "an image is loaded"),
    STATE_ROW(dsk_written, STATE_SAVE | STATE_SHOW, "a sector was written since loading"),
    STATE_ROW(dsk_sector_written, STATE_SAVE, "sectors written since loading, a bit each"),
};
const StateDevice md120_state = STATE_DEVICE("MD120", md120_rows);

namespace {

constexpr int DSK_STATUS_ONLINE = 0x80;
constexpr int DSK_STATUS_ALWAYS = 0x44; // bits 6 and 2 always read 1
constexpr int DSK_STATUS_WRPT = 0x08;

// Where the loaded image came from: write-back goes there even if the menu has
// named another directory or image since.
char dsk_loaded_path[2 * SIM_NAME_LEN + 2] = "";
// The image whose written sectors a close without write-back dropped.
char dsk_dropped_path[sizeof dsk_loaded_path] = "";
// The loaded image's lock. Another process held it at the load: then this one
// never writes the image back (dsk_holder names the other, 0 when unknown).
HostLock dsk_lock;
bool dsk_not_owned = false;
long dsk_holder = 0;
uint64_t fnv1a(uint64_t h, const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
constexpr uint64_t FNV_START = 0xcbf29ce484222325ull;

// The sum of the file at path as dsk_loaded_sum counts it; 0 when unreadable.
// An image loaded while another process held it may still be written back if
// that one has let it go and left the file as it was.
uint64_t file_sum(const char *path) {
  std::FILE *f = host_fopen(path, "rb");
  if (!f) return 0;
  uint64_t h = FNV_START, total = 0;
  unsigned char buf[1 << 15];
  size_t n;
  while (total < DSK_IMAGE_BYTES && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (n > DSK_IMAGE_BYTES - total) n = DSK_IMAGE_BYTES - total;
    h = fnv1a(h, buf, n);
    total += n;
  }
  std::fclose(f);
  return h ^ total;
}

// The directory part of path ("." when it has none).
std::string parent_dir(const char *path) {
  std::string p = path;
  size_t slash = p.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The buffer holds words as the file does, high byte first; these move a word
// between the bus and the buffer on a host of either byte order.
inline int buffer_word(int i) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&sector_buffer[i]);
  return (p[0] << 8) | p[1];
}

inline void set_buffer_word(int i, int v) {
  unsigned char *p = reinterpret_cast<unsigned char *>(&sector_buffer[i]);
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

// The reason of the last failed host call, never 0.
int failure_reason() { return errno != 0 ? errno : EIO; }

// Writes the whole image to path through a temporary file beside it, so a
// failing write leaves the old file as it was (a write-protected file is
// refused, as opening it would be). Returns 0, or the reason (an errno value)
// why the image was not written.
int write_back(const char *path) {
  errno = 0;
  return replace_file(path, dsk_image, DSK_IMAGE_BYTES) ? 0 : failure_reason();
}

// Writes the image to a new file in dir named after the loaded image, with
// ".rescued" (then ".rescued-2", ...) before its extension, never replacing a
// file: the name is taken by creating it empty, then the image replaces that
// empty file as any rewrite does. Returns 0 and the file's name in saved, or
// the reason it failed.
int save_rescue_copy(const std::string &dir, std::string &saved) {
  const std::string loaded = dsk_loaded_path;
  size_t slash = loaded.find_last_of("/\\");
  std::string name = slash == std::string::npos ? loaded : loaded.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = path_join(dir, stem + ".rescued" + (n > 1 ? "-" + std::to_string(n) : "") + ext);
    errno = 0;
    std::FILE *f = host_fopen(candidate.c_str(), "wbx"); // x: only a new file
    if (!f) {
      if (errno == EEXIST) continue;
      return failure_reason();
    }
    std::fclose(f);
    int why = write_back(candidate.c_str());
    if (why == 0) {
      saved = candidate;
      return 0;
    }
    host_remove(candidate.c_str()); // the empty file would only mislead
    return why;
  }
  return EEXIST;
}

} // namespace

uint64_t dsk_file_sum(const char *path) { return file_sum(path); }

// A cartridge image that cannot be opened or is short, named whole with the
// sizes expected and found, in the message box and on standard error (which
// is what a headless run or a terminal shows).
static void say_image_size(const char *path, const std::string &what, const std::string &found) {
  std::string whole = path;
  if (!path_is_absolute(whole)) {
    std::string here = current_directory();
    if (!here.empty()) whole = path_join(here, whole);
  }
  std::string line = whole + " " + what + ": expected " + std::to_string(DSK_IMAGE_BYTES) + " bytes, found " + found;
  TextBoxMsg(line.c_str());
  std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
  std::fflush(stderr);
}

uint64_t dsk_data_sum(const unsigned char *data, size_t n) { return fnv1a(FNV_START, data, n) ^ n; }

const char *dsk_image_path() { return SimDskRead ? dsk_loaded_path : ""; }

// Reads the image at path for a load: only a regular file (a directory holds
// none, and a FIFO or a device would block the program or read endless
// bytes), locked before it is read so that what is read is the file locked;
// another holder leaves it loaded with write-back off. A rewrite cut short
// during its in-place copy (a file with several hard links) is finished first,
// by the owner only.
bool dsk_read_image(const char *path, DskLoad &load, std::string &why) {
  load = DskLoad();
  load.path = path;
  errno = 0;
  const HostFileStatus st = file_status(path);
  const int status_error = errno;
  if (!st.is_regular) {
    why = !st.exists ? std::strerror(status_error ? status_error : ENOENT)
          : st.is_dir ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  HostFileId loaded, now;
  load.same_file = SimDskRead && file_id(dsk_loaded_path, loaded) && file_id(path, now) && loaded == now;
  LockResult lock = LockResult::taken;
  if (load.same_file) {
    load.not_owned = dsk_not_owned;
    load.holder = dsk_holder;
  } else {
    lock = lock_file(path, true, load.lock, load.holder);
    load.not_owned = lock == LockResult::busy;
  }
  std::string kept;
  ReplaceRecovery recovery = lock == LockResult::taken && !load.not_owned && !load.same_file
                                 ? replace_recover(path, kept)
                                 : ReplaceRecovery::none;
  int recovery_error = failure_reason();
  if (recovery == ReplaceRecovery::finished) {
    std::string line = "Finished the interrupted rewrite of " + std::string(path) + " from " + kept + ".";
    TextBoxMsg(line.c_str());
  } else if (recovery == ReplaceRecovery::failed) {
    std::string line = kept + " holds the good contents of " + path +
                       ": its interrupted rewrite cannot be finished (" + std::strerror(recovery_error) + ").";
    TextBoxMsg(line.c_str());
    std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
    std::fflush(stderr);
    why = "its interrupted rewrite cannot be finished";
    load.recovery_failed = true;
    dsk_abandon_image(load);
    return false;
  }
  // Checked again on what is opened: the name may have been swapped meanwhile.
  // A longer file loads its first 9,633,792 bytes (the cartridge).
  std::string error;
  std::FILE *f = open_regular_file(path, error);
  if (!f) {
    why = error;
    dsk_abandon_image(load);
    return false;
  }
  load.data.resize(DSK_IMAGE_BYTES);
  load.data.resize(std::fread(&load.data[0], 1, DSK_IMAGE_BYTES, f));
  load.sum = dsk_data_sum(reinterpret_cast<const unsigned char *>(load.data.data()), load.data.size());
  std::fclose(f);
  return true;
}

void dsk_abandon_image(DskLoad &load) { unlock_file(load.lock); }

// The image is no longer loaded; its lock goes with it.
static void end_load() {
  if (SimDskRead && history_image) history_image(HISTORY_IMAGE_CLOSING);
  dsk_written = false;
  SimDskRead = false;
  dsk_not_owned = false;
  unlock_file(dsk_lock);
}

void dsk_unload_image() { end_load(); }

void dsk_install_image(DskLoad &load) {
  if (!load.same_file) {
    end_load();
    dsk_lock = load.lock;
    dsk_holder = load.holder;
  }
  load.lock = HostLock();
  dsk_not_owned = load.not_owned;
  std::snprintf(dsk_loaded_path, sizeof dsk_loaded_path, "%s", load.path.c_str());
  if (history_image_load) history_image_load(load.data, load.sum);
  const size_t n = load.data.size();
  std::memcpy(dsk_image, load.data.data(), n);
  // A short file loads as far as it goes; the rest of the cartridge reads as zeros.
  if (n < DSK_IMAGE_BYTES) std::memset(dsk_image + n, 0, DSK_IMAGE_BYTES - n);
  dsk_loaded_sum = load.sum;
  std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
  dsk_written = false;
  SimDskRead = true;
  if (history_image) history_image(HISTORY_IMAGE_LOADED);
  if (dsk_not_owned) {
    // A second user of the image: its write-back would undo the first one's.
    std::string who = lock_holder_text(dsk_holder);
    std::snprintf(Msgbuf, sizeof Msgbuf, "Disk image in use by %s: write-back is off for it.", who.c_str());
    TextBoxMsg(Msgbuf);
    std::fprintf(stderr, "-- Vandrel : Disk image %s is in use by %s: loaded with write-back off --\n",
                 dsk_loaded_path, who.c_str());
    std::fflush(stderr);
  }
}

void open_dsk_image() {
  if (SimDskRead) return;
  char path[sizeof dsk_loaded_path];
  std::snprintf(path, sizeof path, "%s/%s", SimDir, SimDskImg);
  // A line too long for the message box is cut, not refused.
  if (std::snprintf(Msgbuf, sizeof Msgbuf, "Image : %s/%s", SimDir, SimDskImg) < 0) Msgbuf[0] = '\0';
  TextBoxMsg(Msgbuf);
  DskLoad load;
  std::string why;
  if (!dsk_read_image(path, load, why)) {
    DiskOn(false);
    // A failed recovery has said why the image is not loaded.
    if (!load.recovery_failed) say_image_size(path, "cannot be opened (" + why + ")", "none");
    sim_error(ERR_DSK_OPEN, "Cannot open disk image", 0, false);
    return;
  }
  TextBoxMsg("Disk image opened.");
  dsk_install_image(load);
  const size_t n = load.data.size();
  if (n < DSK_IMAGE_BYTES)
    say_image_size(path, n ? "is short" : "is empty", std::to_string(n) + "; the rest of the cartridge reads as zeros");
}

// The image is dropped now without being written: remember it for the line at
// the program's end if sectors were written since it was loaded.
static void drop_unwritten_image() {
  if (dsk_written) {
    dsk_changes_dropped = true;
    std::memcpy(dsk_dropped_path, dsk_loaded_path, sizeof dsk_dropped_path);
  }
  end_load();
}

// Write-back of an image that is not this process's to write: another
// process held it at the load, or the file was replaced since (the lock holds
// the old file, so the new one may be anybody's). Its file is not written;
// sectors written here are saved as a new file beside it instead. Says what
// happened, with the reason, in the message box (unless at_exit) and on
// standard error. False when written sectors could not be saved; before the
// exit the image then stays loaded.
static bool close_not_owned(bool at_exit, const std::string &reason) {
  std::string line;
  bool kept = true;
  if (!dsk_written) {
    line = "Disk image not written: " + reason + ".";
  } else {
    std::string saved;
    int why = save_rescue_copy(parent_dir(dsk_loaded_path), saved);
    // At exit the current directory is the last place left for them.
    if (why != 0 && at_exit && save_rescue_copy(".", saved) == 0) why = 0;
    if (why == 0) {
      line = "Disk image not written: " + reason + "; saved as " + saved + ".";
    } else if (!at_exit) {
      // Dropping the image now would lose the sectors written: it stays
      // loaded, and a later close tries again.
      line = "Disk image not written: " + reason + "; cannot save it beside: " + std::strerror(why) +
             "; it stays loaded.";
      TextBoxMsg(line.c_str());
      std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
      std::fflush(stderr);
      return false;
    } else {
      line = "Disk image not written: " + reason + "; cannot save it beside: " + std::strerror(why) +
             "; the sectors written are lost.";
    }
    kept = why == 0;
  }
  if (!at_exit) TextBoxMsg(line.c_str());
  std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
  std::fflush(stderr);
  end_load();
  return kept;
}

// An image loaded while another process held it, with sectors written: true
// when the lock can be had now and the file is still what was loaded, so the
// write-back undoes nobody's work.
static bool take_over_image() {
  long holder = 0;
  LockResult r = lock_file(dsk_loaded_path, true, dsk_lock, holder);
  if (r == LockResult::busy) dsk_holder = holder;
  if (r == LockResult::taken && file_sum(dsk_loaded_path) == dsk_loaded_sum) {
    dsk_not_owned = false;
    return true;
  }
  unlock_file(dsk_lock);
  return false;
}

static std::string in_use_reason() { return "in use by " + lock_holder_text(dsk_holder); }

// The file at the loaded image's path is no longer the one locked at the load.
static bool image_replaced() { return !lock_follows(dsk_lock, dsk_loaded_path); }
constexpr const char *REPLACED_REASON = "the file was replaced since it was loaded";

bool close_dsk_image() {
  if (!SimDskRead) return true;
  if (SimDskWrtBk && dsk_not_owned && !(dsk_written && take_over_image()))
    return close_not_owned(false, in_use_reason());
  if (SimDskWrtBk && dsk_written && image_replaced()) return close_not_owned(false, REPLACED_REASON);
  if (SimDskWrtBk && !dsk_written) {
    // Writing an unchanged image back could only undo what another program
    // wrote to the file meanwhile.
    TextBoxMsg("Disk image not written: no sector was written since it was loaded.");
    end_load();
    return true;
  }
  if (SimDskWrtBk) {
    if (write_back(dsk_loaded_path) != 0) {
      // Dropping the image now would lose every sector written since it was
      // loaded; it stays in memory so that the next close can try again.
      sim_error(ERR_DSK_WRITE, "Cannot write disk image", 0, false);
      TextBoxMsg(DSK_KEPT_MSG);
      return false;
    }
    TextBoxMsg("Disk image written.");
    end_load();
    return true;
  }
  // Without write-back the user chose to drop the changes: nothing is lost.
  drop_unwritten_image();
  return true;
}

int dsk_unsaved_sectors() {
  if (!SimDskRead || !dsk_written || SimDskWrtBk) return 0;
  int n = 0;
  for (unsigned char bits : dsk_sector_written)
    for (; bits; bits &= static_cast<unsigned char>(bits - 1)) ++n;
  return n;
}

bool dsk_keep_unsaved(bool to_image, std::string &line) {
  if (!SimDskRead || !dsk_written) {
    line = "No sector was written since the image was loaded.";
    return true;
  }
  if (to_image) {
    if (dsk_not_owned && !take_over_image()) {
      line = "Disk image " + std::string(dsk_loaded_path) + " not written: in use by " + lock_holder_text(dsk_holder) +
             ".";
      return false;
    }
    if (int why = write_back(dsk_loaded_path)) {
      line = "Cannot write disk image " + std::string(dsk_loaded_path) + ": " + std::strerror(why) + ".";
      return false;
    }
    // The file now holds what is loaded: a later check of it finds it so.
    dsk_loaded_sum = dsk_data_sum(dsk_image, DSK_IMAGE_BYTES);
    line = "Disk image written to " + std::string(dsk_loaded_path) + ".";
  } else {
    std::string saved;
    if (int why = save_rescue_copy(parent_dir(dsk_loaded_path), saved)) {
      line = "Cannot save disk image beside " + std::string(dsk_loaded_path) + ": " + std::strerror(why) + ".";
      return false;
    }
    line = "Disk image saved as " + saved + ".";
  }
  dsk_written = false;
  std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
  TextBoxMsg(line.c_str());
  return true;
}

bool close_dsk_at_exit() {
  bool kept = true;
  if (SimDskRead && SimDskWrtBk && dsk_not_owned && !(dsk_written && take_over_image())) {
    kept = close_not_owned(true, in_use_reason());
  } else if (SimDskRead && SimDskWrtBk && dsk_written && image_replaced()) {
    kept = close_not_owned(true, REPLACED_REASON);
  } else if (SimDskRead && SimDskWrtBk && !dsk_written) {
    end_load(); // nothing to write
  } else if (SimDskRead && SimDskWrtBk) {
    int why = write_back(dsk_loaded_path);
    if (why == 0) {
      end_load();
    } else {
      // The image stays loaded (a later close may still write it back).
      // The window is gone: the console is the only place left to say so.
      // Each line is kept for the dialog of a run started from a desktop menu.
      auto say = [](const std::string &line) {
        std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
        note_end_line(line.c_str());
      };
      // Sectors were written (an unwritten image is not written back above).
      say(std::string("Cannot write disk image ") + dsk_loaded_path + ": " + std::strerror(why));
      kept = false;
      std::string saved;
      int beside = save_rescue_copy(parent_dir(dsk_loaded_path), saved);
      if (beside != 0) {
        say(std::string("Cannot save disk image beside it: ") + std::strerror(beside));
        int here = save_rescue_copy(".", saved);
        if (here != 0) {
          say(std::string("Cannot save disk image in the current directory: ") + std::strerror(here));
          say("The sectors written since the image was loaded are lost");
        }
      }
      if (!saved.empty()) say("Disk image saved as " + saved);
    }
  } else if (SimDskRead) {
    drop_unwritten_image();
  }
  if (dsk_changes_dropped) {
    std::fprintf(stderr,
                 "-- Vandrel : Changes to disk image %s were not written: write-back is off "
                 "(turn on Disk -> WrBack to keep them) --\n",
                 dsk_dropped_path);
    // Without a window nobody was asked; this is what keeps them next time.
    std::fputs("-- Vandrel : A run keeps them with write-back on: vandrel --set DskWrtBk=Y, or DskWrtBk = Y in "
               "vandrel.ini --\n",
               stderr);
    dsk_changes_dropped = false;
  }
  // The process ends now; an image kept loaded leaves no lock note behind.
  unlock_file(dsk_lock);
  std::fflush(stderr);
  return kept;
}

void dsk_power_on() {
  end_load();
  dsk_changes_dropped = false;
  dsk_loaded_path[0] = '\0';
  SimDskOn = true;
  rd_ptr = wr_ptr = 0;
  track_hi = track_lo = sector = 0;
  std::memset(sector_buffer, 0, sizeof sector_buffer);
  std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
  Dsk_intr = 0;
}

void do_dsk_cmd(int cmd) {
  sector &= 0x3F;
  int cylinder = (track_hi & 1) * 256 + (track_lo & 0xFF);
  int head = (track_hi >> 1) & 1;
  long k = (static_cast<long>(cylinder) * DSK_HEADS + head) * DSK_SECTORS_PER_TRACK + sector;
  if (SimShowDisk) ShowDisk(cylinder, head, sector);

  // Cylinders 392-511, and sectors 48-63 of the last track, lie beyond the
  // cartridge: such a read gives a buffer of zeros, such a write is dropped.
  bool inside = k < DSK_SECTORS;
  unsigned char *where = dsk_image + (inside ? k : 0) * DSK_SECTOR_BYTES;
  switch (cmd) {
    case DSK_CMD_CLEAR_INVALID:
    case DSK_CMD_RESET_FAULT:
      break; // the emulated drive never has an invalid sector or a fault
    case DSK_CMD_RESET_POINTERS:
      rd_ptr = 0;
      wr_ptr = 124; // the controller starts writing at word 124, not 0
      break;
    case DSK_CMD_OPEN:
      open_dsk_image();
      break;
    case DSK_CMD_WRITE:
      if (!SimDskRead) open_dsk_image();
      if (inside) {
        if (history_sector_write) history_sector_write(HISTORY_MD120, k);
        std::memcpy(where, sector_buffer, DSK_SECTOR_BYTES);
        dsk_written = true;
        dsk_sector_written[k / 8] = static_cast<unsigned char>(dsk_sector_written[k / 8] | (1u << (k % 8)));
      }
      break;
    case DSK_CMD_READ:
      if (!SimDskRead) open_dsk_image();
      if (inside)
        std::memcpy(sector_buffer, where, DSK_SECTOR_BYTES);
      else
        std::memset(sector_buffer, 0, DSK_SECTOR_BYTES);
      break;
    default:
      sim_error(ERR_DSK_COMMAND, "Unknown disk command", cmd, false);
      break;
  }
}

int dsk_io_rd(int reg) {
  switch (reg) {
    case 0: {
      // Reads past word 127 without a pointer reset wrap around the buffer.
      int v = buffer_word(rd_ptr % DSK_SECTOR_WORDS);
      ++rd_ptr;
      return v;
    }
    case 1: {
      Dsk_intr = 0;
      int status = DSK_STATUS_ALWAYS;
      if (SimDskOn) status |= DSK_STATUS_ONLINE;
      if (SimDskWrpt) status |= DSK_STATUS_WRPT;
      return status;
    }
    default:
      sim_error(ERR_DSK_READ_REG, "Unknown disk read operation", reg, false);
      return 0;
  }
}

void dsk_io_wr(int reg, int value) {
  value &= 0xFFFF;
  switch (reg) {
    case 0:
      set_buffer_word(wr_ptr % DSK_SECTOR_WORDS, value);
      wr_ptr = static_cast<uint16_t>((wr_ptr + 1) % DSK_SECTOR_WORDS);
      break;
    case 1:
      do_dsk_cmd(value);
      break;
    case 2:
      track_hi = static_cast<uint16_t>(value & 0xFF);
      break;
    case 3:
      track_lo = static_cast<uint16_t>(value & 0xFF);
      break;
    case 4:
      sector = static_cast<uint16_t>(value);
      do_dsk_cmd(value & 0xC0);
      break;
    default:
      sim_error(ERR_DSK_WRITE_REG, "Unknown disk write operation", reg, false);
      break;
  }
}

void DiskOn(bool on) {
  const bool was = SimDskOn;
  SimDskOn = on;
  if (was != on && history_image) history_image(HISTORY_DRIVE_ONLINE);
  host_ui.show_disk_online(on);
  if (!on) close_dsk_image();
}
