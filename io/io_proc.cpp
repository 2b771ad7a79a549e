// io_proc.cpp: the Lilith's I/O bus, its system devices and the Magnet and
// display stubs.
// After an address operation the bus counts data transfers modulo 4: the first
// is a dummy (a read gives 0 and clears the read latch), the second reaches the
// device, the third and fourth repeat the latched read value. Every device side
// effect therefore happens at most once per four transfers.
#include "io/io_proc.h"

#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "shell/host_ui.h"
#include "shell/input_log.h"
#include "shell/interrupts.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "shell/sim_error.h"

unsigned io_grp = 0;
unsigned io_cmd = 0;
unsigned io_cnt = 0;
int cpy = 0;

uint16_t KbVal = 0;
uint16_t KbFlag = 0;
std::FILE *SimCmdf = nullptr;
bool SimRdCmdf = false;
uint16_t MouseX = 0;
uint16_t MouseY = 0;
uint16_t MouseKeys = 0;

namespace {

constexpr int MAGNET_ID = 0xFF22;  // what the network interface answers on register 1
constexpr int DSP_ID = 0x39EA;     // what the display controller answers on register 4
constexpr int MOUSE_MASK = 0x3FF;  // the position counters are ten bits wide
constexpr int KB_END_OF_STREAM = 0; // the read that finds the command file exhausted

// Type-ahead behind the waiting key: a ring of KEY_AHEAD codes.
uint16_t key_ring[KEY_AHEAD];
int key_first = 0, key_count = 0;

// Next keyboard character of the command file. A line end, LF or CR LF, reaches
// the Lilith as one carriage return whatever the host's text convention.
int next_cmd_char() {
  int c = std::fgetc(SimCmdf);
  if (c == EOF) return EOF;
  if (c == '\r') {
    int next = std::fgetc(SimCmdf);
    if (next != '\n' && next != EOF) std::ungetc(next, SimCmdf);
    return 13;
  }
  if (c == '\n') return 13;
  return c;
}

int keyboard_data() {
  int v = KbVal;
  if (SimRdCmdf) {
    int c = SimCmdf ? next_cmd_char() : EOF;
    if (c == EOF) {
      stop_cmd_stream();
      v = KB_END_OF_STREAM;
    } else {
      v = c;
    }
  }
  KbFlag = 0;
  // A held key waits next; while a file streams, held keys wait for its end.
  if (!SimRdCmdf && key_count > 0) {
    KbVal = key_ring[key_first];
    key_first = (key_first + 1) % KEY_AHEAD;
    --key_count;
    KbFlag = 1;
  }
  return v;
}

const StateRow bus_rows[] = {
    STATE_RANGE(io_grp, STATE_SAVE | STATE_SHOW, 0, 7, "group of the current I/O address"),
    STATE_RANGE(io_cmd, STATE_SAVE | STATE_SHOW, 0, 7, "register of the current I/O address"),
    STATE_RANGE(io_cnt, STATE_SAVE | STATE_SHOW, 0, 3, "data transfers since the address, modulo 4"),
    STATE_ROW(cpy, STATE_SAVE | STATE_SHOW, "read latch"),
};

const StateRow sys_rows[] = {
    STATE_ROW(KbVal, STATE_SAVE | STATE_SHOW, "code of the waiting key"),
    STATE_ROW(KbFlag, STATE_SAVE | STATE_SHOW, "a key waits to be read"),
    STATE_ROW(key_ring, STATE_SAVE, "keys typed ahead"),
    STATE_RANGE(key_first, STATE_SAVE | STATE_SHOW, 0, KEY_AHEAD - 1, "first key typed ahead in key_ring"),
    STATE_RANGE(key_count, STATE_SAVE | STATE_SHOW, 0, KEY_AHEAD, "keys typed ahead"),
    STATE_ROW(SimRdCmdf, STATE_SHOW, "a command file streams as keyboard input"),
    STATE_ROW(MouseX, STATE_SAVE | STATE_SHOW, "mouse position counter x"),
    STATE_ROW(MouseY, STATE_SAVE | STATE_SHOW, "mouse position counter y"),
    STATE_ROW(MouseKeys, STATE_SAVE | STATE_SHOW, "mouse buttons: 1 left, 2 middle, 4 right"),
};

} // namespace

const StateDevice bus_state = STATE_DEVICE("bus", bus_rows);
const StateDevice sys_state = STATE_DEVICE("sys", sys_rows);

void start_cmd_stream(std::FILE *f) {
  if (!f) return;
  if (!input_passes(INPUT_STREAM, 0, 0, 0, f)) {
    std::fclose(f);
    return;
  }
  if (SimCmdf && SimCmdf != f) std::fclose(SimCmdf);
  SimCmdf = f;
  SimRdCmdf = true;
}

void stop_cmd_stream() {
  if (SimCmdf) std::fclose(SimCmdf);
  SimCmdf = nullptr;
  SimRdCmdf = false;
}

void key_typed(uint16_t code) {
  if (!input_passes(INPUT_KEY, code)) return;
  if (!KbFlag && key_count == 0 && !SimRdCmdf) {
    KbVal = code;
    KbFlag = 1;
    return;
  }
  if (key_count == KEY_AHEAD) return;
  key_ring[(key_first + key_count) % KEY_AHEAD] = code;
  ++key_count;
}

int keys_held() { return key_count; }

void mouse(int dx, int dy, int keys) {
  if (!input_passes(INPUT_MOUSE_MOVE, dx, dy, keys)) return;
  MouseX = static_cast<uint16_t>((MouseX + dx) & MOUSE_MASK);
  MouseY = static_cast<uint16_t>((MouseY + dy) & MOUSE_MASK);
  if (keys != -1) MouseKeys = static_cast<uint16_t>(keys);
}

int sys_io_rd(int reg) {
  switch (reg) {
    case 0: return SimDspLsc ? 0 : 1; // 1 = portrait 704 x 928
    case 1: {
      int v = KbFlag;
      // While streaming, a key is always waiting by the next poll: the stream is
      // paced by the Lilith's own status reads.
      if (SimRdCmdf) KbFlag = 1;
      return v;
    }
    case 2: return keyboard_data();
    case 3: return MouseKeys;
    case 4: return UCSD_XMIT() & 0xFF;
    case 5: return V24_rxr ? 3 : 1;
    case 6: return MouseX;
    case 7: return MouseY;
    default:
      sim_error(ERR_SYS_READ, "Undefined SYS-IO read operation", reg, false);
      return 0;
  }
}

void sys_io_wr(int reg, int value) {
  switch (reg) {
    case 1: std::printf("%2x -1-\n", static_cast<unsigned>(value & 0xFFFF)); break;
    case 2: std::printf("%2x -2-\n", static_cast<unsigned>(value & 0xFFFF)); break;
    case 3: flag_clear(Tmr_intr); break; // timer acknowledge
    case 4: UCSD_RCV(static_cast<unsigned char>(value & 0xFF)); break;
    case 5: sim_error(ERR_SYS_WRITE, "Undefined SYS-IO  write operation", reg, false); break;
    case 6: MouseX = 0; MouseY = 0; break;
    default: break; // 0 (display format) and 7 accept the word and do nothing
  }
}

void sys_power_on() {
  KbVal = KbFlag = 0;
  key_first = key_count = 0;
  stop_cmd_stream();
  MouseX = MouseY = MouseKeys = 0;
  flag_clear(Tmr_intr);
  floppy::reset_floppy();
}

int Magnet_rd(int reg) {
  if (reg == 1) return MAGNET_ID;
  sim_error(ERR_MAGNET_READ, "Unknown Magnet IO read operation", reg, false);
  return 0xFFFF;
}

void Magnet_wr(int reg, int /*value*/) {
  if (reg == 0 || reg == 1 || reg == 4 || reg == 5) {
    std::snprintf(Msgbuf, sizeof Msgbuf, "magnet opr %d", reg);
    TextBoxMsg(Msgbuf);
  } else {
    sim_error(ERR_MAGNET_WRITE, "Unknown Magnet IO  write operation", reg, false);
  }
}

int dsp_io_rd(int reg) {
  if (reg == 4) return DSP_ID;
  sim_error(ERR_DSP_READ, "Unknown display IO read operation", reg, false);
  return 0;
}

void dsp_io_wr(int reg, int /*value*/) {
  if (reg == 4 || reg == 5) return;
  sim_error(ERR_DSP_WRITE, "Undefined display IO  write operation", reg, false);
}

const IoDevice io_devices[8] = {
    {"system", sys_io_rd, sys_io_wr, sys_power_on},
    {"MD120 cartridge disk", dsk_io_rd, dsk_io_wr, dsk_power_on},
    {"WD1001 with ST419 disk", mfm_io_rd, mfm_io_wr, mfm_power_on},
    {"Magnet network", Magnet_rd, Magnet_wr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {"display", dsp_io_rd, dsp_io_wr, nullptr},
};

void io_power_on() {
  io_grp = io_cmd = io_cnt = 0;
  cpy = 0;
  for (const IoDevice &d : io_devices)
    if (d.power_on) d.power_on();
}

void io_opr(char op, int *value) {
  switch (op) {
    case 'a':
      io_grp = (static_cast<unsigned>(*value) >> 3) & 7;
      io_cmd = static_cast<unsigned>(*value) & 7;
      io_cnt = 0;
      return;
    case 'r': {
      unsigned count = io_cnt;
      io_cnt = (io_cnt + 1) & 3;
      if (count == 0) {
        cpy = 0;
        *value = 0;
        return;
      }
      if (count != 1) {
        *value = cpy;
        return;
      }
      const IoDevice &d = io_devices[io_grp & 7];
      if (!d.read) {
        sim_error(ERR_IO_READ_GROUP, "read from unassigned IO group", static_cast<int>(io_grp), false);
        *value = cpy;
        return;
      }
      // The keyboard's data and the V24 line's byte consume an input, and the
      // disk controllers' reads may move their files: effects beyond the table.
      if (io_grp == 1 || io_grp == 2 || (io_grp == 0 && (io_cmd == 2 || io_cmd == 4))) ++host_effects;
      cpy = d.read(static_cast<int>(io_cmd)) & 0xFFFF;
      *value = cpy;
      return;
    }
    case 'w': {
      unsigned count = io_cnt;
      io_cnt = (io_cnt + 1) & 3;
      if (count != 1) return;
      const IoDevice &d = io_devices[io_grp & 7];
      if (!d.write) {
        sim_error(ERR_IO_WRITE_GROUP, "write to unassigned IO group", static_cast<int>(io_grp), false);
        return;
      }
      ++host_effects;
      d.write(static_cast<int>(io_cmd), *value & 0xFFFF);
      return;
    }
    default:
      return;
  }
}
