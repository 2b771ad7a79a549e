// cpu_state.h: everything a micro step can change but memory, as one record
// taken from the state table (the processor's rows but main memory, and the
// bus latch's), so that two engines' machines can be compared bytewise after
// the same steps and a difference printed where it lies.
#pragma once

#include <cstdint>
#include <string>

struct CpuState {
  std::string bytes; // the rows' elements in table order, little-endian
};

// The registers as they are now. The row named except (e.g. "Tmr_intr",
// which a test's clock may set on its own) reads as zero.
CpuState cpu_state_now(const char *except = nullptr);
// Puts every register of s back into the machine, but the row named except.
void cpu_state_set(const CpuState &s, const char *except = nullptr);
// The record as one line a row (name, then its elements in hex), so that a
// test's message shows the difference.
std::string describe(const CpuState &s);

bool operator==(const CpuState &a, const CpuState &b);
inline bool operator!=(const CpuState &a, const CpuState &b) { return !(a == b); }
