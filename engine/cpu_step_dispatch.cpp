// cpu_step_dispatch.cpp: micro_step()'s routines for the Mcode dispatch point
// (bus source BS_IFU_NIBBLE): the interrupt check or the jump-table entry of
// the next Mcode byte, and the data path on its low nibble, one per ALU source,
// function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct Dispatch {
  static constexpr Exec ptr = &exec_dispatch<S, F, D>;
};
constexpr Table512<Exec, Dispatch> table;
} // namespace

Exec step_dispatch(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
