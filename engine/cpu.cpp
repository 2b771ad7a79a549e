// cpu.cpp: the Lilith's processor at register level: micro-sequencer with micro
// stack, conditions and interrupt entry; the 16-bit Am2901 ALU (four bit-slices
// behaving as one) with its D-input rotator and this machine's shift linkage;
// the bit-reversed main memory with the memory cycle and the instruction fetch
// unit; the internal bus, the expression stack and the micro step.
//
// The micro step is the innermost loop of the emulator. Besides the general
// step over the MCODE record, every address gets a plan at load time with a
// routine specialised for its word, so that most steps are a few loads, one
// indirect call and straight-line code (see "The micro step" below).
#include "engine/cpu.h"

#include <cstdlib>
#include <cstring>
#include <utility>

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

#if defined(_MSC_VER)
#define VR_INLINE __forceinline
#define VR_NOINLINE __declspec(noinline)
#define VR_UNLIKELY(x) (x)
#define VR_BARRIER()
#else
#define VR_INLINE inline __attribute__((always_inline))
#define VR_NOINLINE __attribute__((noinline))
#define VR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VR_BARRIER() __asm__ volatile("")
#endif

namespace {

// ---- Memory ----------------------------------------------------------------

inline unsigned rev16(unsigned v) {
  return (static_cast<unsigned>(BitReverseTable[v & 0xFF]) << 8) |
         BitReverseTable[(v >> 8) & 0xFF];
}

inline unsigned mem_read(uint64_t adr) {
  return adr < MEM_WORDS ? rev16(mem[adr]) : 0xFFFFu;
}

inline void mem_write(uint64_t adr, unsigned v) {
  if (adr < MEM_WORDS) mem[adr] = static_cast<uint16_t>(rev16(v & 0xFFFF));
}

// Bytes are numbered from the most significant end of each word. The stored
// word holds the processor's high byte, reversed, in its low byte; one lookup
// gives either half.
inline unsigned ifu_byte(unsigned f, unsigned pc) {
  const uint64_t b = 4ull * f + pc;
  const uint64_t w = b >> 1;
  incr = 1;
  if (w >= MEM_WORDS) return 0xFF;
  const unsigned stored = mem[w];
  return BitReverseTable[(b & 1) ? (stored >> 8) : (stored & 0xFF)];
}

inline void memory_address_write(unsigned v) {
  Ma_reg = v;
  uint64_t adr = (static_cast<uint64_t>(static_cast<uint32_t>(Bnk_reg)) << 16) + v;
  if (wr_flg)
    mem_write(adr, static_cast<unsigned>(Md_reg));
  else
    Md_reg = static_cast<int32_t>(mem_read(adr));
  Bnk_reg = 0;
  wr_flg = 0;
}

// ---- Sequencer ---------------------------------------------------------------

inline int take_interrupt() {
  if (Dsk_intr && !(int_msk_reg & 2)) {
    TextBoxMsg("DSK-intr");
    return 14;
  }
  if (flag_is_set(Tmr_intr) && !(int_msk_reg & 8)) return 12;
  return 0;
}

inline bool is_dispatch(const MCODE &mc) { return mc.alu_fmt && mc.bus_en && mc.bus_src == 3; }

// 1 when the condition does not hold.
inline int cond_fails(int sel) {
  bool any = (psw & sel & 0xFF) != 0;
  bool inv = (sel & 0x100) != 0;
  return any == inv;
}

inline unsigned short sequence(unsigned short adr, const MCODE &mc) {
  intrr = 0;
  unsigned target = static_cast<unsigned short>(mc.next_adr);
  if (is_dispatch(mc)) {
    int entry = take_interrupt();
    if (entry) {
      target = static_cast<unsigned>(entry);
      intrr = 1;
    } else {
      unsigned byte = ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
      ++mc_cnt;
      target = jump_table[byte];
    }
  }
  if (mc_stack_ptr > 7) sim_error(ERR_MC_STACK, "microcode stack overflow", mc_stack_ptr, true);
  if (!mc.alu_fmt && cond_fails(mc.cond_sel)) return static_cast<unsigned short>(adr + 1);
  switch (mc.seq_op) {
  case 0: // pop and continue
    --mc_stack_ptr;
    return static_cast<unsigned short>(adr + 1);
  case 1: { // return
    unsigned short r = bs_mcstck[mc_stack_ptr];
    --mc_stack_ptr;
    return r;
  }
  case 3: // call; a call on a full stack stores nothing (no entry 8)
    ++mc_stack_ptr;
    if (mc_stack_ptr <= 7) bs_mcstck[mc_stack_ptr] = static_cast<uint16_t>(adr + 1);
    return static_cast<unsigned short>(target);
  case 4: // continue
    return static_cast<unsigned short>(adr + 1);
  case 7: // jump
    return static_cast<unsigned short>(target);
  default:
    sim_error(ERR_MC_PC_OP, "Illegal microcode PC operation", mc.seq_op, true);
    return static_cast<unsigned short>(adr + 1);
  }
}

// ---- ALU -------------------------------------------------------------------

// Carry-in per mode as (C and mask) xor flip.
constexpr unsigned char carry_mask[4] = {1, 1, 0, 0};
constexpr unsigned char carry_flip[4] = {0, 1, 1, 0};

// psw bits 6 (carry), 4 (V), 3 (N) and 2 (N xor V), indexed by carry, N, V.
constexpr uint8_t cnv_bits[8] = {0x00, 0x14, 0x0C, 0x18, 0x40, 0x54, 0x4C, 0x58};

// One Am2901 operation: operands, function, status and destination with this
// machine's shift linkage. Register values are 16 bits; the loads say so.
template <int SRC, int FN, int DST>
VR_INLINE unsigned alu_op(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin) {
  const unsigned A = static_cast<uint16_t>(bs_mem[a_adr]);
  const unsigned B = static_cast<uint16_t>(bs_mem[b_adr]);
  const unsigned Q = static_cast<uint16_t>(bs_q);
  unsigned R, S;
  switch (SRC) {
  case 0: R = A; S = Q; break;
  case 1: R = A; S = B; break;
  case 2: R = 0; S = Q; break;
  case 3: R = 0; S = B; break;
  case 4: R = 0; S = A; break;
  case 5: R = d; S = A; break;
  case 6: R = d; S = Q; break;
  default: R = d; S = 0; break;
  }
  unsigned Ra = R, Sa = S, r;
  switch (FN) {
  case 0: r = R + S + cin; break;
  case 1: Ra = ~R & 0xFFFF; r = Ra + S + cin; break;
  case 2: Sa = ~S & 0xFFFF; r = R + Sa + cin; break;
  case 3: r = R | S; break;
  case 4: r = R & S; break;
  case 5: r = ~R & S; break;
  case 6: r = R ^ S; break;
  default: r = ~(R ^ S); break; // every bit above 15 set: carry out 1
  }
  const unsigned F = r & 0xFFFF;
  const unsigned cout = (r >> 16) & 1;
  const unsigned N = F >> 15;
  const unsigned V = ((~(Ra ^ Sa) & (Ra ^ F)) >> 15) & 1;
  unsigned oldC = 0;
  if (DST >= 6) oldC = C; // the up shifts link the carry from before this step
  C = static_cast<unsigned char>(cout);
  psw = static_cast<uint16_t>(cnv_bits[(cout << 2) | (N << 1) | V] |
                              (static_cast<unsigned>(Req & 1) << 7) |
                              (static_cast<unsigned>(F == 0) << 5) | ((F >> 6) & 2) |
                              static_cast<unsigned>(stack_ptr == 0));
  switch (DST) {
  case 0: bs_q = static_cast<int32_t>(F); return F;          // QREG
  case 1: return F;                                          // NOP
  case 2: bs_mem[b_adr] = static_cast<int32_t>(F); return A; // RAMA
  case 3: bs_mem[b_adr] = static_cast<int32_t>(F); return F; // RAMF
  case 4:                                                    // RAMQD
    bs_q = static_cast<int32_t>(((F & 1) << 15) | (Q >> 1));
    bs_mem[b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1));
    return F;
  case 5: // RAMD
    bs_mem[b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1));
    return F;
  case 6: // RAMQU
    bs_mem[b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | (Q >> 15));
    bs_q = static_cast<int32_t>(((Q << 1) & 0xFFFF) | oldC);
    return F;
  default: // RAMU
    bs_mem[b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | oldC);
    return F;
  }
}

using AluOp = unsigned (*)(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin);

template <int SRC, int FN, int DST>
unsigned alu_fn(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin) {
  return alu_op<SRC, FN, DST>(d, a_adr, b_adr, cin);
}

// A table of the 512 instances T<SRC, FN, DST>::ptr, index SRC*64 + FN*8 + DST.
template <typename P, template <int, int, int> class T>
struct Table512 {
  P op[512];
  constexpr Table512() : op() { src(std::make_integer_sequence<int, 8>{}); }
  template <int... S>
  constexpr void src(std::integer_sequence<int, S...>) {
    (fn<S>(std::make_integer_sequence<int, 8>{}), ...);
  }
  template <int S, int... F>
  constexpr void fn(std::integer_sequence<int, F...>) {
    (dst<S, F>(std::make_integer_sequence<int, 8>{}), ...);
  }
  template <int S, int F, int... D>
  constexpr void dst(std::integer_sequence<int, D...>) {
    ((op[S * 64 + F * 8 + D] = T<S, F, D>::ptr), ...);
  }
};

template <int S, int F, int D>
struct AluPtr {
  static constexpr AluOp ptr = &alu_fn<S, F, D>;
};
constexpr Table512<AluOp, AluPtr> alu_table;

// The conditional-source step of bus destination 5: source bit 1 is set when
// the test holds (carry for destinations with bit 1 set, else Q bit 0 clear).
inline unsigned effective_src(const MCODE &mc) {
  unsigned src = static_cast<unsigned short>(mc.alu_src);
  if (mc.bus_dst == 5) {
    bool test = (mc.alu_dst & 2) ? C != 0 : (bs_q & 1) == 0;
    src = (src & ~2u) | (test ? 2u : 0u);
  }
  return src;
}

// The whole ALU operation from the record, with the guards on every field in
// the order the operation meets them.
unsigned alu_checked(const MCODE &mc, unsigned d) {
  unsigned mode = static_cast<unsigned short>(mc.carry_mode);
  if (mode > 3) sim_error(ERR_CARRY_MODE, "Illegal carry mode", mc.carry_mode, true);
  unsigned cin = (C & carry_mask[mode & 3]) ^ carry_flip[mode & 3];
  unsigned src = effective_src(mc);
  if (src > 7) sim_error(ERR_ALU_SOURCE, "Illegal 2901 data source", static_cast<int>(src), true);
  unsigned fn = static_cast<unsigned short>(mc.alu_fn);
  if (fn > 7) sim_error(ERR_ALU_OPERATION, "Illegal 2901 operation", mc.alu_fn, true);
  unsigned dst = static_cast<unsigned short>(mc.alu_dst);
  if (dst > 7) sim_error(ERR_ALU_TARGET, "Illegal 2901 target", mc.alu_dst, true);
  return alu_table.op[(src & 7) * 64 + (fn & 7) * 8 + (dst & 7)](
      d & 0xFFFF, static_cast<unsigned>(mc.a_adr) & 15, static_cast<unsigned>(mc.b_adr) & 15, cin);
}

// Rotate right by n within 16 bits, or shift in ones from the top.
inline unsigned rotate(unsigned v, unsigned n, unsigned fillmask) {
  return ((v >> n) | ((v | fillmask) << (16 - n))) & 0xFFFF;
}

inline unsigned shift(const MCODE &mc, unsigned v) {
  unsigned ctl = static_cast<unsigned>(mc.shift_ctl);
  unsigned n = ((ctl & 2) ? static_cast<unsigned>(SR_reg) : static_cast<unsigned>(mc.shift_cnt)) & 15;
  return rotate(v & 0xFFFF, n, (ctl & 1) ? 0xFFFFu : 0u);
}

// ---- Buses -------------------------------------------------------------------

inline unsigned stack_top() { return stack_ptr < 18 ? static_cast<unsigned>(stack[stack_ptr]) & 0xFFFF : 0; }

VR_NOINLINE unsigned source_code(unsigned code, unsigned a_adr) {
  switch (code) {
  case 0: return static_cast<unsigned>(bs_mem[a_adr & 15]);
  case 1: return static_cast<unsigned>(Md_reg);
  case 2: return static_cast<unsigned>(Pc_reg);
  case 3: return ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg)) & 0x0F;
  case 4:
  case 6: return ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
  case 5: return 0xFF00u | ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
  case 7: {
    int value = 0;
    io_opr('r', &value);
    return static_cast<unsigned>(value);
  }
  case 8: return int_msk_reg;
  case 14: return static_cast<unsigned>(F_reg);
  case 15: return stack_top();
  default: sim_error(ERR_BUS_SOURCE, "Illegal bus source", static_cast<int>(code), true); return 0;
  }
}

inline int source(const MCODE &mc) {
  if (mc.bus_src < 0 || mc.bus_src > 15) {
    sim_error(ERR_BUS_SOURCE, "Illegal bus source", mc.bus_src, true);
    return 0;
  }
  return static_cast<int>(source_code(static_cast<unsigned>(mc.bus_src), static_cast<unsigned>(mc.a_adr)));
}

VR_NOINLINE void destination(int code, int v) {
  v &= 0xFFFF; // bus values are 16 bits wide where they enter a register
  switch (code) {
  case 0:
  case 5:
  case 15: break;
  case 1:
    Md_reg = v;
    wr_flg = 1;
    break;
  case 2: Pc_reg = v & 0x7FFF; break;
  case 3: memory_address_write(static_cast<unsigned>(v)); break;
  case 4: SR_reg = v & 0x0F; break;
  case 6: io_opr('a', &v); break;
  case 7: io_opr('w', &v); break;
  case 8: int_msk_reg = static_cast<uint32_t>(v); break;
  case 13: Bnk_reg = v & 3; break;
  case 14: F_reg = v; break;
  default: sim_error(ERR_BUS_TARGET, "Illegal bus target", code, true); break;
  }
}

// The fatal errors of the step. sim_error does not return from them; saying so
// keeps the fast paths free of call overhead.
[[noreturn]] VR_NOINLINE void fatal(int code, const char *msg, int data) {
  sim_error(code, msg, data, true);
  std::abort();
}

[[noreturn]] VR_NOINLINE void mc_stack_fatal() {
  fatal(ERR_MC_STACK, "microcode stack overflow", mc_stack_ptr);
}

[[noreturn]] VR_NOINLINE void cpu_stack_fatal() {
  fatal(ERR_CPU_STACK, "CPU stack overflow", stack_ptr);
}

VR_INLINE void stack_phase(bool pop, unsigned y) {
  if (pop) {
    --stack_ptr;
    if (VR_UNLIKELY(stack_ptr > 17)) cpu_stack_fatal();
  } else {
    ++stack_ptr;
    // A push that would need entry 18 stores nothing.
    if (VR_UNLIKELY(stack_ptr > 17)) cpu_stack_fatal();
    stack[stack_ptr] = static_cast<int32_t>(y);
  }
}

// ---- The micro step ----------------------------------------------------------
//
// The general step works on the MCODE record, phase by phase. For speed,
// prepare_micro_code() also gives every address a Uop: what the step needs of
// the record, with the decisions that depend on the record alone taken once
// (successors, D-input constant, carry-in selection), and a routine for the
// word's kind: jump format; data path with the bus off or on, specialised for
// its ALU source, function and destination; dispatch point. Words that use the
// micro stack or the conditional-source step, and field values that the PROMs
// cannot produce, run the general step.

struct Uop;
// Runs the whole step of the word at adr; stores and returns the next address.
using Exec = unsigned (*)(const Uop &u, unsigned adr);

struct Uop {
  Exec run;          // the step for this word
  uint16_t t_hold;   // successor when the condition holds (the data path: always)
  uint16_t t_fail;   // successor when it does not
  uint16_t fillmask; // 0xFFFF: the rotator fills with ones
  uint16_t alu_idx;  // SRC*64 + FN*8 + DST
  uint16_t dconst;   // D when it is a constant
  uint8_t cmask;     // jump format: condition mask over psw
  uint8_t cinv;      // jump format: condition inverted
  uint8_t bus_src;
  uint8_t dest;      // bus destination to drive (0: none)
  uint8_t dk;        // D input: DK_*
  uint8_t sh_n;      // constant shift count (0 when SR_reg gives it)
  uint8_t sr_mask;   // 15 when SR_reg gives the count
  uint8_t stack_op;  // 0 none, 1 pop, 2 push
  uint8_t a_adr;
  uint8_t b_adr;
  uint8_t cm, cf;    // carry-in = (C & cm) ^ cf
  uint8_t may_fetch; // the bus source fetches an instruction byte
  uint8_t c8;        // the constant when the bus is off, else 0
};

// D input: a constant, the bus value as it is, rotated, or the stack top.
enum : uint8_t { DK_CONST = 0, DK_PLAIN = 1, DK_ROT = 2, DK_STACK = 3 };
constexpr uint16_t TARGET_FROM_DISPATCH = 0xFFFF;

alignas(32) Uop uops[MICRO_CODE_SIZE];

// D input from a bus value: the value as it is, the stack top, or rotated.
VR_INLINE unsigned d_from_bus(const Uop &u, unsigned uval) {
  if (u.dk == DK_PLAIN) return uval;
  if (u.dk == DK_STACK) return stack_top();
  return rotate(uval, (static_cast<unsigned>(SR_reg) & u.sr_mask) | u.sh_n, u.fillmask);
}

// Phases 5 to 7 once D is known: the ALU with its carry-in, then the stack.
template <int SRC, int FN, int DST>
VR_INLINE unsigned alu_and_stack(const Uop &u, unsigned d) {
  amd2901_D = static_cast<int32_t>(d);
  // Only carry modes 0 and 1 wait for the previous step's carry.
  unsigned cin = u.cf;
  if (u.cm) cin ^= C;
  const unsigned y = alu_op<SRC, FN, DST>(d, u.a_adr, u.b_adr, cin);
  amd2901_F = static_cast<int32_t>(y);
  if (VR_UNLIKELY(u.stack_op)) stack_phase(u.stack_op == 1, y);
  return y;
}

unsigned exec_general(const Uop &, unsigned adr) {
  const MCODE &mc = micro_code[adr];
  // Past the last address the sequencer's 12-bit counter wraps to 0.
  const unsigned next = sequence(static_cast<unsigned short>(adr), mc) & (MICRO_CODE_SIZE - 1);
  bs_mcadr = static_cast<uint16_t>(next);
  if (!mc.alu_fmt) return next;
  const unsigned uval = mc.bus_en ? static_cast<unsigned>(source(mc)) & 0xFFFF : 0;
  const unsigned d =
      mc.bus_dst ? stack_top() : shift(mc, mc.bus_en ? uval : static_cast<unsigned>(mc.const8) & 0xFF);
  amd2901_D = static_cast<int32_t>(d);
  const unsigned y = alu_checked(mc, d);
  amd2901_F = static_cast<int32_t>(y);
  if (!mc.stack_off) stack_phase(mc.bus_dst != 0, y);
  if (mc.bus_en) destination(mc.bus_dst, static_cast<int>(mc.bus_src ? uval : y));
  if (incr && !intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  return next;
}

// Jump format without micro stack: sequencing only.
unsigned exec_jump(const Uop &u, unsigned) {
  intrr = 0;
  if (VR_UNLIKELY(mc_stack_ptr > 7)) mc_stack_fatal();
  // A branch rather than a select: the successor is then predicted instead of
  // waiting for the status of the previous step.
  unsigned next = u.t_fail;
  if (((psw & u.cmask) != 0) != (u.cinv != 0)) {
    VR_BARRIER();
    next = u.t_hold;
  }
  bs_mcadr = static_cast<uint16_t>(next);
  return next;
}

// Data path that continues or jumps. BUS: the bus is on (source read,
// destination driven, D possibly the stack top).
template <int SRC, int FN, int DST, bool BUS>
unsigned exec_data(const Uop &u, unsigned) {
  intrr = 0;
  if (VR_UNLIKELY(mc_stack_ptr > 7)) mc_stack_fatal();
  const unsigned next = u.t_hold;
  bs_mcadr = static_cast<uint16_t>(next);

  unsigned uval = 0, d;
  if constexpr (BUS) {
    // The register sources without side effects are read here, the rest
    // through source_code.
    const unsigned code = u.bus_src;
    if (code == 0)
      uval = static_cast<uint16_t>(bs_mem[u.a_adr]);
    else if (code == 1)
      uval = static_cast<uint16_t>(Md_reg);
    else
      uval = source_code(code, u.a_adr) & 0xFFFF;
    d = d_from_bus(u, uval);
  } else {
    if (u.dk == DK_CONST)
      d = u.dconst;
    else
      d = rotate(u.c8, static_cast<unsigned>(SR_reg) & 15, u.fillmask);
  }
  const unsigned y = alu_and_stack<SRC, FN, DST>(u, d);
  if constexpr (BUS) {
    const int v = static_cast<int>(u.bus_src ? uval : y);
    switch (u.dest) {
    case 0: break;
    case 1:
      Md_reg = v;
      wr_flg = 1;
      break;
    case 3: memory_address_write(static_cast<unsigned>(v)); break;
    default: destination(u.dest, v); break;
    }
    // After a bus write to Pc_reg: a fetch and a load leave it at load + 1.
    if (u.may_fetch) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  }
  return next;
}

template <int S, int F, int D>
struct DataOff {
  static constexpr Exec ptr = &exec_data<S, F, D, false>;
};
template <int S, int F, int D>
struct DataOn {
  static constexpr Exec ptr = &exec_data<S, F, D, true>;
};
constexpr Table512<Exec, DataOff> exec_off;
constexpr Table512<Exec, DataOn> exec_on;

// A dispatch point (bus source 3) that jumps or continues: the interrupt entry
// or the jump-table entry of the next Mcode byte, whose low nibble is also the
// bus value. One fetch serves both: nothing changes the byte in between.
template <int SRC, int FN, int DST>
unsigned exec_dispatch(const Uop &u, unsigned) {
  intrr = 0;
  unsigned target;
  const unsigned byte = ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
  int entry = 0;
  if (VR_UNLIKELY(Dsk_intr || flag_is_set(Tmr_intr))) entry = take_interrupt();
  if (entry) {
    target = static_cast<unsigned>(entry);
    intrr = 1; // the byte stays unconsumed
  } else {
    ++mc_cnt;
    target = jump_table[byte];
  }
  if (VR_UNLIKELY(mc_stack_ptr > 7)) mc_stack_fatal();
  const unsigned next = (u.t_hold == TARGET_FROM_DISPATCH ? target : u.t_hold) & (MICRO_CODE_SIZE - 1);
  bs_mcadr = static_cast<uint16_t>(next);

  const unsigned uval = byte & 0x0F;
  alu_and_stack<SRC, FN, DST>(u, d_from_bus(u, uval));
  if (u.dest) destination(u.dest, static_cast<int>(uval));
  if (!intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  return next;
}

template <int S, int F, int D>
struct Dispatch {
  static constexpr Exec ptr = &exec_dispatch<S, F, D>;
};
constexpr Table512<Exec, Dispatch> exec_dispatch_table;

Uop plan(unsigned adr, const MCODE &mc) {
  Uop u{};
  const unsigned next = (adr + 1) & (MICRO_CODE_SIZE - 1);
  const unsigned seq = static_cast<unsigned short>(mc.seq_op);
  const unsigned sel = static_cast<unsigned short>(mc.cond_sel);
  const unsigned mode = static_cast<unsigned short>(mc.carry_mode);
  const unsigned src = static_cast<unsigned short>(mc.alu_src);
  const unsigned fn = static_cast<unsigned short>(mc.alu_fn);
  const unsigned dst = static_cast<unsigned short>(mc.alu_dst);

  bool general = false;
  bool can_hold = true; // the data-path format tests no condition
  if (!mc.alu_fmt) {
    u.cmask = static_cast<uint8_t>(sel & 0xFF);
    u.cinv = static_cast<uint8_t>((sel >> 8) & 1);
    can_hold = u.cinv || u.cmask;
  }
  u.t_fail = static_cast<uint16_t>(next);
  if (seq == 4 || !can_hold)
    u.t_hold = static_cast<uint16_t>(next);
  else if (seq == 7)
    u.t_hold = static_cast<uint16_t>(static_cast<unsigned short>(mc.next_adr) & (MICRO_CODE_SIZE - 1));
  else
    general = true; // micro stack operations and illegal codes

  const bool dispatch = is_dispatch(mc);
  if (dispatch && seq == 7) u.t_hold = TARGET_FROM_DISPATCH;

  u.bus_src = static_cast<uint8_t>(mc.bus_src & 15);
  u.dest = mc.bus_en ? static_cast<uint8_t>(mc.bus_dst & 15) : 0;
  u.c8 = mc.bus_en ? 0 : static_cast<uint8_t>(mc.const8 & 0xFF);
  if (mc.shift_ctl & 2) {
    u.sr_mask = 15;
    u.sh_n = 0;
  } else {
    u.sr_mask = 0;
    u.sh_n = static_cast<uint8_t>(mc.shift_cnt & 15);
  }
  u.fillmask = (mc.shift_ctl & 1) ? 0xFFFF : 0;
  if (mc.bus_dst != 0)
    u.dk = DK_STACK;
  else if (!mc.bus_en && !(mc.shift_ctl & 2))
    u.dk = DK_CONST;
  else if (mc.bus_en && mc.shift_ctl == 0 && mc.shift_cnt == 0)
    u.dk = DK_PLAIN; // rotation by 0
  else
    u.dk = DK_ROT;
  u.dconst = static_cast<uint16_t>(rotate(u.c8, u.sh_n, u.fillmask));
  u.stack_op = mc.stack_off ? 0 : (mc.bus_dst != 0 ? 1 : 2);
  u.may_fetch = (mc.bus_en && u.bus_src >= 3 && u.bus_src <= 6) ? 1 : 0;
  u.a_adr = static_cast<uint8_t>(mc.a_adr & 15);
  u.b_adr = static_cast<uint8_t>(mc.b_adr & 15);
  u.cm = carry_mask[mode & 3];
  u.cf = carry_flip[mode & 3];
  u.alu_idx = static_cast<uint16_t>((src & 7) * 64 + (fn & 7) * 8 + (dst & 7));

  if (mode > 3 || src > 7 || fn > 7 || dst > 7 || mc.bus_dst == 5) general = true;
  if (mc.bus_src < 0 || mc.bus_src > 15 || mc.bus_dst < 0 || mc.bus_dst > 15) general = true;
  if (!mc.bus_en && mc.bus_dst != 0) general = true; // not a decoded record
  if (mc.a_adr < 0 || mc.a_adr > 15 || mc.b_adr < 0 || mc.b_adr > 15) general = true;

  if (general)
    u.run = &exec_general;
  else if (!mc.alu_fmt)
    u.run = &exec_jump;
  else if (dispatch)
    u.run = exec_dispatch_table.op[u.alu_idx];
  else
    u.run = mc.bus_en ? exec_on.op[u.alu_idx] : exec_off.op[u.alu_idx];
  return u;
}

} // namespace

// ---- Public operations ------------------------------------------------------

unsigned read_mem(unsigned adr) { return mem_read(adr); }
void write_mem(unsigned adr, unsigned v) { mem_write(adr, v); }
unsigned get_ifu_byte(unsigned f, unsigned pc) { return ifu_byte(f, pc); }

int cond(int sel) { return cond_fails(sel); }
int interrupt() { return take_interrupt(); }
unsigned short update_mcadr(unsigned short adr, const MCODE &mc) { return sequence(adr, mc); }

int get_carry(int mode) {
  if (mode < 0 || mode > 3) {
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

void reset_cpu(bool cold) {
  mc_stack_ptr = 0;
  stack_ptr = 0;
  C = 0;
  Req = 0;
  Bnk_reg = 0;
  psw = 0;
  bs_mcadr = 0;
  if (cold) std::memset(mem, 0, sizeof mem);
  std::memset(stack, 0, sizeof stack);
}

void prepare_micro_code() {
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) uops[a] = plan(a, micro_code[a]);
}

namespace {
// The plan of the all-zero store, so that a step before any load is defined.
struct PlanAtStart {
  PlanAtStart() { prepare_micro_code(); }
} plan_at_start;
} // namespace

void micro_step() {
  incr = 0;
  const unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
  const Uop &u = uops[adr];
  u.run(u, adr);
}

// Nothing but the steps themselves changes bs_mcadr while this runs, so the
// address is carried from one step to the next in a register.
void micro_run(uint64_t n) {
  unsigned adr = bs_mcadr & (MICRO_CODE_SIZE - 1);
  for (uint64_t i = 0; i < n; ++i) {
    incr = 0;
    const Uop &u = uops[adr];
    adr = u.run(u, adr);
  }
}
