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
//
// After an event the machine mostly goes back to the wait it left, often with
// other values (a time the timer's handler moved): the pass found last is then
// chased rather than searched for. The look runs at full speed, and wherever
// it stops on one of the pass's micro addresses it tries the pass from there:
// one pass, run a step at a time, that goes the same way through the same
// words and comes back to the state it started from, proves it.
#include "shell/idle.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The word each step since the reference may have written and the micro
// address it went on to, and while a pass is proved the values those words
// had at its start.
uint32_t written[PASS_MAX];
uint16_t path[PASS_MAX];
uint16_t kept[PASS_MAX];

// The last idle pass found: its start's micro address, its length, and for
// each step the word it may have written and the next micro address; and for
// each micro address the first place in the pass that starts there (NO_PLACE:
// none). A pass may be tried from any of its places, with the state there as
// its start.
constexpr uint16_t NO_PLACE = 0xFFFF;
uint16_t known_adr = 0;
uint32_t known_steps = 0; // 0: none
uint32_t known_written[PASS_MAX];
uint16_t known_path[PASS_MAX];
uint16_t known_place[1u << 16];
// Looks since the pass was last found. After a few the pass is no longer
// only chased: a look searches for another.
uint32_t known_misses = 0;
constexpr uint32_t CHASES_MAX = 2;
// A chase's steps at full speed between two stops.
constexpr uint32_t CHASE_STEPS = 64;

// The try in progress: the place it started from, its steps so far, its
// start's state, words and Mcode count.
uint32_t try_place = 0, try_lam = 0, try_mcodes_at = 0;
std::vector<unsigned char> try_ref;
uint16_t try_kept[PASS_MAX];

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
  try_ref.resize(small_bytes);
  std::fill(std::begin(known_place), std::end(known_place), NO_PLACE);
}

void take_state(std::vector<unsigned char> &state) {
  unsigned char *q = state.data();
  for (const Part &x : small_parts) {
    if (x.atomic)
      *q = reinterpret_cast<clock_flag *>(x.p)->load(std::memory_order_relaxed);
    else
      std::memcpy(q, x.p, x.n);
    q += x.n;
  }
}

void take_ref() {
  take_state(ref);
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

// Keeps the values of the words a pass may write, at its start.
void keep_words(const uint32_t *words, uint16_t *values, uint32_t steps) {
  for (uint32_t k = 0; k < steps; ++k) values[k] = words[k] < MEM_WORDS ? mem[words[k]] : 0;
}

// The words the pass may have written hold what they held at its start.
bool kept_unchanged(const uint32_t *words, const uint16_t *values, uint32_t steps) {
  for (uint32_t k = 0; k < steps; ++k)
    if (words[k] < MEM_WORDS && mem[words[k]] != values[k]) return false;
  return true;
}

// While the console's checks are on, the look's steps go through them, and
// look_stopped tells that one stopped the machine.
uint64_t (*look_checks)(uint64_t n, bool &stopped) = nullptr;
bool look_stopped = false;

// One step of the look; false when a check stopped the machine (before the
// step, or after it: i counts the steps run).
bool look_step(uint32_t &i) {
  if (!look_checks) {
    micro_step();
    ++i;
    return true;
  }
  i += static_cast<uint32_t>(look_checks(1, look_stopped));
  return !look_stopped;
}

// n steps at full speed (with the checks while they are on).
bool look_run(uint32_t n, uint32_t &i) {
  if (!look_checks) {
    micro_run(n);
    i += n;
    return true;
  }
  i += static_cast<uint32_t>(look_checks(n, look_stopped));
  return !look_stopped;
}

// The pass the search found (written and path of its length) becomes the
// known one.
void learn_pass(uint32_t steps) {
  for (uint32_t k = 0; k < known_steps; ++k) known_place[known_path[k]] = NO_PLACE;
  known_adr = ref_adr;
  known_steps = steps;
  std::memcpy(known_written, written, sizeof written[0] * steps);
  std::memcpy(known_path, path, sizeof path[0] * steps);
  // Place k starts at the address step k - 1 went on to (place 0 at the start).
  known_place[known_adr] = 0;
  for (uint32_t k = 1; k < steps; ++k)
    if (known_place[known_path[k - 1]] == NO_PLACE) known_place[known_path[k - 1]] = static_cast<uint16_t>(k);
}

void try_start(uint32_t place) {
  take_state(try_ref);
  keep_words(known_written, try_kept, known_steps);
  try_place = place;
  try_lam = 0;
  try_mcodes_at = mc_cnt;
}

// The try's next step has run, and may have written at: -1 the try failed,
// 1 the pass is proved (pass set), 0 it goes on.
int try_step(uint32_t at, IdlePass &pass) {
  uint32_t k = try_place + try_lam;
  if (k >= known_steps) k -= known_steps;
  if (known_written[k] != at || known_path[k] != bs_mcadr) return -1; // another way, or another word
  if (++try_lam < known_steps) return 0;
  if (!same_as(try_ref) || !kept_unchanged(known_written, try_kept, known_steps)) return -1;
  pass.steps = known_steps;
  pass.mcodes = mc_cnt - try_mcodes_at;
  return 1;
}

// Chases the known pass through n steps; returns the steps run (fewer than
// n when the pass was proved).
uint32_t chase(uint32_t n, IdlePass &pass) {
  uint32_t i = 0;
  while (i < n) {
    const uint16_t place = known_place[bs_mcadr];
    if (place != NO_PLACE && n - i >= known_steps) {
      try_start(place);
      const uint32_t effects = host_effects;
      for (;;) {
        const uint32_t bank = static_cast<uint32_t>(Bnk_reg);
        if (!look_step(i)) return i;
        if (host_effects != effects) break;
        const int r = try_step((bank << 16) + Ma_reg, pass);
        if (r > 0) return i;
        if (r < 0) break;
      }
    }
    if (!look_run(n - i < CHASE_STEPS ? n - i : CHASE_STEPS, i)) return i;
  }
  return n;
}

// Searches n steps for an idle pass, one step at a time; returns the steps
// run (fewer than n when a pass was proved).
uint32_t search(uint32_t n, IdlePass &pass) {
  take_ref();
  uint32_t effects = host_effects;
  uint32_t power = 1, lam = 0; // Brent's search: the reference moves after power steps
  uint32_t period = 0;         // while proving: the pass's length
  uint32_t mcodes_at = 0;
  int proofs = 0;
  bool trying = false; // the known pass is tried from its start
  uint32_t end = n; // the search gave up: the known pass's try may go on to here
  bool searching = true;
  uint32_t i = 0;
  while (i < end) {
    if (!trying && known_steps && bs_mcadr == known_adr) {
      try_start(0);
      trying = true;
    }
    const uint32_t bank = static_cast<uint32_t>(Bnk_reg);
    if (!look_step(i)) return i;
    // The one word this step may have written: the address register's value
    // in the bank the step started with.
    const uint32_t at = (bank << 16) + Ma_reg;
    if (host_effects != effects) {
      // The stretch since the reference reached the host: it is no idle pass.
      effects = host_effects;
      trying = false;
      period = 0;
      take_ref();
      power = 1;
      lam = 0;
      continue;
    }
    if (trying) {
      const int r = try_step(at, pass);
      if (r > 0) return i;
      if (r < 0) trying = false;
    }
    if (!searching) continue;
    if (period != 0 && written[lam] != at) {
      lam = period; // the proving pass wrote elsewhere: no repeat
    } else {
      written[lam] = at;
      path[lam] = bs_mcadr;
      ++lam;
      if (same_as_ref()) {
        if (period == 0) {
          // The registers repeat after lam steps: keep the words the pass may
          // have written and prove it on the next pass, which must write the
          // same places and leave them as they are now.
          if (++proofs > PROOFS_MAX) {
            searching = false;
          } else {
            period = lam;
            keep_words(written, kept, period);
            lam = 0;
            mcodes_at = mc_cnt;
            continue;
          }
        } else if (lam == period && kept_unchanged(written, kept, period)) {
          pass.steps = period;
          pass.mcodes = mc_cnt - mcodes_at;
          learn_pass(period);
          return i;
        }
      } else if (period == 0 ? lam < power : lam < period) {
        continue;
      } else if (period == 0 && power < PASS_MAX) {
        take_ref();
        power <<= 1;
        lam = 0;
        continue;
      } else if (period == 0) {
        searching = false; // no repeat this short
      }
    }
    if (!searching) {
      // The known pass may still start within a pass and be proved in the
      // next one.
      const uint32_t more = trying ? known_steps - try_lam : 2 * known_steps;
      if (n - i > more) end = i + more;
      continue;
    }
    // The proof failed (memory changed, or the registers repeated at another
    // length): search afresh from here.
    period = 0;
    take_ref();
    power = 1;
    lam = 0;
  }
  if (i < n && !look_run(n - i, i)) return i;
  return n;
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

uint32_t idle_run(uint32_t n, IdlePass &pass, uint64_t (*checked)(uint64_t n, bool &stopped), bool &stopped) {
  build_parts();
  pass = IdlePass{};
  ++idle_stats.looks;
  look_checks = checked;
  look_stopped = false;
  const bool chasing = known_steps && known_misses < CHASES_MAX;
  const uint32_t ran = chasing ? chase(n, pass) : search(n, pass);
  stopped = look_stopped;
  if (stopped) {
    pass = IdlePass{};
    return ran;
  }
  if (pass.steps) {
    ++idle_stats.found;
    known_misses = 0;
    gap = 1;
    wait = 0;
    return ran;
  }
  // A search that found nothing leaves the known pass to be chased again.
  known_misses = chasing ? known_misses + 1 : 0;
  // Only a look that had a slice's room at least makes the next ones rarer.
  if (n >= 2048) {
    wait = gap - 1;
    if (gap < GAP_MAX) gap <<= 1;
  }
  return n;
}
