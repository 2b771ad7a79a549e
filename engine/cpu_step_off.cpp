// cpu_step_off.cpp: micro_step()'s routines for the data path with the bus off
// (the D input a constant, possibly rotated by SR_reg), one per ALU source,
// function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct DataOff {
  static constexpr Exec ptr = &exec_data<S, F, D, false>;
};
constexpr Table512<Exec, DataOff> table;
} // namespace

Exec step_data_off(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
