// cpu_run_fast.cpp: the data-path ops of micro_run's blocks with the bus on
// and a source and destination that need no call (register A, Md_reg, an
// instruction byte, the stack top; Md_reg, Ma_reg or none), one per ALU
// source, function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct RunFast {
  static constexpr OpFn ptr = &run_data<S, F, D, RB_FAST>;
};
constexpr Table512<OpFn, RunFast> table;
} // namespace

OpFn run_data_fast(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
