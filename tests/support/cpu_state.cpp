// cpu_state.cpp: the micro-engine's registers as one comparable record, row
// by row from the state table: a register with a row is in the record.
#include "support/cpu_state.h"

#include <cstring>
#include <sstream>

#include "engine/cpu.h"
#include "io/io_proc.h"

namespace {

// The rows of the record: the processor's but main memory, then the bus's.
template <typename F> void each_row(F f) {
  for (const StateDevice *d : {&cpu_state, &bus_state})
    for (size_t k = 0; k < d->count; ++k)
      if (d->rows[k].ptr != static_cast<void *>(mem)) f(d->rows[k]);
}

} // namespace

CpuState cpu_state_now(const char *except) {
  CpuState s;
  each_row([&](const StateRow &r) {
    if (except && std::strcmp(r.name, except) == 0)
      s.bytes.append(state_bytes(r), '\0');
    else
      state_append(r, s.bytes);
  });
  return s;
}

void cpu_state_set(const CpuState &s, const char *except) {
  size_t at = 0;
  each_row([&](const StateRow &r) {
    if (!(except && std::strcmp(r.name, except) == 0))
      state_load(r, reinterpret_cast<const unsigned char *>(s.bytes.data() + at));
    at += state_bytes(r);
  });
}

std::string describe(const CpuState &s) {
  std::ostringstream o;
  size_t at = 0;
  each_row([&](const StateRow &r) {
    o << r.name << std::hex;
    for (uint32_t i = 0; i < r.count; ++i) {
      uint64_t v = 0;
      for (unsigned b = 0; b < r.width && at < s.bytes.size(); ++b)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(s.bytes[at++])) << (8 * b);
      o << ' ' << v;
    }
    o << std::dec << '\n';
  });
  return o.str();
}

bool operator==(const CpuState &a, const CpuState &b) { return a.bytes == b.bytes; }
