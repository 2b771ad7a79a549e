// fuzz_micro_step.cpp: micro_run() against the general step on random
// microcode. The input gives up to 64 microwords (repeated over the whole
// store, so that every jump lands on one of them), a jump table, the
// registers, the start of memory and a schedule of request changes. The
// reference runs every step through micro_step_general() and records the
// machine after each; a word that would end the process (a stack overflow, an
// illegal code) is stepped over, in both runs alike, as are the requests
// changed between steps. Then micro_run() replays the same steps in chunks of
// random size mixed with single micro_step() calls, and after every chunk the
// registers, flags, stacks and micro address must be those of the reference
// at that step; memory must agree at the end. micro_run replays them once
// with the native tier (where the build has it) and once with the superblocks.
//
// Input: byte 0 the number of words; 5 bytes per word (b05 first); 32 bytes
// of jump-table entries; 48 bytes of registers; 4 bytes seeding memory and
// the chunk sizes; then pairs of bytes (steps until the next change, change).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cpu.h"
#include "engine/microword.h"
#include "engine/proms.h"
#include "io/io_proc.h"
#include "support/cpu_state.h"
#include "support/host_ui_double.h"

namespace {

constexpr unsigned kSteps = 3000;
constexpr unsigned kMemoryFilled = 0x4000; // words at the start of memory taken from the seed

struct In {
  const uint8_t *p;
  size_t n, pos = 0;
  uint8_t byte() { return pos < n ? p[pos++] : 0; }
  unsigned word() { return byte() | (static_cast<unsigned>(byte()) << 8); }
};

using Regs = CpuState;
Regs regs_now() { return cpu_state_now(); }
void set_regs(const Regs &s) { cpu_state_set(s); }

[[noreturn]] void broken(const char *what, unsigned step, const Regs *ref = nullptr, const Regs *run = nullptr) {
  std::fprintf(stderr, "\n*** micro_run differs from the general step: %s, after step %u\n", what, step);
  if (ref) std::fprintf(stderr, "general:\n%s\n", describe(*ref).c_str());
  if (run) std::fprintf(stderr, "micro_run:\n%s\n", describe(*run).c_str());
  std::abort();
}

// Whether the general step may run the word at bs_mcadr without ending the
// process.
bool safe_to_run() {
  const MCODE &mc = micro_code[bs_mcadr & 0xFFF];
  const bool seq_acts = mc.alu_fmt || !cond(mc.cond_sel);
  if (seq_acts) {
    if (mc.seq_op != SEQ_POP && mc.seq_op != SEQ_RET && mc.seq_op != SEQ_CALL && mc.seq_op != SEQ_CONT &&
        mc.seq_op != SEQ_JUMP)
      return false;
    if ((mc.seq_op == SEQ_POP || mc.seq_op == SEQ_RET) && mc_stack_ptr == 0) return false;
    if (mc.seq_op == SEQ_CALL && mc_stack_ptr == 7) return false;
  }
  if (!mc.alu_fmt) return true;
  if (mc.bus_en && mc.bus_src > BS_INTMSK && mc.bus_src < BS_F) return false;
  if (mc.bus_en && mc.bus_dst > BD_INTMSK && mc.bus_dst < BD_BANK) return false;
  if (!mc.stack_off && mc.bus_dst && stack_ptr == 0) return false;
  if (!mc.stack_off && !mc.bus_dst && stack_ptr == 17) return false;
  return true;
}

// A change between two steps: a request, the mask, or stepping over a word.
struct Event {
  unsigned step;
  int kind; // 0..5 requests and flags, 6 go to adr
  unsigned adr;
};

void apply(const Event &e) {
  switch (e.kind) {
  case 0: flag_set(Tmr_intr); break;
  case 1: flag_clear(Tmr_intr); break;
  case 2: Dsk_intr = 1; break;
  case 3: Dsk_intr = 0; break;
  case 4: int_msk_reg ^= 0x0A; break;
  case 5: Req ^= 1; break;
  default: bs_mcadr = static_cast<uint16_t>(e.adr); break;
  }
}

uint32_t xorshift(uint32_t &x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

std::vector<uint16_t> start_memory(MEM_WORDS), ref_memory(MEM_WORDS);
std::vector<Regs> ref_after; // the reference's registers after each step
Regs start_regs;


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  // The microcode: every address holds one of the input's words.
  const unsigned nwords = 1 + in.byte() % 64;
  MCODE words[64];
  for (unsigned i = 0; i < nwords; ++i) {
    unsigned b[5];
    for (unsigned &x : b) x = in.byte();
    MCODE m = decode_microword(b[0], b[1], b[2], b[3], b[4]);
    // No I/O: the devices keep state of their own that the replay would have to rewind.
    if (m.bus_en && m.bus_src == BS_IO) m.bus_src = BS_A;
    if (m.bus_en && (m.bus_dst == BD_IOADR || m.bus_dst == BD_IOWR)) m.bus_dst = BD_NONE;
    words[i] = m;
  }
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) micro_code[a] = words[a % nwords];
  for (unsigned i = 0; i < JUMP_TABLE_SIZE; ++i) {
    if (i < 16) jump_table[i] = static_cast<uint16_t>(in.word() & 0xFFF);
    else jump_table[i] = jump_table[i % 16];
  }
  prepare_micro_code();

  // The registers drawn from the input go into the machine (everything else
  // zero, as the state table clears it), then become the start record.
  state_clear(cpu_state, STATE_SAVE);
  state_clear(bus_state, STATE_SAVE);
  for (int32_t &r : bs_mem) r = static_cast<int32_t>(in.word());
  bs_q = static_cast<int32_t>(in.word());
  F_reg = static_cast<int32_t>(in.word() & 0x0FFF);
  Pc_reg = static_cast<int32_t>(in.word() & 0x7FFF);
  Md_reg = static_cast<int32_t>(in.word());
  SR_reg = in.byte() & 15;
  int_msk_reg = in.word();
  psw = static_cast<uint16_t>(in.byte());
  C = static_cast<unsigned char>(in.byte() & 1);
  stack_ptr = static_cast<uint16_t>(in.byte() % 18);
  mc_stack_ptr = static_cast<uint16_t>(in.byte() % 8);
  bs_mcadr = static_cast<uint16_t>(in.word() & 0xFFF);
  wr_flg = static_cast<unsigned char>(in.byte() & 1);
  for (int i = 1; i <= 17; ++i) stack[i] = static_cast<int32_t>((i * 0x1357u) & 0xFFFF);
  for (int i = 1; i <= 7; ++i) bs_mcstck[i] = static_cast<uint16_t>(in.byte() * 16u);
  Regs s = regs_now();
  uint32_t seed = in.word() | (static_cast<uint32_t>(in.word()) << 16);
  seed |= 1;
  start_regs = s;
  std::memset(start_memory.data(), 0, MEM_WORDS * sizeof(uint16_t));
  for (unsigned a = 0; a < kMemoryFilled; ++a) start_memory[a] = static_cast<uint16_t>(xorshift(seed));

  std::vector<Event> events;
  for (unsigned step = 0; !(in.pos >= in.n) && step < kSteps;) {
    step += in.byte();
    events.push_back({step, in.byte() % 6, 0});
  }

  // The reference, one general step at a time.
  set_regs(start_regs);
  std::copy(start_memory.begin(), start_memory.end(), mem);
  ref_after.assign(kSteps, Regs{});
  std::vector<Event> schedule; // the requests and the words stepped over, in order
  size_t next = 0;
  for (unsigned step = 0; step < kSteps; ++step) {
    for (; next < events.size() && events[next].step == step; ++next) {
      apply(events[next]);
      schedule.push_back(events[next]);
    }
    for (int guard = 0; !safe_to_run() && guard < 4096; ++guard) {
      const Event skip{step, 6, (bs_mcadr + 1u) & 0xFFF};
      apply(skip);
      schedule.push_back(skip);
    }
    if (!safe_to_run()) return 0; // nothing in the store may run
    micro_step_general();
    ref_after[step] = regs_now();
    rec_clear();
  }
  std::copy(mem, mem + MEM_WORDS, ref_memory.begin());

  // micro_run over the same steps, with the native code and with the
  // superblocks alone.
  const uint32_t chunk_seed = seed;
  for (RunEngine engine : {RunEngine::NATIVE, RunEngine::BLOCKS}) {
    if (!set_run_engine(engine)) continue;
    seed = chunk_seed;
    set_regs(start_regs);
    std::copy(start_memory.begin(), start_memory.end(), mem);
    unsigned step = 0;
    next = 0;
    while (step < kSteps) {
      for (; next < schedule.size() && schedule[next].step == step; ++next) apply(schedule[next]);
      const unsigned until = next < schedule.size() ? schedule[next].step : kSteps;
      while (step < until) {
        const unsigned r = xorshift(seed);
        unsigned k;
        if (r % 5 == 0) {
          micro_step();
          k = 1;
        } else {
          k = 1 + (r >> 8) % (r % 3 == 0 ? 200 : 8);
          if (k > until - step) k = until - step;
          micro_run(k);
        }
        step += k;
        const Regs now = regs_now();
        if (ref_after[step - 1] != now) broken("registers", step, &ref_after[step - 1], &now);
      }
      rec_clear();
    }
    if (!std::equal(ref_memory.begin(), ref_memory.end(), mem)) broken("memory", step);
  }
  set_run_engine(native_available() ? RunEngine::NATIVE : RunEngine::BLOCKS);
  return 0;
}
