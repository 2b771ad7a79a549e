// cpu_step_on.cpp: micro_step()'s routines for the data path with the bus on
// (a bus source read, a destination driven, D possibly the stack top), one per
// ALU source, function and destination.
#include "engine/cpu_internal.h"

namespace cpu {
namespace {
template <int S, int F, int D>
struct DataOn {
  static constexpr Exec ptr = &exec_data<S, F, D, true>;
};
constexpr Table512<Exec, DataOn> table;
} // namespace

Exec step_data_on(unsigned idx) { return table.op[idx & 511]; }

} // namespace cpu
