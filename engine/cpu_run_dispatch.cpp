// cpu_run_dispatch.cpp: micro_run's ops for a dispatch point that jumps
// through the jump table, sequencer, data path and exit in one, one per ALU
// source, function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct RunDispatch {
  static constexpr OpFn ptr = &run_dispatch_jump<S, F, D>;
};
constexpr Table512<OpFn, RunDispatch> table;
} // namespace

OpFn run_dispatch(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
