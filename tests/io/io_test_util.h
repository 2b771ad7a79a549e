// io_test_util.h: helpers shared by the I/O tests: putting the bus and the
// devices back into their power-on state, driving the bus as the microcode
// does, and the exact message-box block of a non-fatal error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_proc.h"
#include "shell/settings.h"
#include "support/host_ui_double.h"

// Power-on state of the bus, the system devices and both disk controllers.
// A loaded cartridge image is dropped without being written back.
inline void reset_io_state() {
  io_grp = io_cmd = io_cnt = 0;
  cpy = 0;
  KbVal = KbFlag = 0;
  stop_cmd_stream();
  MouseX = MouseY = MouseKeys = 0;
  flag_clear(Tmr_intr);
  Dsk_intr = 0;

  bool wb = SimDskWrtBk;
  SimDskWrtBk = false;
  close_dsk_image();
  dsk_changes_dropped = false;
  SimDskWrtBk = wb;
  SimDskOn = true;
  rd_ptr = wr_ptr = 0;
  track_hi = track_lo = sector = 0;
  for (auto &w : sector_buffer) w = 0;

  close_mfm_image();
  for (auto &b : mfm_buffer) b = 0;
  mfm_ptr = mfm_sect_cnt = mfm_sect = mfm_cyl_lo = mfm_cyl_hi = mfm_sdh = 0;
  mfm_write_pending = false;
  rec_clear();
}

// The bus as the microcode drives it.
inline void bus_addr(int a) { io_opr('a', &a); }
inline int bus_read() {
  int v = -12345;
  io_opr('r', &v);
  return v;
}
inline void bus_write(int v) { io_opr('w', &v); }
// Address, dummy read, device read: one register read as the firmware does it.
inline int dev_read(int addr) {
  bus_addr(addr);
  bus_read();
  return bus_read();
}
// Address, dummy write, device write.
inline void dev_write(int addr, int v) {
  bus_addr(addr);
  bus_write(0);
  bus_write(v);
}
inline int io_address(int group, int reg) { return (group << 3) | reg; }

// The whole contents of a host file ("" when missing), read in one piece.
inline std::string slurp(const std::string &path) {
  std::string s;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// The message-box lines of a non-fatal error.
inline std::vector<std::string> error_block(int code, const std::string &msg, unsigned data) {
  std::vector<std::string> v = {"", "=== Simulation error === ",
                                "Err Code =  " + std::to_string(code), "Err Msg  : ", msg};
  if (data != 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "Err data  = 0x%x", data);
    v.push_back(buf);
  }
  return v;
}
