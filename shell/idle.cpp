// idle.cpp: the idle pass's detector. A look runs its slice one micro step at
// a time and searches the states it passes for a repeat, as Brent's cycle
// search does: a reference state is kept, each step's state is compared with
// it, and the reference moves to the current state at every power of two
// steps, so a repeat of any length after any lead-in is found within about
// three times their sum. The comparison is cheap (the next micro address, then
// the registers and the devices' small rows, a few hundred bytes); when those
// repeat, the next pass proves the repeat on memory: a step writes at most one
// word, at the address register's value, so the first pass tells the words a
// pass may write, and the second must write the same ones and leave them as
// they were. Counters that only count (the step and Mcode counts of the run)
// are not compared; the loop adds the skipped passes to them.
#include "shell/idle.h"

#include <cstring>
#include <vector>

#include "engine/cpu.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/shell_state.h"

IdleStats idle_stats;

namespace {

// A look gives up on a repeat longer than this, and after this many passes
// whose registers repeated but that did not repeat whole.
constexpr uint32_t PASS_MAX = 1u << 14;
constexpr int PROOFS_MAX = 2;
// Slices between two looks after looks that found nothing: doubling up to
// this (2M micro steps), so a busy machine spends well under 1% on them.
constexpr uint32_t GAP_MAX = 1024;

uint32_t gap = 1;  // slices from one look to the next
uint32_t wait = 0; // slices left before the next look

// The compared rows, as (place, bytes); the atomic timer request by its
// value. Every row of the machine's table but the run's counters, memory and
// the devices' buffers (rows of more than SMALL_ROW bytes): a buffer changes
// only inside its device's register accesses, and every access that can
// change one (a disk controller's, the V24 line's data) is a host effect,
// which already makes a stretch no idle pass.
struct Part {
  unsigned char *p;
  size_t n;
  bool atomic;
};
constexpr size_t SMALL_ROW = 64; // bytes
std::vector<Part> small_parts;
std::vector<unsigned char> ref;   // the rows at the reference step
uint16_t ref_adr = 0;             // bs_mcadr at the reference step

// The word each step since the reference may have written, and while a pass
// is proved the values those words had at its start.
uint32_t written[PASS_MAX];
uint16_t kept[PASS_MAX];

// The last idle pass found: its start (the small rows), length, words and
// Mcodes. After an event the machine mostly comes back to the same wait; a
// look that meets this start proves the pass at once instead of searching.
std::vector<unsigned char> known_ref;
uint16_t known_adr = 0;
uint32_t known_steps = 0; // 0: none
uint32_t known_written[PASS_MAX];

void build_parts() {
  if (!small_parts.empty()) return;
  size_t small_bytes = 0;
  for (size_t d = 0; d < machine_state_count; ++d) {
    const StateDevice &dev = *machine_state[d];
    if (&dev == &run_state) continue;
    for (size_t k = 0; k < dev.count; ++k) {
      const StateRow &r = dev.rows[k];
      if (r.ptr == static_cast<void *>(mem) || r.ptr == static_cast<void *>(&mc_cnt)) continue;
      if (!(r.flags & (STATE_SAVE | STATE_SHOW))) continue;
      const Part part{static_cast<unsigned char *>(r.ptr), state_bytes(r), (r.flags & STATE_ATOMIC) != 0};
      if (part.n > SMALL_ROW && &dev != &cpu_state) continue;
      small_parts.push_back(part);
      small_bytes += part.n;
    }
  }
  ref.resize(small_bytes);
}

void take_ref() {
  unsigned char *q = ref.data();
  for (const Part &x : small_parts) {
    if (x.atomic)
      *q = reinterpret_cast<clock_flag *>(x.p)->load(std::memory_order_relaxed);
    else
      std::memcpy(q, x.p, x.n);
    q += x.n;
  }
  ref_adr = bs_mcadr;
}

bool same_as(const std::vector<unsigned char> &state) {
  const unsigned char *q = state.data();
  for (const Part &x : small_parts) {
    if (x.atomic) {
      if (*q != reinterpret_cast<clock_flag *>(x.p)->load(std::memory_order_relaxed)) return false;
    } else if (std::memcmp(q, x.p, x.n) != 0) {
      return false;
    }
    q += x.n;
  }
  return true;
}

bool same_as_ref() { return bs_mcadr == ref_adr && same_as(ref); }

// The words the pass may have written hold what they held at its start.
bool kept_unchanged(uint32_t steps) {
  for (uint32_t k = 0; k < steps; ++k)
    if (written[k] < MEM_WORDS && mem[written[k]] != kept[k]) return false;
  return true;
}

} // namespace

bool idle_look_due() {
  if (wait == 0) return true;
  --wait;
  return false;
}

void idle_wake() {
  gap = 1;
  wait = 0;
}

uint32_t idle_run(uint32_t n, IdlePass &pass) {
  build_parts();
  pass = IdlePass{};
  ++idle_stats.looks;
  take_ref();
  uint32_t effects = host_effects;
  uint32_t power = 1, lam = 0; // Brent's search: the reference moves after power steps
  uint32_t period = 0;         // while proving: the pass's length
  uint32_t mcodes_at = 0;
  int proofs = 0;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t bank = static_cast<uint32_t>(Bnk_reg);
    micro_step();
    ++i;
    // The one word this step may have written: the address register's value
    // in the bank the step started with.
    const uint32_t at = (bank << 16) + Ma_reg;
    if (host_effects != effects) {
      // The stretch since the reference reached the host: it is no idle pass.
      effects = host_effects;
      period = 0;
      take_ref();
      power = 1;
      lam = 0;
      continue;
    }
    if (period == 0 && known_steps && bs_mcadr == known_adr && same_as(known_ref)) {
      // The start of the last idle pass: prove that pass from here.
      ref = known_ref;
      ref_adr = known_adr;
      period = known_steps;
      std::memcpy(written, known_written, sizeof written[0] * period);
      for (uint32_t k = 0; k < period; ++k) kept[k] = written[k] < MEM_WORDS ? mem[written[k]] : 0;
      lam = 0;
      mcodes_at = mc_cnt;
      continue;
    }
    if (period != 0 && written[lam] != at) {
      lam = period; // the proving pass wrote elsewhere: no repeat
    } else {
      written[lam] = at;
      ++lam;
      if (same_as_ref()) {
        if (period == 0) {
          // The registers repeat after lam steps: keep the words the pass may
          // have written and prove it on the next pass, which must write the
          // same places and leave them as they are now.
          if (++proofs > PROOFS_MAX) break;
          period = lam;
          for (uint32_t k = 0; k < period; ++k) kept[k] = written[k] < MEM_WORDS ? mem[written[k]] : 0;
              lam = 0;
          mcodes_at = mc_cnt;
          continue;
        }
        if (lam == period && kept_unchanged(period)) {
          pass.steps = period;
          pass.mcodes = mc_cnt - mcodes_at;
          known_ref = ref;
          known_adr = ref_adr;
          known_steps = period;
          std::memcpy(known_written, written, sizeof written[0] * period);
          break;
        }
      } else if (period == 0 ? lam < power : lam < period) {
        continue;
      } else if (period == 0 && power < PASS_MAX) {
        take_ref();
        power <<= 1;
        lam = 0;
        continue;
      } else if (period == 0) {
        break; // no repeat this short
      }
    }
    // The proof failed (memory changed, or the registers repeated at another
    // length): search afresh from here.
    period = 0;
    take_ref();
    power = 1;
    lam = 0;
  }
  if (pass.steps) {
    ++idle_stats.found;
    gap = 1;
    wait = 0;
    return i;
  }
  if (i < n) micro_run(n - i);
  // Only a look that had a slice's room at least makes the next ones rarer.
  if (n >= 2048) {
    wait = gap - 1;
    if (gap < GAP_MAX) gap <<= 1;
  }
  return n;
}
