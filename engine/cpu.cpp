// cpu.cpp: the Lilith's processor at register level: micro-sequencer with micro
// stack, conditions and interrupt entry; the 16-bit Am2901 ALU (four bit-slices
// behaving as one) with its D-input rotator and this machine's shift linkage;
// the bit-reversed main memory with the memory cycle and the instruction fetch
// unit; the internal bus, the expression stack and the general micro step.
//
// The general step follows the phases one by one on the MCODE record. The
// per-address plans of micro_step() live in cpu_step*.cpp, the superblocks of
// micro_run() in cpu_run*.cpp; both are checked against this one.
#include "engine/cpu.h"

#include <cstdlib>
#include <cstring>

#include "engine/cpu_internal.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/sim_error.h"

// ---- State -----------------------------------------------------------------

uint16_t bs_mcadr;
uint16_t bs_mcstck[8];
uint16_t mc_stack_ptr;
unsigned char intrr;
uint32_t int_msk_reg;

int32_t bs_mem[16];
int32_t bs_q;
unsigned char C;
unsigned char Req;
uint16_t psw;

uint16_t mem[MEM_WORDS];

// Entry i is i with its eight bits in reverse order.
#define VR_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define VR_R4(n) VR_R2(n), VR_R2(n + 2 * 16), VR_R2(n + 1 * 16), VR_R2(n + 3 * 16)
#define VR_R6(n) VR_R4(n), VR_R4(n + 2 * 4), VR_R4(n + 1 * 4), VR_R4(n + 3 * 4)
unsigned char BitReverseTable[256] = {VR_R6(0), VR_R6(2), VR_R6(1), VR_R6(3)};
#undef VR_R2
#undef VR_R4
#undef VR_R6

int32_t Pc_reg;
int32_t F_reg;
int32_t Md_reg;
uint32_t Ma_reg;
int32_t Bnk_reg;
int32_t SR_reg;
int32_t stack[18];
uint16_t stack_ptr;
int32_t amd2901_D;
int32_t amd2901_F;
unsigned char incr;
unsigned char wr_flg;

// The processor's rows of the state table. A warm reset clears the stacks, the
// carry, the request line, the bank, the status and the micro address; a cold
// one also clears memory. The interrupt requests are the lines of
// shell/interrupts.h, kept here because the sequencer is what reads them.
static const StateRow cpu_rows[] = {
    STATE_RANGE(bs_mcadr, STATE_SAVE | STATE_SHOW | STATE_RESET, 0, MICRO_CODE_SIZE - 1, "address of the next microinstruction"),
    STATE_ROW(bs_mcstck, STATE_SAVE | STATE_SHOW, "micro stack, entries 1-7"),
    STATE_RANGE(mc_stack_ptr, STATE_SAVE | STATE_SHOW | STATE_RESET, 0, cpu::MC_STACK_TOP, "micro stack pointer"),
    STATE_ROW(intrr, STATE_SAVE | STATE_SHOW, "the last step took an interrupt"),
    STATE_ROW(int_msk_reg, STATE_SAVE | STATE_SHOW, "interrupt mask"),
    STATE_ROW(bs_mem, STATE_SAVE | STATE_SHOW, "Am2901 registers r0-r15"),
    STATE_ROW(bs_q, STATE_SAVE | STATE_SHOW, "Am2901 Q register"),
    STATE_ROW(C, STATE_SAVE | STATE_SHOW | STATE_RESET, "carry"),
    STATE_ROW(Req, STATE_SAVE | STATE_SHOW | STATE_RESET, "request line"),
    STATE_ROW(psw, STATE_SAVE | STATE_SHOW | STATE_RESET, "status of the last data-path step"),
    STATE_ROW(Pc_reg, STATE_SAVE | STATE_SHOW, "Mcode program counter"),
    STATE_ROW(F_reg, STATE_SAVE | STATE_SHOW, "code frame base"),
    STATE_ROW(Md_reg, STATE_SAVE | STATE_SHOW, "memory data"),
    STATE_ROW(Ma_reg, STATE_SAVE | STATE_SHOW, "last memory address"),
    STATE_RANGE(Bnk_reg, STATE_SAVE | STATE_SHOW | STATE_RESET, 0, 3, "bank of the next memory access"),
    STATE_RANGE(SR_reg, STATE_SAVE | STATE_SHOW, 0, 15, "shift count"),
    STATE_ROW(stack, STATE_SAVE | STATE_SHOW | STATE_RESET, "expression stack"),
    STATE_RANGE(stack_ptr, STATE_SAVE | STATE_SHOW | STATE_RESET, 0, cpu::STACK_TOP, "expression stack pointer"),
    STATE_ROW(amd2901_D, STATE_SAVE | STATE_SHOW, "D operand of the last ALU operation"),
    STATE_ROW(amd2901_F, STATE_SAVE | STATE_SHOW, "Y of the last ALU operation"),
    STATE_ROW(incr, STATE_SAVE | STATE_SHOW, "an instruction byte was fetched"),
    STATE_ROW(wr_flg, STATE_SAVE | STATE_SHOW, "a memory data write is pending"),
    STATE_ROW(Tmr_intr, STATE_SAVE | STATE_SHOW, "timer request"),
    STATE_ROW(Dsk_intr, STATE_SAVE | STATE_SHOW, "disk request"),
    STATE_ROW(mc_cnt, STATE_SAVE | STATE_SHOW, "Mcodes dispatched since the last speed update"),
    STATE_ROW(mem, STATE_SAVE | STATE_COLD, "main memory, 128K words, kept bit-reversed"),
};
const StateDevice cpu_state = STATE_DEVICE("cpu", cpu_rows);

namespace cpu {

// ---- Sequencer ---------------------------------------------------------------

namespace {

unsigned short sequence(unsigned short adr, const MCODE &mc) {
  intrr = 0;
  unsigned target = static_cast<unsigned short>(mc.next_adr);
  if (is_dispatch(mc)) {
    int entry = take_interrupt();
    if (entry) {
      target = static_cast<unsigned>(entry);
      intrr = 1;
    } else {
      unsigned byte = fetch_byte();
      ++mc_cnt;
      target = jump_table[byte];
    }
  }
  if (mc_stack_ptr > MC_STACK_TOP) sim_error(ERR_MC_STACK, "microcode stack overflow", mc_stack_ptr, true);
  if (!mc.alu_fmt && cond_fails(mc.cond_sel)) return static_cast<unsigned short>(adr + 1);
  switch (mc.seq_op) {
  case SEQ_POP: // pop and continue
    --mc_stack_ptr;
    return static_cast<unsigned short>(adr + 1);
  case SEQ_RET: return static_cast<unsigned short>(mc_pop());
  case SEQ_CALL:
    mc_push(adr);
    return static_cast<unsigned short>(target);
  case SEQ_CONT: return static_cast<unsigned short>(adr + 1);
  case SEQ_JUMP: return static_cast<unsigned short>(target);
  default:
    sim_error(ERR_MC_PC_OP, "Illegal microcode PC operation", mc.seq_op, true);
    return static_cast<unsigned short>(adr + 1);
  }
}

// ---- ALU -------------------------------------------------------------------

using AluFnPtr = unsigned (*)(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin);

template <int SRC, int FN, int DST>
unsigned alu_fn(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin) {
  return alu_op<SRC, FN, DST>(d, a_adr, b_adr, cin);
}

template <int S, int F, int D>
struct AluPtr {
  static constexpr AluFnPtr ptr = &alu_fn<S, F, D>;
};
constexpr Table512<AluFnPtr, AluPtr> alu_table;

// The conditional-source step of BD_CSRC: source bit 1 is set when the test
// holds (carry for destinations with bit 1 set, else Q bit 0 clear).
inline unsigned effective_src(const MCODE &mc) {
  unsigned src = static_cast<unsigned short>(mc.alu_src);
  if (mc.bus_dst == BD_CSRC) {
    bool test = (mc.alu_dst & DST_TESTS_CARRY) ? C != 0 : (bs_q & 1) == 0;
    src = (src & ~2u) | (test ? 2u : 0u);
  }
  return src;
}

// The whole ALU operation from the record, with the guards on every field in
// the order the operation meets them.
unsigned alu_checked(const MCODE &mc, unsigned d) {
  unsigned mode = static_cast<unsigned short>(mc.carry_mode);
  if (mode > CARRY_ZERO) sim_error(ERR_CARRY_MODE, "Illegal carry mode", mc.carry_mode, true);
  unsigned cin = (C & carry_mask[mode & 3]) ^ carry_flip[mode & 3];
  unsigned src = effective_src(mc);
  if (src > SRC_DZ) sim_error(ERR_ALU_SOURCE, "Illegal 2901 data source", static_cast<int>(src), true);
  unsigned fn = static_cast<unsigned short>(mc.alu_fn);
  if (fn > FN_EXNOR) sim_error(ERR_ALU_OPERATION, "Illegal 2901 operation", mc.alu_fn, true);
  unsigned dst = static_cast<unsigned short>(mc.alu_dst);
  if (dst > DST_RAMU) sim_error(ERR_ALU_TARGET, "Illegal 2901 target", mc.alu_dst, true);
  return alu_table.op[alu_index(src & 7, fn & 7, dst & 7)](
      d & 0xFFFF, static_cast<unsigned>(mc.a_adr) & 15, static_cast<unsigned>(mc.b_adr) & 15, cin);
}

inline unsigned shift(const MCODE &mc, unsigned v) {
  unsigned ctl = static_cast<unsigned>(mc.shift_ctl);
  unsigned n = ((ctl & SHIFT_FROM_SR) ? static_cast<unsigned>(SR_reg) : static_cast<unsigned>(mc.shift_cnt)) & 15;
  return rotate(v & 0xFFFF, n, (ctl & SHIFT_FILL_ONES) ? 0xFFFFu : 0u);
}

inline int source(const MCODE &mc) {
  if (mc.bus_src < 0 || mc.bus_src > BS_STACK) {
    sim_error(ERR_BUS_SOURCE, "Illegal bus source", mc.bus_src, true);
    return 0;
  }
  return static_cast<int>(source_code(static_cast<unsigned>(mc.bus_src), static_cast<unsigned>(mc.a_adr)));
}

} // namespace

// ---- Buses -------------------------------------------------------------------

VR_NOINLINE unsigned source_code(unsigned code, unsigned a_adr) {
  switch (code) {
  case BS_A: return static_cast<unsigned>(bs_mem[a_adr & 15]);
  case BS_MD: return static_cast<unsigned>(Md_reg);
  case BS_PC: return static_cast<unsigned>(Pc_reg);
  case BS_IFU_NIBBLE: return fetch_byte() & 0x0F;
  case BS_IFU:
  case BS_IFU2: return fetch_byte();
  case BS_IFU_NEG: return 0xFF00u | fetch_byte();
  case BS_IO: {
    int value = 0;
    io_opr('r', &value);
    return static_cast<unsigned>(value);
  }
  case BS_INTMSK: return int_msk_reg;
  case BS_F: return static_cast<unsigned>(F_reg);
  case BS_STACK: return stack_top();
  default: sim_error(ERR_BUS_SOURCE, "Illegal bus source", static_cast<int>(code), true); return 0;
  }
}

VR_NOINLINE void destination(int code, int v) {
  v &= 0xFFFF; // bus values are 16 bits wide where they enter a register
  switch (code) {
  case BD_NONE:
  case BD_CSRC:
  case BD_NOP15: break;
  case BD_MD:
    Md_reg = v;
    wr_flg = 1;
    break;
  case BD_PC: Pc_reg = v & 0x7FFF; break;
  case BD_MA: memory_address_write(static_cast<unsigned>(v)); break;
  case BD_SR: SR_reg = v & 0x0F; break;
  case BD_IOADR: io_opr('a', &v); break;
  case BD_IOWR: io_opr('w', &v); break;
  case BD_INTMSK: int_msk_reg = static_cast<uint32_t>(v); break;
  case BD_BANK: Bnk_reg = v & 3; break;
  case BD_F: F_reg = v; break;
  default: sim_error(ERR_BUS_TARGET, "Illegal bus target", code, true); break;
  }
}

// sim_error does not return from a fatal error; saying so keeps the fast
// paths free of call overhead.
[[noreturn]] VR_NOINLINE void fatal(int code, const char *msg, int data) {
  sim_error(code, msg, data, true);
  std::abort();
}

[[noreturn]] VR_NOINLINE void mc_stack_fatal() { fatal(ERR_MC_STACK, "microcode stack overflow", mc_stack_ptr); }

[[noreturn]] VR_NOINLINE void cpu_stack_fatal() { fatal(ERR_CPU_STACK, "CPU stack overflow", stack_ptr); }

// ---- The general step ----------------------------------------------------------

unsigned exec_general(const Uop &, unsigned adr) {
  const MCODE &mc = micro_code[adr];
  // Past the last address the sequencer's 12-bit counter wraps to 0.
  const unsigned next = sequence(static_cast<unsigned short>(adr), mc) & ADR_MASK;
  bs_mcadr = static_cast<uint16_t>(next);
  if (!mc.alu_fmt) return next;
  const unsigned uval = mc.bus_en ? static_cast<unsigned>(source(mc)) & 0xFFFF : 0;
  const unsigned d =
      mc.bus_dst ? stack_top() : shift(mc, mc.bus_en ? uval : static_cast<unsigned>(mc.const8) & 0xFF);
  amd2901_D = static_cast<int32_t>(d);
  const unsigned y = alu_checked(mc, d);
  amd2901_F = static_cast<int32_t>(y);
  if (!mc.stack_off) stack_phase(mc.bus_dst != BD_NONE, y);
  if (mc.bus_en) destination(mc.bus_dst, static_cast<int>(mc.bus_src ? uval : y));
  if (incr && !intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  return next;
}

} // namespace cpu

using namespace cpu;

// ---- Public operations ------------------------------------------------------

unsigned read_mem(unsigned adr) { return mem_read(adr); }
void write_mem(unsigned adr, unsigned v) { mem_write(adr, v); }
unsigned get_ifu_byte(unsigned f, unsigned pc) { return ifu_byte(f, pc); }

int cond(int sel) { return cond_fails(sel); }
int interrupt() { return take_interrupt(); }
unsigned short update_mcadr(unsigned short adr, const MCODE &mc) { return sequence(adr, mc); }

int get_carry(int mode) {
  if (mode < CARRY_C || mode > CARRY_ZERO) {
    sim_error(ERR_CARRY_MODE, "Illegal carry mode", mode, true);
    return 0;
  }
  return (C & carry_mask[mode]) ^ carry_flip[mode];
}

int bit_slice_opr(const MCODE &mc, int d) {
  return static_cast<int>(alu_checked(mc, static_cast<unsigned>(d)));
}

int shifter(const MCODE &mc, int v) { return static_cast<int>(shift(mc, static_cast<unsigned>(v))); }

int bus_source(const MCODE &mc) { return source(mc); }
void bus_destination(int code, int v) { destination(code, v); }

void reset_cpu(bool cold) { state_clear(cpu_state, STATE_RESET | (cold ? STATE_COLD : 0u)); }

void prepare_micro_code() {
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) uops[a] = plan(a, micro_code[a]);
  reset_blocks();
}

namespace {
// The plans of the all-zero store, so that a step before any load is defined.
struct PlanAtStart {
  PlanAtStart() { prepare_micro_code(); }
} plan_at_start;
} // namespace

void micro_step() {
  incr = 0;
  const unsigned adr = bs_mcadr & ADR_MASK;
  const Uop &u = uops[adr];
  u.run(u, adr);
}

void micro_step_general() {
  incr = 0;
  const unsigned adr = bs_mcadr & ADR_MASK;
  exec_general(uops[adr], adr);
}
