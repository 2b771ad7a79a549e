// cpu_run_off.cpp: the data-path ops of micro_run's blocks with the bus off
// (the D input a constant, possibly rotated by SR_reg), one per ALU source,
// function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct RunOff {
  static constexpr OpFn ptr = &run_data<S, F, D, RB_OFF>;
};
constexpr Table512<OpFn, RunOff> table;
} // namespace

OpFn run_data_off(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
