// plain_step.cpp: a plain switch-based micro step, the yardstick of the engine
// benchmark. It does what a straightforward interpreter of the MCODE record
// does: every step reads the record and switches on its fields phase by phase
// (sequencer, bus source, shifter, ALU, stack, bus destination), keeps the
// status word up to date and has no plans, blocks or tables of routines. It
// works on the machine's own globals, so the benchmark can check that it runs
// a program exactly as micro_step() does.
#include "plain_step.h"

#include <cstdlib>

#include "engine/cpu.h"
#include "engine/microword.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/sim_error.h"

namespace {

constexpr uint32_t MASK_DISK = 0x2, MASK_TIMER = 0x8;       // int_msk_reg bits
constexpr unsigned SHIFT_FROM_SR = 2, SHIFT_FILL_ONES = 1;   // shift_ctl bits
constexpr unsigned DST_TESTS_CARRY = 2;                      // conditional-source test: carry

// Each byte is looked up and the two change places, which extends the table's reversal to all 16
// bits: 0x0001 becomes 0x8000.
inline unsigned rev16(unsigned v) {
  return (static_cast<unsigned>(BitReverseTable[v & 0xFF]) << 8) | BitReverseTable[(v >> 8) & 0xFF];
}

// F_reg counts in units of four bytes and Pc_reg in bytes. With F_reg 0x10 and Pc_reg 3, b is
// 0x43, which is word 0x21; the odd address takes the low byte of the reversed word, an even one
// the high byte. The sum is 64 bits wide so that a large F_reg cannot wrap round into valid
// memory.
inline unsigned fetch() {
  const uint64_t b = 4ull * static_cast<uint32_t>(F_reg) + static_cast<uint32_t>(Pc_reg);
  // This is a flag, not a count: a dispatch step that fetches twice reads the same byte both times
  // and moves Pc_reg once, at the end of the step.
  incr = 1;
  if ((b >> 1) >= MEM_WORDS) return 0xFF;
  return (rev16(mem[b >> 1]) >> ((b & 1) ? 0 : 8)) & 0xFF;
}

// The abort keeps the noreturn promise even if sim_error comes back.
[[noreturn]] void die(int code, const char *msg, int data) {
  sim_error(code, msg, data, true);
  std::abort();
}

} // namespace

// On a cache-line boundary, like the engine's routines, so that where the
// linker places it does not move the comparison.
#if defined(__GNUC__)
__attribute__((aligned(64)))
#endif
void plain_step() {
  incr = 0;
  intrr = 0;
  const unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
  const MCODE &mc = micro_code[adr];

  // Sequencer.
  unsigned target = static_cast<unsigned short>(mc.next_adr);
  // A dispatch word takes its target from the next byte code, unless an unmasked interrupt is
  // pending; the disk is looked at before the timer. For an interrupt mc_cnt stays as it is, and
  // intrr holds Pc_reg back so that the same byte is fetched again later.
  if (mc.alu_fmt && mc.bus_en && mc.bus_src == BS_IFU_NIBBLE) {
    if (Dsk_intr && !(int_msk_reg & MASK_DISK)) {
      TextBoxMsg("DSK-intr");
      target = MC_ENTRY_DISK;
      intrr = 1;
    } else if (flag_is_set(Tmr_intr) && !(int_msk_reg & MASK_TIMER)) {
      target = MC_ENTRY_TIMER;
      intrr = 1;
    } else {
      target = jump_table[fetch()];
      ++mc_cnt;
    }
  }
  // A call that goes too deep does not stop in its own step: it raises the pointer to 8 and skips
  // the store, and the next step ends here.
  if (mc_stack_ptr > 7) die(ERR_MC_STACK, "microcode stack overflow", mc_stack_ptr);
  unsigned next = adr + 1;
  // psw still holds the flags of an earlier ALU step. The condition is true when any selected flag
  // is set, and COND_NOT inverts that result.
  const bool holds = ((psw & mc.cond_sel & 0xFF) != 0) != ((mc.cond_sel & COND_NOT) != 0);
  // ALU words carry out their sequencer operation unconditionally. Other words do so only when the
  // condition holds, and otherwise fall through to adr + 1.
  if (mc.alu_fmt || holds) {
    switch (mc.seq_op) {
    case SEQ_POP: --mc_stack_ptr; break;
    case SEQ_RET: next = bs_mcstck[mc_stack_ptr]; --mc_stack_ptr; break;
    case SEQ_CALL:
      ++mc_stack_ptr;
      if (mc_stack_ptr <= 7) bs_mcstck[mc_stack_ptr] = static_cast<uint16_t>(adr + 1);
      next = target;
      break;
    case SEQ_CONT: break;
    case SEQ_JUMP: next = target; break;
    default: die(ERR_MC_PC_OP, "Illegal microcode PC operation", mc.seq_op);
    }
  }
  bs_mcadr = static_cast<uint16_t>(next & (MICRO_CODE_SIZE - 1));
  // Words without the ALU format only steer the sequencer, so flags, registers and the expression
  // stack must stay untouched.
  if (!mc.alu_fmt) return;

  // Bus source.
  unsigned u = 0;
  if (mc.bus_en) {
    switch (mc.bus_src) {
    case BS_A: u = static_cast<unsigned>(bs_mem[mc.a_adr]); break;
    case BS_MD: u = static_cast<unsigned>(Md_reg); break;
    case BS_PC: u = static_cast<unsigned>(Pc_reg); break;
    case BS_IFU_NIBBLE: u = fetch() & 0x0F; break;
    case BS_IFU:
    case BS_IFU2: u = fetch(); break;
    case BS_IFU_NEG: u = 0xFF00u | fetch(); break;
    case BS_IO: {
      int v = 0;
      io_opr('r', &v);
      u = static_cast<unsigned>(v);
      break;
    }
    case BS_INTMSK: u = int_msk_reg; break;
    case BS_F: u = static_cast<unsigned>(F_reg); break;
    // The pointer names the top entry itself. An index beyond the 18 slots reads as 0 instead of
    // leaving the array.
    case BS_STACK: u = stack_ptr < 18 ? static_cast<unsigned>(stack[stack_ptr]) : 0; break;
    default: die(ERR_BUS_SOURCE, "Illegal bus source", mc.bus_src);
    }
    u &= 0xFFFF;
  }

  // D input.
  unsigned d;
  // A nonzero bus destination gives the ALU the top of the stack, the same test that makes the
  // stack phase pop. Otherwise the bus value or the constant goes through the shifter.
  if (mc.bus_dst) {
    d = stack_ptr < 18 ? static_cast<unsigned>(stack[stack_ptr]) & 0xFFFF : 0;
  } else {
    const unsigned v = mc.bus_en ? u : static_cast<unsigned>(mc.const8);
    const unsigned n = static_cast<unsigned>((mc.shift_ctl & SHIFT_FROM_SR) ? SR_reg : mc.shift_cnt) & 15;
    const unsigned fill = (mc.shift_ctl & SHIFT_FILL_ONES) ? 0xFFFFu : v;
    // Filling with v itself makes this a rotation: 0x1234 by 4 gives 0x4123, and with ones 0xF123.
    // For n = 0 the fill lands above bit 15 and the mask drops it.
    d = ((v >> n) | (fill << (16 - n))) & 0xFFFF;
  }
  amd2901_D = static_cast<int32_t>(d);

  // ALU.
  unsigned cin = 0;
  switch (mc.carry_mode) {
  case CARRY_C: cin = C; break;
  case CARRY_NOT_C: cin = C ^ 1; break;
  case CARRY_ONE: cin = 1; break;
  case CARRY_ZERO: cin = 0; break;
  default: die(ERR_CARRY_MODE, "Illegal carry mode", mc.carry_mode);
  }
  unsigned src = static_cast<unsigned>(mc.alu_src);
  // The test replaces bit 1 of the source code. On the Q test, source 1 stays 1 when Q is odd and
  // becomes 3 when Q is even.
  if (mc.bus_dst == BD_CSRC) {
    const bool test = (mc.alu_dst & DST_TESTS_CARRY) ? C != 0 : (bs_q & 1) == 0;
    src = (src & ~2u) | (test ? 2u : 0u);
  }
  const unsigned A = static_cast<unsigned>(bs_mem[mc.a_adr]);
  const unsigned B = static_cast<unsigned>(bs_mem[mc.b_adr]);
  const unsigned Q = static_cast<unsigned>(bs_q);
  unsigned R = 0, S = 0;
  switch (src) {
  case SRC_AQ: R = A; S = Q; break;
  case SRC_AB: R = A; S = B; break;
  case SRC_ZQ: S = Q; break;
  case SRC_ZB: S = B; break;
  case SRC_ZA: S = A; break;
  case SRC_DA: R = d; S = A; break;
  case SRC_DQ: R = d; S = Q; break;
  case SRC_DZ: R = d; break;
  default: die(ERR_ALU_SOURCE, "Illegal 2901 data source", static_cast<int>(src));
  }
  unsigned r = 0;
  switch (mc.alu_fn) {
  case FN_ADD: r = R + S + cin; break;
  // The complement is cut to 16 bits so that bit 16 of the sum is a true carry. For 5 - 3 with cin
  // 1, 0xFFFC + 5 + 1 is 0x10002: result 2, carry set, meaning no borrow.
  case FN_SUBR: R = ~R & 0xFFFF; r = R + S + cin; break;
  case FN_SUBS: S = ~S & 0xFFFF; r = R + S + cin; break;
  case FN_OR: r = R | S; break;
  case FN_AND: r = R & S; break;
  case FN_NOTRS: r = ~R & S; break;
  case FN_EXOR: r = R ^ S; break;
  case FN_EXNOR: r = ~(R ^ S); break;
  default: die(ERR_ALU_OPERATION, "Illegal 2901 operation", mc.alu_fn);
  }
  const unsigned F = r & 0xFFFF;
  // C is overwritten next, but the upward shifts below still need the carry from before this step.
  const unsigned oldC = C;
  const unsigned cout = (r >> 16) & 1;
  C = static_cast<unsigned char>(cout);
  // Overflow means that both operands, after any complement, have the same sign and the result has
  // the other: 0x7FFF + 1 gives 0x8000.
  const unsigned V = ((~(R ^ S) & (R ^ F)) >> 15) & 1;
  const unsigned N = F >> 15;
  // From bit 7 down: Req, carry, zero, overflow, sign, signed less-than (N ^ V), bit 7 of the
  // result, and stack empty. The last one shows the stack before this step's own push or pop.
  psw = static_cast<uint16_t>(((Req & 1u) << 7) | (cout << 6) | (static_cast<unsigned>(F == 0) << 5) | (V << 4) |
                              (N << 3) | ((N ^ V) << 2) | ((F >> 6) & 2) | static_cast<unsigned>(stack_ptr == 0));
  unsigned y = F;
  switch (mc.alu_dst) {
  case DST_QREG: bs_q = static_cast<int32_t>(F); break;
  case DST_NOP: break;
  // This is the one target that outputs A instead of the ALU result; the shifting targets output F
  // unshifted.
  case DST_RAMA: bs_mem[mc.b_adr] = static_cast<int32_t>(F); y = A; break;
  case DST_RAMF: bs_mem[mc.b_adr] = static_cast<int32_t>(F); break;
  // F and Q shift down as a pair, with cin entering at the top. F = 3, Q = 4 and cin = 0 leave 1
  // in the register and 0x8002 in Q.
  case DST_RAMQD:
    bs_q = static_cast<int32_t>(((F & 1) << 15) | (Q >> 1));
    bs_mem[mc.b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1));
    break;
  case DST_RAMD: bs_mem[mc.b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1)); break;
  // The pair shifts up, with the old carry entering at the bottom. F = 1, Q = 0x8000 and oldC = 1
  // give 3 in the register and 1 in Q.
  case DST_RAMQU:
    bs_mem[mc.b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | (Q >> 15));
    bs_q = static_cast<int32_t>(((Q << 1) & 0xFFFF) | oldC);
    break;
  case DST_RAMU: bs_mem[mc.b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | oldC); break;
  default: die(ERR_ALU_TARGET, "Illegal 2901 target", mc.alu_dst);
  }
  amd2901_F = static_cast<int32_t>(y);

  // Expression stack.
  if (!mc.stack_off) {
    if (mc.bus_dst) {
      --stack_ptr;
      if (stack_ptr > 17) die(ERR_CPU_STACK, "CPU stack overflow", stack_ptr);
    } else {
      // The pointer moves before the store, so a push from pointer 0 fills stack[1], and the check
      // must come before the write.
      ++stack_ptr;
      if (stack_ptr > 17) die(ERR_CPU_STACK, "CPU stack overflow", stack_ptr);
      stack[stack_ptr] = static_cast<int32_t>(y);
    }
  }

  // Bus destination.
  if (mc.bus_en) {
    // Bus source 0 puts the ALU output on the bus for the destination, in place of the value read
    // earlier.
    int v = static_cast<int>(mc.bus_src ? u : y);
    switch (mc.bus_dst) {
    case BD_NONE:
    case BD_CSRC:
    case BD_NOP15: break;
    case BD_MD:
      Md_reg = v;
      // Loading MD arms a write: the next load of MA stores Md_reg to memory instead of reading
      // into it.
      wr_flg = 1;
      break;
    case BD_PC: Pc_reg = v & 0x7FFF; break;
    case BD_MA: {
      Ma_reg = static_cast<uint32_t>(v);
      // The bank supplies the bits above 16, so bank 2 with v = 0x10 addresses word 0x20010. It
      // serves one access and is then cleared along with wr_flg. Beyond memory a write is dropped
      // and a read gives 0xFFFF.
      const uint64_t a = (static_cast<uint64_t>(static_cast<uint32_t>(Bnk_reg)) << 16) + static_cast<uint32_t>(v);
      if (wr_flg) {
        if (a < MEM_WORDS) mem[a] = static_cast<uint16_t>(rev16(static_cast<unsigned>(Md_reg) & 0xFFFF));
      } else {
        Md_reg = a < MEM_WORDS ? static_cast<int32_t>(rev16(mem[a])) : 0xFFFF;
      }
      Bnk_reg = 0;
      wr_flg = 0;
      break;
    }
    case BD_SR: SR_reg = v & 0x0F; break;
    case BD_IOADR: io_opr('a', &v); break;
    case BD_IOWR: io_opr('w', &v); break;
    case BD_INTMSK: int_msk_reg = static_cast<uint32_t>(v); break;
    case BD_BANK: Bnk_reg = v & 3; break;
    case BD_F: F_reg = v; break;
    default: die(ERR_BUS_TARGET, "Illegal bus target", mc.bus_dst);
    }
  }

  // This comes after the bus destination, so a step that both fetches and loads Pc_reg ends one
  // past the loaded value.
  if (incr && !intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
}
