// cpu_state.h: everything a micro step can change but memory, as one record
// without padding, so that two engines' machines can be compared bytewise
// after the same steps and a difference printed where it lies.
#pragma once

#include <cstdint>
#include <string>

struct CpuState {
  int32_t r[16], q, pc, f, md, bnk, sr, stk[18], d, y, cpy;
  uint32_t ma, msk, mc, grp, cmd, cnt;
  uint16_t mcadr, mcstck[8], mcptr, sptr, psw;
  uint8_t c, req, incr, intrr, wr, dsk, tmr, unused;
};

// The Am2901 registers, the stacks, the sequencer, the memory and I/O bus
// registers and the interrupt requests as they are now.
CpuState cpu_state_now();
// Puts every register of s back into the machine.
void cpu_state_set(const CpuState &s);
// The record as lines of hex, so that a test's message shows the difference.
std::string describe(const CpuState &s);

bool operator==(const CpuState &a, const CpuState &b);
inline bool operator!=(const CpuState &a, const CpuState &b) { return !(a == b); }
