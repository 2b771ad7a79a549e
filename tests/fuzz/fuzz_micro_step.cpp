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
// at that step; memory must agree at the end.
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

struct Regs {
  int32_t r[16], q, pc, f, md, bnk, sr, stk[18], d, y;
  uint32_t ma, msk, mc;
  uint16_t mcadr, mcstck[8], mcptr, sptr, psw;
  uint8_t c, req, incr, intrr, wr, dsk, tmr, unused; // no padding: the records are compared bytewise
};

static_assert(sizeof(Regs) == 212, "Regs has padding");

Regs regs_now() {
  Regs s;
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.r, bs_mem, sizeof s.r);
  std::memcpy(s.stk, stack, sizeof s.stk);
  std::memcpy(s.mcstck, bs_mcstck, sizeof s.mcstck);
  s.q = bs_q, s.pc = Pc_reg, s.f = F_reg, s.md = Md_reg, s.bnk = Bnk_reg, s.sr = SR_reg;
  s.d = amd2901_D, s.y = amd2901_F, s.ma = Ma_reg, s.msk = int_msk_reg, s.mc = mc_cnt;
  s.mcadr = bs_mcadr, s.mcptr = mc_stack_ptr, s.sptr = stack_ptr, s.psw = psw;
  s.c = C, s.req = Req, s.incr = incr, s.intrr = intrr, s.wr = wr_flg, s.dsk = Dsk_intr;
  s.tmr = flag_is_set(Tmr_intr);
  return s;
}

void print_regs(const char *who, const Regs &s) {
  std::fprintf(stderr, "%s: mcadr %x mcptr %u psw %02x C %u D %x Y %x pc %x md %x ma %x sptr %u incr %u intrr %u\n  r",
               who, s.mcadr, s.mcptr, s.psw, s.c, static_cast<unsigned>(s.d), static_cast<unsigned>(s.y),
               static_cast<unsigned>(s.pc), static_cast<unsigned>(s.md), s.ma, s.sptr, s.incr, s.intrr);
  for (int32_t v : s.r) std::fprintf(stderr, " %x", static_cast<unsigned>(v));
  std::fprintf(stderr, " q %x\n", static_cast<unsigned>(s.q));
}

[[noreturn]] void broken(const char *what, unsigned step, const Regs *ref = nullptr, const Regs *run = nullptr) {
  std::fprintf(stderr, "\n*** micro_run differs from the general step: %s, after step %u\n", what, step);
  if (ref) print_regs("general", *ref);
  if (run) print_regs("micro_run", *run);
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

void set_regs(const Regs &s) {
  std::memcpy(bs_mem, s.r, sizeof s.r);
  std::memcpy(stack, s.stk, sizeof s.stk);
  std::memcpy(bs_mcstck, s.mcstck, sizeof s.mcstck);
  bs_q = s.q, Pc_reg = s.pc, F_reg = s.f, Md_reg = s.md, Bnk_reg = s.bnk, SR_reg = s.sr;
  amd2901_D = s.d, amd2901_F = s.y, Ma_reg = s.ma, int_msk_reg = s.msk, mc_cnt = s.mc;
  bs_mcadr = s.mcadr, mc_stack_ptr = s.mcptr, stack_ptr = s.sptr, psw = s.psw;
  C = s.c, Req = s.req, incr = s.incr, intrr = s.intrr, wr_flg = s.wr, Dsk_intr = s.dsk;
  s.tmr ? flag_set(Tmr_intr) : flag_clear(Tmr_intr);
}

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

  Regs s;
  std::memset(&s, 0, sizeof s);
  for (int32_t &r : s.r) r = static_cast<int32_t>(in.word());
  s.q = static_cast<int32_t>(in.word());
  s.f = static_cast<int32_t>(in.word() & 0x0FFF);
  s.pc = static_cast<int32_t>(in.word() & 0x7FFF);
  s.md = static_cast<int32_t>(in.word());
  s.sr = in.byte() & 15;
  s.msk = in.word();
  s.psw = static_cast<uint16_t>(in.byte());
  s.c = in.byte() & 1;
  s.sptr = static_cast<uint16_t>(in.byte() % 18);
  s.mcptr = static_cast<uint16_t>(in.byte() % 8);
  s.mcadr = static_cast<uint16_t>(in.word() & 0xFFF);
  s.wr = in.byte() & 1;
  for (int i = 1; i <= 17; ++i) s.stk[i] = static_cast<int32_t>((i * 0x1357u) & 0xFFFF);
  for (int i = 1; i <= 7; ++i) s.mcstck[i] = static_cast<uint16_t>(in.byte() * 16u);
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

  // micro_run over the same steps.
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
      if (std::memcmp(&ref_after[step - 1], &now, sizeof now) != 0) broken("registers", step, &ref_after[step - 1], &now);
    }
    rec_clear();
  }
  if (!std::equal(ref_memory.begin(), ref_memory.end(), mem)) broken("memory", step);
  return 0;
}
