// io_ST419.cpp: the WD1001 controller with an ST419 disk (I/O group 2).
// The WD1001 is a task-file controller: eight registers and a 256-byte sector
// buffer. Every command completes inside the register write that issues it, so
// the status never shows busy and no interrupt is raised. The controller traces
// every command on standard output.
#include "io/io_ST419.h"

#include <climits>
#include <cstring>
#include <string>

#include "host/open.h"
#include "host/lock.h"
#include "shell/history_hooks.h"
#include "shell/host_ui.h"
#include "shell/sim_error.h"

const char *const MFM_IMAGE_PATH = "./img/ST419.mfm";

unsigned char mfm_buffer[MFM_SECTOR_BYTES];
uint16_t mfm_ptr = 0;
uint16_t mfm_sect_cnt = 0;
uint16_t mfm_sect = 0;
uint16_t mfm_cyl_lo = 0;
uint16_t mfm_cyl_hi = 0;
uint16_t mfm_sdh = 0;
bool mfm_write_pending = false;
bool sim_mfm_open = false;
std::FILE *mfm_image = nullptr;
bool mfm_trace_bol = true;
long long mfm_cylinders = MFM_CYLINDERS;

static const StateRow st419_rows[] = {
    STATE_ROW(mfm_buffer, STATE_SAVE, "sector buffer"),
    STATE_ROW(mfm_ptr, STATE_SAVE | STATE_SHOW, "next buffer byte"),
    STATE_ROW(mfm_sect_cnt, STATE_SAVE | STATE_SHOW, "register 2: sector count"),
    STATE_ROW(mfm_sect, STATE_SAVE | STATE_SHOW, "register 3: sector number"),
    STATE_ROW(mfm_cyl_lo, STATE_SAVE | STATE_SHOW, "register 4: cylinder low"),
    STATE_ROW(mfm_cyl_hi, STATE_SAVE | STATE_SHOW, "register 5: cylinder high"),
    STATE_ROW(mfm_sdh, STATE_SAVE | STATE_SHOW, "register 6: size/drive/head"),
    STATE_ROW(mfm_write_pending, STATE_SAVE | STATE_SHOW, "a write waits for its 256 bytes"),
    STATE_ROW(sim_mfm_open, STATE_SHOW, "the image file is open"),
    STATE_RANGE(mfm_cylinders, STATE_SAVE | STATE_SHOW, MFM_CYLINDERS, MFM_CYLINDERS_MAX, "cylinders of the attached drive"),
};
const StateDevice st419_state = STATE_DEVICE("ST419", st419_rows);

namespace {

// The image's lock, held while it is open. When another process holds it the
// image is opened read-only, so two programs never write one disk; said once.
HostLock mfm_lock;
bool mfm_busy_said = false;

constexpr int MFM_STATUS_READY = 0x50;    // ready and seek complete
constexpr int MFM_STATUS_DATA_REQ = 0x08; // data request: a whole sector moved

void trace_text(const char *text) {
  if (!mfm_trace_bol) std::fputc('\n', stdout);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  mfm_trace_bol = true;
}

void trace_sector_id(long long id) {
  std::printf("Sector id =  %4llx ", static_cast<unsigned long long>(id));
  mfm_trace_bol = false;
}

// The addressed sector lies on the drive: a cylinder the drive (or its image
// file, if larger) has, one of its six heads and one of 32 sectors. Anything
// else would read or overwrite another track's sector, or grow the file far
// beyond the disk.
bool id_on_drive() {
  long long cylinder = static_cast<long long>(mfm_cyl_hi) * 256 + mfm_cyl_lo;
  return cylinder < mfm_cylinders && (mfm_sdh & 7) < MFM_HEADS && mfm_sect < MFM_SECTORS_PER_TRACK;
}

// Positions the image at sector id. An id off the drive, or a position that
// the host cannot represent, counts as a failed seek (error 42 with -1), as a
// drive reports a sector it cannot find.
bool seek_sector(long long id) {
  long long offset = id * MFM_SECTOR_BYTES;
  int rc = -1;
  if (id_on_drive() && offset >= 0 && offset <= LONG_MAX)
    rc = std::fseek(mfm_image, static_cast<long>(offset), SEEK_SET);
  if (rc != 0) {
    sim_error(ERR_MFM_SEEK, "Error in seek ", rc, false);
    return false;
  }
  return true;
}

// Reads the sector at id into the buffer. After a failed seek nothing is read:
// the buffer would otherwise receive some other sector.
void read_sector(long long id) {
  if (!seek_sector(id)) return;
  size_t n = std::fread(mfm_buffer, 1, MFM_SECTOR_BYTES, mfm_image);
  if (n < static_cast<size_t>(MFM_SECTOR_BYTES))
    sim_error(ERR_MFM_READ, "Error reading MFM-sector", static_cast<int>(n), false);
}

// Writes the buffer to the sector the registers address now. After a failed
// seek nothing is written, so no other sector of the disk is overwritten.
void write_sector() {
  long long id = mfm_sector_id();
  if (!mfm_trace_bol) std::fputc('\n', stdout);
  trace_sector_id(id);
  trace_text("-actual write-");
  mfm_write_pending = false;
  // The history reads what the sector held first: seek after it.
  if (history_sector_write && id_on_drive()) history_sector_write(HISTORY_ST419, id);
  if (!seek_sector(id)) return;
  size_t n = std::fwrite(mfm_buffer, 1, MFM_SECTOR_BYTES, mfm_image);
  // Changes reach the file sector by sector; nothing waits for a later step.
  if (std::fflush(mfm_image) != 0 && n == static_cast<size_t>(MFM_SECTOR_BYTES)) n = 0;
  if (n < static_cast<size_t>(MFM_SECTOR_BYTES))
    sim_error(ERR_MFM_WRITE, "Error writing MFM-sector", static_cast<int>(n), false);
}

// Cylinders the drive offers with this image: the ST419's 306, or as many as a
// larger file holds (a last, partial cylinder counts).
long long image_cylinders(std::FILE *f) {
  constexpr long long cylinder_bytes = static_cast<long long>(MFM_HEADS) * MFM_SECTORS_PER_TRACK * MFM_SECTOR_BYTES;
  long long size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  long long in_file = size > 0 ? (size + cylinder_bytes - 1) / cylinder_bytes : 0;
  return in_file > MFM_CYLINDERS ? in_file : MFM_CYLINDERS;
}

bool close_image_file() {
  bool ok = !mfm_image || std::fclose(mfm_image) == 0;
  mfm_image = nullptr;
  sim_mfm_open = false;
  unlock_file(mfm_lock);
  return ok;
}

// Opens the image for reading and writing in place, or read-only (writes then
// fail as error 44) when another process holds it.
std::FILE *open_image_file() {
  long holder = 0;
  if (lock_file(MFM_IMAGE_PATH, true, mfm_lock, holder) != LockResult::busy) {
    mfm_busy_said = false;
    return host_fopen(MFM_IMAGE_PATH, "rb+");
  }
  if (!mfm_busy_said) {
    std::string line = "ST419 image in use by " + lock_holder_text(holder) + ": opened read-only.";
    TextBoxMsg(line.c_str());
    std::fprintf(stderr, "-- Vandrel : %s --\n", line.c_str());
    std::fflush(stderr);
    mfm_busy_said = true;
  }
  return host_fopen(MFM_IMAGE_PATH, "rb");
}

} // namespace

void mfm_reopen_image() {
  if (!sim_mfm_open) mfm_image = open_image_file();
  sim_mfm_open = mfm_image != nullptr;
  mfm_cylinders = sim_mfm_open ? image_cylinders(mfm_image) : MFM_CYLINDERS;
}

long long mfm_sector_id() {
  long long cylinder = static_cast<long long>(mfm_cyl_hi) * 256 + mfm_cyl_lo;
  long long head = mfm_sdh & 7;
  return (cylinder * MFM_HEADS + head) * MFM_SECTORS_PER_TRACK + mfm_sect;
}

bool close_mfm_image() {
  bool ok = close_image_file();
  if (!mfm_trace_bol) {
    std::fputc('\n', stdout);
    mfm_trace_bol = true;
  }
  return ok;
}

void mfm_power_on() {
  close_mfm_image();
  std::memset(mfm_buffer, 0, sizeof mfm_buffer);
  mfm_ptr = mfm_sect_cnt = mfm_sect = mfm_cyl_lo = mfm_cyl_hi = mfm_sdh = 0;
  mfm_write_pending = false;
  mfm_cylinders = MFM_CYLINDERS;
}

void do_mfm_cmd(int code) {
  trace_sector_id(mfm_sector_id());
  switch (code) {
    case 1: // restore: (re)open the disk
      close_image_file();
      mfm_image = open_image_file();
      if (!mfm_image) sim_error(ERR_MFM_OPEN, "Error opening ST419 image", 0, true);
      mfm_cylinders = image_cylinders(mfm_image);
      sim_mfm_open = true;
      mfm_write_pending = false;
      break;
    case 2: // read sector: the sector is in the buffer when the command returns
      trace_text("-RD-");
      if (sim_mfm_open) {
        mfm_write_pending = false;
        mfm_ptr = 0;
        read_sector(mfm_sector_id());
      }
      break;
    case 3: // write sector: waits for 256 data bytes
      mfm_ptr = 0;
      if (sim_mfm_open) {
        mfm_write_pending = true;
        trace_text("-WR-");
      }
      break;
    case 5: // format track: the buffer goes to all 32 sectors of the track
      if (sim_mfm_open) {
        for (int s = 0; s < MFM_SECTORS_PER_TRACK; ++s) {
          mfm_sect = static_cast<uint16_t>(s);
          write_sector();
        }
        trace_text("-FMT-");
      }
      break;
    case 7: // seek: no head position is modelled
      mfm_write_pending = false;
      break;
    default:
      break;
  }
}

int mfm_io_rd(int reg) {
  switch (reg) {
    case 0: {
      // Transfers past the end of the buffer read 0 and stay outside it.
      int v = mfm_ptr < MFM_SECTOR_BYTES ? mfm_buffer[mfm_ptr] : 0;
      ++mfm_ptr;
      return v;
    }
    case 1: return 0; // error register: the emulated disk has no errors
    case 2: return mfm_sect_cnt;
    case 3: return mfm_sect;
    case 4: return mfm_cyl_lo;
    case 5: return mfm_cyl_hi;
    case 6: return mfm_sdh;
    case 7: {
      int status = MFM_STATUS_READY;
      if (mfm_ptr == MFM_SECTOR_BYTES) status |= MFM_STATUS_DATA_REQ;
      mfm_ptr = 0;
      return status;
    }
    default:
      sim_error(ERR_MFM_READ_REG, "Unknown WD1001  read operation", reg, false);
      return 0;
  }
}

void mfm_io_wr(int reg, int value) {
  uint16_t v = static_cast<uint16_t>(value);
  switch (reg) {
    case 0:
      // Bytes past the end of the buffer are dropped.
      if (mfm_ptr < MFM_SECTOR_BYTES) mfm_buffer[mfm_ptr] = static_cast<unsigned char>(v & 0xFF);
      ++mfm_ptr;
      if (mfm_ptr == MFM_SECTOR_BYTES && mfm_write_pending) write_sector();
      break;
    case 1: break; // write precompensation: nothing to model
    case 2: mfm_sect_cnt = v; break;
    case 3: mfm_sect = v; break;
    case 4: mfm_cyl_lo = v; break;
    case 5: mfm_cyl_hi = v; break;
    case 6: mfm_sdh = v; break;
    case 7: {
      if (!mfm_trace_bol) std::fputc('\n', stdout);
      long long cylinder = static_cast<long long>(mfm_cyl_hi) * 256 + mfm_cyl_lo;
      std::printf("CMD=0x%x CYL= %3lld SEC= %2d SC= %2d HD= %x ", static_cast<unsigned>(v), cylinder,
                  static_cast<int>(mfm_sect_cnt), static_cast<int>(mfm_sect), static_cast<unsigned>(mfm_sdh & 7));
      mfm_trace_bol = false;
      do_mfm_cmd(v >> 4);
      mfm_ptr = 0;
      break;
    }
    default: break;
  }
}
