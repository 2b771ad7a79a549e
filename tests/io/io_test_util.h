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

// Power-on state of the bus and of every device in the bus's table. A loaded
// cartridge image is dropped without being written back.
inline void reset_io_state() {
  io_power_on();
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
