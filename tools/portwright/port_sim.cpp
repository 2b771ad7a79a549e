// port_sim.cpp: a parallel port (at sim_port_base), the 8255 PPI wired to it and an
// ATA drive on the PPI's ports, simulated at the level of their lines.
//
// Parallel port control register: bits 3-2 select the PPI register, bit 0 is
// the PPI write strobe (the 8255 latches at its end), bit 1 the read strobe,
// bit 5 turns the data lines to input. PPI port A drives the ATA control
// lines (address 2-0, chip select 3, write strobe 5, read strobe 6, reset 7);
// ports B and C carry ATA data bits 7-0 and 15-8. A mode word resets all
// output latches to 0, as on the 8255. The drive latches a register write at
// the end of its write strobe and moves to the next data word at the end of
// a read strobe on the data register.
#include "tools/portwright/port_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/portwright/port_io.h"

namespace pw {

// The settings from here to sim_port_base are put back to their defaults by sim_attach_drive, so a
// change made before attaching a drive is lost.
unsigned short sim_capabilities = 0x0200;
char sim_model[41];
bool sim_never_ready = false;
bool sim_refuse_ioperm = false;
bool sim_no_port_io = false;
long sim_poll_limit = 100000;
unsigned short sim_port_base = 0x378;

int sim_cur_cylinders, sim_cur_heads, sim_cur_sectors;
bool sim_asleep;
bool sim_port_granted;

std::vector<SimCommand> sim_commands;
long sim_protocol_errors;
char sim_first_protocol_error[160];
long sim_waits_expired;
int sim_sleep_seconds;
int sim_sleep_seconds_in_reset;
long sim_resets;

std::vector<unsigned char> sim_storage;
std::vector<unsigned> sim_write_count;

namespace {

// Busy periods are measured in port accesses, not in real time: ticks grows by one with each
// port_outb or port_inb, so the drive gets ready only while the host keeps polling, and runs are
// repeatable.
constexpr unsigned long long RESET_BUSY = 500; // port accesses
constexpr unsigned long long COMMAND_BUSY = 40;
constexpr unsigned long long SECTOR_BUSY = 40;

// Parallel port.
unsigned char lpt_data, lpt_ctrl;
unsigned long long ticks;

// 8255.
unsigned char ppi_mode, ppi_a, ppi_b, ppi_c;

// ATA drive.
int def_cylinders, def_heads, def_sectors;
unsigned char reg_features, reg_count, reg_sector, reg_cyl_lo, reg_cyl_hi, reg_dh;
unsigned char ata_error;
bool ata_err_bit;
// Kept so that control_lines can compare old and new levels; the drive acts on edges, not on
// levels.
unsigned char lines;  // control lines as the drive last saw them
bool reset_held;
bool busy;
unsigned long long busy_until;
// What service() has to do when the current busy period ends; P_NONE just makes the drive ready,
// as after a reset.
enum Pending { P_NONE, P_COMMAND, P_NEXT_READ, P_COMMIT } pending;
unsigned char pending_cmd;
enum Phase { IDLE, IDENT, READING, WRITING } phase;
bool drq;
int buf_index;
unsigned short buffer[256];
long cur_lba;
int remaining;

// Counts every violation but keeps the text of the first, since later ones are often consequences
// of it. The simulation carries on afterwards.
void protocol(const char *what) {
  if (sim_protocol_errors++ == 0)
    std::snprintf(sim_first_protocol_error, sizeof sim_first_protocol_error,
                  "%s (port access %llu)", what, ticks);
}

bool drive1_selected() { return (reg_dh & 0x10) != 0; }

// ATA strings hold the first character of each pair in the high byte: "PW" becomes the word
// 0x5057. Text shorter than the field is padded with spaces, longer text is cut at words * 2
// characters.
void put_string(int first, int words, const char *text) {
  size_t n = std::strlen(text);
  for (int i = 0; i < words * 2; ++i) {
    unsigned char c = static_cast<unsigned char>(i < static_cast<int>(n) ? text[i] : ' ');
    unsigned short &w = buffer[first + i / 2];
    if (i % 2 == 0)
      w = static_cast<unsigned short>(c << 8);
    else
      w = static_cast<unsigned short>(w | c);
  }
}

void build_identification() {
  std::memset(buffer, 0, sizeof buffer);
  long total = sim_total_sectors();
  long current = static_cast<long>(sim_cur_cylinders) * sim_cur_heads * sim_cur_sectors;
  buffer[0] = 0x0040; // fixed drive
  // Words 1, 3 and 6 report the default geometry, while words 54 to 58 follow whatever command
  // 0x91 last set.
  buffer[1] = static_cast<unsigned short>(def_cylinders);
  buffer[3] = static_cast<unsigned short>(def_heads);
  buffer[4] = static_cast<unsigned short>(512 * def_sectors);
  buffer[5] = 512;
  buffer[6] = static_cast<unsigned short>(def_sectors);
  put_string(10, 10, "PW0000000001");
  buffer[20] = 3;   // dual-ported buffer
  buffer[21] = 512; // in sectors of 512 bytes
  put_string(23, 4, "1.00");
  put_string(27, 20, sim_model);
  buffer[47] = 0x8001;
  buffer[49] = sim_capabilities;
  buffer[51] = 0x0200;
  buffer[53] = 0x0001; // words 54-58 valid
  buffer[54] = static_cast<unsigned short>(sim_cur_cylinders);
  buffer[55] = static_cast<unsigned short>(sim_cur_heads);
  buffer[56] = static_cast<unsigned short>(sim_cur_sectors);
  buffer[57] = static_cast<unsigned short>(current & 0xFFFF);
  buffer[58] = static_cast<unsigned short>(current >> 16);
  // 32-bit counts go low word first: 100,000 (0x186A0) is stored as 0x86A0, then 0x0001.
  buffer[60] = static_cast<unsigned short>(total & 0xFFFF);
  buffer[61] = static_cast<unsigned short>(total >> 16);
}

void abort_command(unsigned char code) {
  ata_err_bit = true;
  ata_error = code;
  phase = IDLE;
  drq = false;
}

// Sector addressed by the task file, or -1.
long task_file_lba() {
  long total = sim_total_sectors();
  long lba;
  // Bit 6 of the drive/head register selects LBA. It is honoured whatever sim_capabilities
  // announces in the identification.
  if (reg_dh & 0x40) {
    lba = (static_cast<long>(reg_dh & 0x0F) << 24) | (static_cast<long>(reg_cyl_hi) << 16) |
          (static_cast<long>(reg_cyl_lo) << 8) | reg_sector;
  } else {
    int c = (reg_cyl_hi << 8) | reg_cyl_lo;
    int h = reg_dh & 0x0F;
    int s = reg_sector;
    // Sectors count from 1, cylinders and heads from 0, and the limits are those of the current
    // geometry. With 16 heads and 63 sectors, cylinder 1, head 2, sector 3 gives (1 * 16 + 2) * 63
    // + 3 - 1 = 1136.
    if (h >= sim_cur_heads || s < 1 || s > sim_cur_sectors || c >= sim_cur_cylinders) return -1;
    lba = (static_cast<long>(c) * sim_cur_heads + h) * sim_cur_sectors + s - 1;
  }
  return lba < total ? lba : -1;
}

// The task file follows the transfer from sector to sector.
void advance() {
  // Called only when another sector follows, so after a complete transfer the registers name the
  // last sector and the count is left at 1. A count of 0, meaning 256, wraps to 255 on the first
  // step and also ends at 1.
  ++cur_lba;
  if (reg_dh & 0x40) {
    reg_sector = static_cast<unsigned char>(cur_lba);
    reg_cyl_lo = static_cast<unsigned char>(cur_lba >> 8);
    reg_cyl_hi = static_cast<unsigned char>(cur_lba >> 16);
    reg_dh = static_cast<unsigned char>((reg_dh & 0xF0) | ((cur_lba >> 24) & 0x0F));
  } else {
    // The inverse of task_file_lba: with 16 heads and 63 sectors, 1136 gives cylinder 1, remainder
    // 128, head 2 and sector 3.
    long per_cyl = static_cast<long>(sim_cur_heads) * sim_cur_sectors;
    long c = cur_lba / per_cyl;
    long h = cur_lba % per_cyl / sim_cur_sectors;
    long s = cur_lba % sim_cur_sectors + 1;
    reg_sector = static_cast<unsigned char>(s);
    reg_cyl_lo = static_cast<unsigned char>(c);
    reg_cyl_hi = static_cast<unsigned char>(c >> 8);
    reg_dh = static_cast<unsigned char>((reg_dh & 0xF0) | h);
  }
  reg_count = static_cast<unsigned char>(reg_count - 1);
}

void load_buffer() {
  // Storage is in byte order and the bus in words: the even byte becomes the low half (data bits
  // 7-0), the odd byte the high half. store_buffer undoes exactly this.
  const unsigned char *p = &sim_storage[static_cast<size_t>(cur_lba) * 512];
  for (int k = 0; k < 256; ++k)
    buffer[k] = static_cast<unsigned short>(p[2 * k] | (p[2 * k + 1] << 8));
  buf_index = 0;
  drq = true;
}

void store_buffer() {
  unsigned char *p = &sim_storage[static_cast<size_t>(cur_lba) * 512];
  for (int k = 0; k < 256; ++k) {
    p[2 * k] = static_cast<unsigned char>(buffer[k] & 0xFF);
    p[2 * k + 1] = static_cast<unsigned char>(buffer[k] >> 8);
  }
  ++sim_write_count[static_cast<size_t>(cur_lba)];
}

// Runs when the command's busy period ends, not when the command is written. The task file is
// still the one the host set, because register_write refuses changes while the drive is busy.
void run_command() {
  switch (pending_cmd) {
  case 0xEC: // identify device
    build_identification();
    phase = IDENT;
    buf_index = 0;
    drq = true;
    break;
  case 0x91: { // initialise device parameters
    int sectors = reg_count;
    // The register holds the highest head number, hence the + 1. Cylinders follow from the
    // capacity: 1,008,000 sectors with 8 heads of 63 sectors give 2000. A sector count of 0, or a
    // cylinder larger than the whole drive, gives 0 cylinders and aborts the command.
    int heads = (reg_dh & 0x0F) + 1;
    long cylinders = sectors ? sim_total_sectors() / (static_cast<long>(heads) * sectors) : 0;
    if (cylinders == 0) {
      abort_command(0x04);
      break;
    }
    sim_cur_cylinders = static_cast<int>(cylinders > 65535 ? 65535 : cylinders);
    sim_cur_heads = heads;
    sim_cur_sectors = sectors;
    break;
  }
  case 0x20: // read sectors
  case 0x30: // write sectors
    remaining = reg_count ? reg_count : 256;
    cur_lba = task_file_lba();
    if (cur_lba < 0) {
      abort_command(0x10); // ID not found
      break;
    }
    if (pending_cmd == 0x20) {
      phase = READING;
      load_buffer();
    } else {
      phase = WRITING;
      buf_index = 0;
      drq = true;
    }
    break;
  case 0x99: // sleep: only a reset wakes the drive
    sim_asleep = true;
    break;
  default:
    abort_command(0x04);
    break;
  }
}

// Ends a busy period that has run out.
void service() {
  // Nothing runs in the background: the end of a busy period is noticed only when busy_now() or
  // sim_settle() calls here.
  if (!busy || ticks < busy_until) return;
  busy = false;
  Pending p = pending;
  pending = P_NONE;
  switch (p) {
  case P_COMMAND:
    run_command();
    break;
  case P_NEXT_READ:
    advance();
    load_buffer();
    break;
  case P_COMMIT:
    // A write counts its sector down here, after the commit; a read does so in control_lines, once
    // the host has taken the last word.
    if (--remaining > 0) {
      advance();
      buf_index = 0;
      drq = true;
    } else {
      phase = IDLE;
    }
    break;
  case P_NONE:
    break;
  }
}

bool busy_now() {
  if (sim_never_ready || reset_held) return true;
  service();
  return busy;
}

unsigned char status() {
  // While busy, no other status bit is reported. Otherwise 0x50 is drive ready and seek complete,
  // 0x08 data request and 0x01 error.
  if (busy_now()) return 0x80;
  if (drive1_selected()) return 0x00; // no second drive answers
  return static_cast<unsigned char>(0x50 | (drq ? 0x08 : 0) | (ata_err_bit ? 0x01 : 0));
}

// Does not move buf_index: the host fetches the two halves through ports B and C in separate reads
// and must get the same word. control_lines steps on when the read strobe ends.
unsigned short data_word() {
  if (busy_now() || !drq || (phase != IDENT && phase != READING)) {
    protocol("data register read without a data request");
    return 0xFFFF;
  }
  return buffer[buf_index];
}

// 0x48 is chip select (bit 3) with the read strobe (bit 6); the drive puts data on the bus only
// while both are on.
bool reading_register() { return (lines & 0x48) == 0x48 && !reset_held; }

unsigned char bus_low() {
  if (!reading_register()) return 0xFF; // nothing drives the bus
  switch (lines & 7) {
  case 0: return static_cast<unsigned char>(data_word() & 0xFF);
  case 1: return ata_error;
  case 2: return reg_count;
  case 3: return reg_sector;
  case 4: return reg_cyl_lo;
  case 5: return reg_cyl_hi;
  case 6: return static_cast<unsigned char>(reg_dh | 0xA0);
  default: return status();
  }
}

unsigned char bus_high() {
  if (!reading_register() || (lines & 7) != 0) return 0xFF; // 8-bit registers
  return static_cast<unsigned char>(data_word() >> 8);
}

void do_reset() {
  ++sim_resets;
  reg_features = 0;
  reg_count = 1;
  reg_sector = 1;
  reg_cyl_lo = reg_cyl_hi = 0;
  reg_dh = 0;
  ata_error = 0x01; // diagnostics passed
  ata_err_bit = false;
  phase = IDLE;
  drq = false;
  sim_asleep = false;
  // A reset discards the geometry set by command 0x91, so the host has to send it again.
  sim_cur_cylinders = def_cylinders;
  sim_cur_heads = def_heads;
  sim_cur_sectors = def_sectors;
  busy = true;
  busy_until = ticks + RESET_BUSY;
  pending = P_NONE;
}

void register_write(int reg, unsigned short value) {
  // The write is dropped as well as reported. busy_now() first completes a busy period that has
  // run out, so a host that waited long enough is accepted.
  if (busy_now()) {
    protocol("register write while the drive is busy");
    return;
  }
  unsigned char v = static_cast<unsigned char>(value & 0xFF);
  switch (reg) {
  case 0:
    if (phase != WRITING || !drq) {
      protocol("data register write without a data request");
      return;
    }
    buffer[buf_index++] = value;
    if (buf_index == 256) {
      // The drive has the sector: it is written whatever the host does next.
      store_buffer();
      drq = false;
      busy = true;
      busy_until = ticks + SECTOR_BUSY;
      pending = P_COMMIT;
    }
    return;
  case 1: reg_features = v; return;
  case 2: reg_count = v; return;
  case 3: reg_sector = v; return;
  case 4: reg_cyl_lo = v; return;
  case 5: reg_cyl_hi = v; return;
  case 6: reg_dh = v; return;
  default: break;
  }
  // Register writes above are stored whichever drive is selected, but a command for drive 1 is
  // ignored and not recorded.
  if (drive1_selected()) return;
  if (sim_asleep) {
    protocol("command to a sleeping drive");
    return;
  }
  // Reported, yet the new command still goes ahead and the transfer in progress is abandoned.
  if (drq) protocol("command during a data transfer");
  sim_commands.push_back({v, reg_count, reg_sector, reg_cyl_lo, reg_cyl_hi, reg_dh});
  ata_err_bit = false;
  drq = false;
  phase = IDLE;
  pending_cmd = v;
  pending = P_COMMAND;
  busy = true;
  busy_until = ticks + COMMAND_BUSY;
}

// The drive sees PPI port A change from old to now.
void control_lines(unsigned char old, unsigned char now) {
  lines = now;
  // Raising the reset line drops any work in progress and holds the drive busy; the reset itself
  // happens in do_reset when the line falls.
  if (!(old & 0x80) && (now & 0x80)) {
    reset_held = true;
    busy = false;
    pending = P_NONE;
    drq = false;
  }
  if ((old & 0x80) && !(now & 0x80)) {
    reset_held = false;
    do_reset();
  }
  if (reset_held) return;
  if ((now & 0x60) == 0x60) protocol("ATA read and write strobe together");
  if ((old & 0x60) && (now & 0x60) && ((old ^ now) & 0x0F))
    protocol("ATA address or chip select changed during a strobe");
  // The end of the write strobe latches. Address and chip select come from old, as the host may
  // drop them in the same port A write that ends the strobe.
  if ((old & 0x28) == 0x28 && !(now & 0x20)) {
    bool b_out = !(ppi_mode & 0x02);
    // Port C has a direction bit for each half, and both must be outputs for it to drive the high
    // byte. Only port B is checked with a report, because the 8-bit registers ignore the high
    // byte.
    bool c_out = !(ppi_mode & 0x09);
    if (!b_out) protocol("ATA write strobe while PPI port B is an input");
    unsigned short v = static_cast<unsigned short>(((c_out ? ppi_c : 0xFF) << 8) |
                                                   (b_out ? ppi_b : 0xFF));
    register_write(old & 7, v);
  }
  // The end of a read strobe on the data register consumes one word. After 256, a read with
  // sectors left goes busy to fetch the next; identification or the last sector ends the phase.
  if ((old & 0x48) == 0x48 && !(now & 0x40) && (old & 7) == 0 && drq &&
      (phase == IDENT || phase == READING)) {
    if (++buf_index == 256) {
      drq = false;
      if (phase == READING && --remaining > 0) {
        busy = true;
        busy_until = ticks + SECTOR_BUSY;
        pending = P_NEXT_READ;
      } else {
        phase = IDLE;
      }
    }
  }
}

// With port A as an input the drive sees all control lines inactive.
unsigned char port_a_lines() { return (ppi_mode & 0x10) ? 0 : ppi_a; }

void update_lines() {
  unsigned char now = port_a_lines();
  if (now != lines) control_lines(lines, now);
}

// The numbering is the 8255's own with the upper select bit inverted, as bit 3 of a PC parallel
// port's control register reaches its pin inverted: A, B, C and control are 2, 3, 0 and 1 here.
void ppi_write(int reg, unsigned char v) {
  switch (reg) {
  case 0: ppi_c = v; break;
  case 1:
    if (v & 0x80) {
      ppi_mode = v;
      // Clearing port A also drops the ATA lines, so a mode word ends a reset or strobe that was
      // being held.
      ppi_a = ppi_b = ppi_c = 0;
    } else { // port C bit set/reset
      // Bits 3-1 give the bit number and bit 0 its new value: 0x05 sets bit 2, 0x04 clears it.
      int bit = (v >> 1) & 7;
      if (v & 1)
        ppi_c = static_cast<unsigned char>(ppi_c | (1 << bit));
      else
        ppi_c = static_cast<unsigned char>(ppi_c & ~(1 << bit));
    }
    update_lines();
    break;
  case 2:
    ppi_a = v;
    update_lines();
    break;
  default: ppi_b = v; break;
  }
}

unsigned char ppi_read(int reg) {
  switch (reg) {
  case 0: {
    unsigned char in = static_cast<unsigned char>(((ppi_mode & 0x08) ? 0xF0 : 0) |
                                                  ((ppi_mode & 0x01) ? 0x0F : 0));
    // The drive is asked only if some half of port C is an input, since reading the bus can record
    // a protocol error. Output halves read back their latch.
    unsigned char from_drive = in ? bus_high() : 0;
    return static_cast<unsigned char>((from_drive & in) | (ppi_c & ~in));
  }
  case 1: protocol("read of the 8255 control word"); return 0xFF;
  case 2: return (ppi_mode & 0x10) ? 0xFF : ppi_a;
  default: return (ppi_mode & 0x02) ? bus_low() : ppi_b;
  }
}

} // namespace

// Includes the accesses that sim_settle skips over, not just those the host made.
unsigned long long sim_port_accesses() { return ticks; }

// Jumps the clock to the end of the current busy period and completes its work, so that a test can
// look at the final state without polling.
void sim_settle() {
  if (busy) {
    ticks = busy_until > ticks ? busy_until : ticks;
    service();
  }
}

long sim_total_sectors() { return static_cast<long>(def_cylinders) * def_heads * def_sectors; }

long sim_lba(int c, int h, int s) {
  return (static_cast<long>(c) * sim_cur_heads + h) * sim_cur_sectors + s - 1;
}

unsigned sim_word(long lba, int k) {
  const unsigned char *p = &sim_storage[static_cast<size_t>(lba) * 512 + 2 * k];
  return p[0] | (p[1] << 8);
}

void sim_attach_drive(int cylinders, int heads, int sectors) {
  def_cylinders = cylinders;
  def_heads = heads;
  def_sectors = sectors;
  long total = sim_total_sectors();
  sim_storage.assign(static_cast<size_t>(total) * 512, 0);
  // The sector number enters the pattern, so neighbouring sectors differ: sector 0 starts with
  // 0x5B, sector 1 with 0x5D.
  for (size_t i = 0; i < sim_storage.size(); ++i)
    sim_storage[i] = static_cast<unsigned char>((0x5A + i / 512 * 3 + i) | 1); // never zero
  sim_write_count.assign(static_cast<size_t>(total), 0);
  std::snprintf(sim_model, sizeof sim_model, "%-40s", "PW-SIM ATA DISK");
  sim_capabilities = 0x0200;
  sim_never_ready = false;
  sim_refuse_ioperm = false;
  sim_no_port_io = false;
  sim_poll_limit = 100000;
  sim_port_base = 0x378;
  sim_commands.clear();
  sim_commands.reserve(50000);
  sim_protocol_errors = 0;
  sim_first_protocol_error[0] = '\0';
  sim_waits_expired = 0;
  sim_sleep_seconds = 0;
  sim_sleep_seconds_in_reset = 0;
  sim_resets = 0;
  sim_port_granted = false;
  lpt_data = 0;
  lpt_ctrl = 0;
  ticks = 0;
  ppi_mode = 0x9B; // after power-on every port is an input
  ppi_a = ppi_b = ppi_c = 0;
  lines = 0;
  reset_held = false;
  // Comes after ticks, the lines and the default geometry are set, because it uses them. The reset
  // it counts and the busy period it starts are then taken back, so a new drive is ready at once.
  do_reset();
  sim_resets = 0;
  busy = false;
}

// ---- The port layer, as port_io_hw.cpp provides it on real hardware ----

bool port_io_available() { return !sim_no_port_io; }

int port_perm(unsigned long from, unsigned long num, int turn_on) {
  if (sim_refuse_ioperm) {
    errno = EPERM;
    return -1;
  }
  // A wrong range is reported, but the permission is still granted and the run continues.
  if (from != sim_port_base || num != 3) protocol("ioperm on other ports than the card's three");
  sim_port_granted = turn_on != 0;
  return 0;
}

void port_outb(unsigned char value, unsigned short port) {
  ++ticks;
  if (!sim_port_granted) protocol("port write without ioperm");
  if (port == sim_port_base) {
    lpt_data = value;
    return;
  }
  if (port != sim_port_base + 2) {
    protocol("write to a port other than data and control");
    return;
  }
  unsigned char old = lpt_ctrl;
  lpt_ctrl = value;
  if ((value & 0x03) == 0x03) protocol("PPI read and write strobe together");
  if ((value & 0x02) && !(value & 0x20)) protocol("PPI read strobe while the data lines drive");
  if ((old & value & 0x03) && ((old ^ value) & 0x0C)) protocol("PPI select changed during a strobe");
  // The PPI register is latched when the strobe ends, with the select bits from the old value:
  // control 0x09 then 0x08 writes the data latch to port A.
  if ((old & 0x01) && !(value & 0x01)) {
    if (old & 0x20) {
      protocol("PPI write strobe with the data lines switched to input");
      ppi_write((old >> 2) & 3, 0xFF);
    } else {
      ppi_write((old >> 2) & 3, lpt_data);
    }
  }
}

unsigned char port_inb(unsigned short port) {
  ++ticks;
  if (!sim_port_granted) protocol("port read without ioperm");
  if (port == sim_port_base) {
    if (!(lpt_ctrl & 0x20)) return lpt_data; // the port reads back its own latch
    if (!(lpt_ctrl & 0x02)) return 0xFF;     // nothing drives the lines
    return ppi_read((lpt_ctrl >> 2) & 3);
  }
  if (port == sim_port_base + 2) return lpt_ctrl;
  if (port == sim_port_base + 1) return 0x7F;
  protocol("read of a port other than data, status and control");
  return 0xFF;
}

void port_sleep_seconds(int seconds) {
  // No real waiting: the seconds are added up, and separately those spent with reset held, so
  // tests can check the delays. Busy periods do not advance.
  sim_sleep_seconds += seconds;
  if (reset_held) sim_sleep_seconds_in_reset += seconds;
}

bool port_wait_expired(long polls) {
  if (polls < sim_poll_limit) return false;
  ++sim_waits_expired;
  return true;
}

} // namespace pw
