// cpu_run_slow.cpp: the data-path ops of micro_run's blocks with the bus on
// and any source or destination (the I/O bus, the program counter, the
// registers of the sequencer and the shifter), one per ALU source, function
// and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct RunSlow {
  static constexpr OpFn ptr = &run_data<S, F, D, RB_SLOW>;
};
constexpr Table512<OpFn, RunSlow> table;
} // namespace

OpFn run_data_slow(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
