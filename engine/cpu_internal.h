// cpu_internal.h: the parts of the processor that the engine's step files share
// and nothing outside engine/ sees: the memory and fetch-unit helpers, the
// Am2901 operation as a template over its three codes, the bus and stack
// phases, and the two kinds of prepared code that run the micro steps:
//
// - the per-address plan (Uop) of micro_step(): one routine per word,
//   specialised for its format, ALU codes and bus use (cpu_step*.cpp);
// - the superblocks (Block, Op) of micro_run(): the steps reachable from a
//   start address through successors known at load time, chained without
//   per-step bookkeeping, with the status word kept in registers until a
//   step tests it (cpu_run*.cpp).
//
// The general step (cpu.cpp) follows the phases one by one on the MCODE record
// and is the reference both are measured against.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/cpu.h"
#include "engine/microword.h"
#include "shell/host_ui.h"

#if defined(_MSC_VER)
#define VR_INLINE __forceinline
#define VR_NOINLINE __declspec(noinline)
#define VR_UNLIKELY(x) (x)
#define VR_LIKELY(x) (x)
#define VR_BARRIER()
#define VR_ALIGNED
#define VR_OP VR_ABI
#else
#define VR_INLINE inline __attribute__((always_inline))
#define VR_NOINLINE __attribute__((noinline))
#define VR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VR_LIKELY(x) __builtin_expect(!!(x), 1)
#define VR_BARRIER() __asm__ volatile("")
// The routines of micro_run's blocks start on a cache-line boundary: they are
// a few dozen instructions entered by indirect jumps, and where the linker
// happens to place them otherwise moved the engine's speed by a tenth from
// one program to the next.
#define VR_ALIGNED __attribute__((aligned(64)))
#define VR_OP VR_ALIGNED VR_ABI
#endif
// The calling convention of the ops, of the calls that translated code makes
// and of the translated code itself: the host's own, except on Windows, where
// the build sets VR_ABI to System V's. Then the six values that a block hands
// on travel in registers there too, the native tier's code is the same for
// both hosts, and the compiler saves what Windows' convention keeps (rsi, rdi,
// xmm6-15) around each call from Windows code into them.
#ifndef VR_ABI
#define VR_ABI
#endif

// A guaranteed tail call where the compiler offers one (clang). Elsewhere the
// ops of one block still call each other in tail position, which optimising
// compilers turn into jumps; without that the depth is bounded by the length
// of a block, and blocks return to micro_run's loop instead of chaining.
// VR_SIBCALLS (set by the build for an optimising g++ with
// -foptimize-sibling-calls, no sanitizers) lets the blocks chain there too:
// one indirect jump per exit instead of a return and a shared call in the
// loop, and no status stored in between.
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define VR_MUSTTAIL [[clang::musttail]]
#define VR_HAS_MUSTTAIL 1
#endif
#endif
#ifndef VR_MUSTTAIL
#define VR_MUSTTAIL
#define VR_HAS_MUSTTAIL 0
#endif
#if VR_HAS_MUSTTAIL || (defined(VR_SIBCALLS) && defined(__OPTIMIZE__))
#define VR_CHAINS 1
#else
#define VR_CHAINS 0
#endif

namespace cpu {

constexpr unsigned ADR_MASK = MICRO_CODE_SIZE - 1; // the sequencer's 12-bit counter
constexpr unsigned MC_STACK_TOP = 7;               // deepest micro stack entry
constexpr unsigned STACK_TOP = 17;                 // deepest expression stack entry

// ---- Memory and instruction fetch unit -------------------------------------

inline unsigned rev16(unsigned v) {
  return (static_cast<unsigned>(BitReverseTable[v & 0xFF]) << 8) | BitReverseTable[(v >> 8) & 0xFF];
}

inline unsigned mem_read(uint64_t adr) { return adr < MEM_WORDS ? rev16(mem[adr]) : 0xFFFFu; }

inline void mem_write(uint64_t adr, unsigned v) {
  if (adr < MEM_WORDS) mem[adr] = static_cast<uint16_t>(rev16(v & 0xFFFF));
}

// Byte 4*f + pc as memory stores it (bits reversed); 0xFF beyond memory.
// Bytes are numbered from the most significant end of each word, and the
// stored word holds the processor's high byte, reversed, in its low byte. The
// half is picked by a shift: which half an Mcode byte lies in follows the
// operands before it, so a branch there would be mispredicted half the time.
inline unsigned ifu_stored_byte(unsigned f, unsigned pc) {
  const uint64_t b = 4ull * f + pc;
  const uint64_t w = b >> 1;
  incr = 1;
  if (w >= MEM_WORDS) return 0xFF;
  return (static_cast<unsigned>(mem[w]) >> ((b & 1) << 3)) & 0xFF;
}

inline unsigned ifu_byte(unsigned f, unsigned pc) { return BitReverseTable[ifu_stored_byte(f, pc)]; }

inline unsigned fetch_byte() {
  return ifu_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
}

inline unsigned fetch_stored_byte() {
  return ifu_stored_byte(static_cast<unsigned>(F_reg), static_cast<unsigned>(Pc_reg));
}

inline void memory_address_write(unsigned v) {
  Ma_reg = v;
  const uint64_t adr = (static_cast<uint64_t>(static_cast<uint32_t>(Bnk_reg)) << 16) + v;
  if (wr_flg)
    mem_write(adr, static_cast<unsigned>(Md_reg));
  else
    Md_reg = static_cast<int32_t>(mem_read(adr));
  Bnk_reg = 0;
  wr_flg = 0;
}

// ---- Sequencer ---------------------------------------------------------------

// int_msk_reg bits that mask a request.
constexpr uint32_t MASK_DISK = 0x2, MASK_TIMER = 0x8;

// The micro stack as the sequencer moves it. A call stores adr + 1 unwrapped
// (4096 after address 4095; the address wraps only when it is used), and a
// call on a full stack stores nothing: the check before the next step ends
// the run there.
VR_INLINE void mc_push(unsigned adr) {
  ++mc_stack_ptr;
  if (mc_stack_ptr <= MC_STACK_TOP) bs_mcstck[mc_stack_ptr] = static_cast<uint16_t>(adr + 1);
}
VR_INLINE unsigned mc_pop() {
  const unsigned top = bs_mcstck[mc_stack_ptr];
  --mc_stack_ptr;
  return top;
}

inline int take_interrupt() {
  if (Dsk_intr && !(int_msk_reg & MASK_DISK)) {
    TextBoxMsg("DSK-intr");
    return MC_ENTRY_DISK;
  }
  if (flag_is_set(Tmr_intr) && !(int_msk_reg & MASK_TIMER)) return MC_ENTRY_TIMER;
  return 0;
}

// Where a dispatch of the fast routines goes with the byte it fetched: the
// interrupt entry when a request is taken (intrr set, the byte stays
// unconsumed), else the byte's jump-table entry.
VR_INLINE unsigned dispatch_target(unsigned byte) {
  if (VR_UNLIKELY(Dsk_intr || flag_is_set(Tmr_intr))) {
    if (const int entry = take_interrupt()) {
      intrr = 1;
      return static_cast<unsigned>(entry);
    }
  }
  ++mc_cnt;
  return jump_table[byte];
}


inline bool seq_op_legal(unsigned seq) {
  return seq == SEQ_POP || seq == SEQ_RET || seq == SEQ_CALL || seq == SEQ_CONT || seq == SEQ_JUMP;
}

// 1 when the condition does not hold.
inline int cond_fails(int sel) {
  const bool any = (psw & sel & 0xFF) != 0;
  const bool inv = (sel & COND_NOT) != 0;
  return any == inv;
}

// ---- ALU -------------------------------------------------------------------

// shift_ctl bits: the count from SR_reg, the vacated bits filled with ones.
constexpr unsigned SHIFT_FROM_SR = 2, SHIFT_FILL_ONES = 1;
// The conditional-source step tests the carry for the destinations with this
// bit (RAMA, RAMF, RAMQU, RAMU), else Q bit 0.
constexpr unsigned DST_TESTS_CARRY = 2;

// Carry-in per mode as (C and mask) xor flip.
constexpr unsigned char carry_mask[4] = {1, 1, 0, 0}; // CARRY_C, CARRY_NOT_C, CARRY_ONE, CARRY_ZERO
constexpr unsigned char carry_flip[4] = {0, 1, 1, 0};

// psw bits 6 (carry), 4 (V), 3 (N) and 2 (N xor V), indexed by carry, N, V.
constexpr uint8_t cnv_bits[8] = {0x00, 0x14, 0x0C, 0x18, 0x40, 0x54, 0x4C, 0x58};

// The status word from an operation's raw result r (F in bits 15-0, the carry
// out in bit 16), its adder inputs Ra and Sa (bit 15 decides V) and whether
// the expression stack was empty before the step.
inline unsigned psw_of(unsigned r, unsigned ra, unsigned sa, bool stack_was_empty) {
  const unsigned F = r & 0xFFFF;
  const unsigned cout = (r >> 16) & 1;
  const unsigned N = F >> 15;
  const unsigned V = ((~(ra ^ sa) & (ra ^ F)) >> 15) & 1;
  return cnv_bits[(cout << 2) | (N << 1) | V] | (static_cast<unsigned>(Req & 1) << 7) |
         (static_cast<unsigned>(F == 0) << 5) | ((F >> 6) & PSW_BIT7) | static_cast<unsigned>(stack_was_empty);
}

// What an Am2901 operation leaves for the status word, and its output Y.
struct AluOut {
  unsigned y;  // Y: F, or A for RAMA
  unsigned r;  // raw result: F in bits 15-0, carry out in bit 16
  unsigned ra; // adder input R (complemented for SUBR)
  unsigned sa; // adder input S (complemented for SUBS)
};

// One Am2901 operation without the status word: operands, function and
// destination with this machine's shift linkage. Register values are 16 bits;
// the loads say so. oldc is the carry flag before the step (the up shifts link it).
template <int SRC, int FN, int DST>
VR_INLINE AluOut alu_core(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin, unsigned oldc) {
  const unsigned A = static_cast<uint16_t>(bs_mem[a_adr]);
  const unsigned B = static_cast<uint16_t>(bs_mem[b_adr]);
  const unsigned Q = static_cast<uint16_t>(bs_q);
  unsigned R, S;
  switch (SRC) {
  case SRC_AQ: R = A; S = Q; break;
  case SRC_AB: R = A; S = B; break;
  case SRC_ZQ: R = 0; S = Q; break;
  case SRC_ZB: R = 0; S = B; break;
  case SRC_ZA: R = 0; S = A; break;
  case SRC_DA: R = d; S = A; break;
  case SRC_DQ: R = d; S = Q; break;
  default: R = d; S = 0; break; // SRC_DZ
  }
  unsigned Ra = R, Sa = S, r;
  switch (FN) {
  case FN_ADD: r = R + S + cin; break;
  case FN_SUBR: Ra = ~R & 0xFFFF; r = Ra + S + cin; break;
  case FN_SUBS: Sa = ~S & 0xFFFF; r = R + Sa + cin; break;
  case FN_OR: r = R | S; break;
  case FN_AND: r = R & S; break;
  case FN_NOTRS: r = ~R & S; break;
  case FN_EXOR: r = R ^ S; break;
  default: r = ~(R ^ S); break; // FN_EXNOR: every bit above 15 set, carry out 1
  }
  const unsigned F = r & 0xFFFF;
  unsigned y = F;
  switch (DST) {
  case DST_QREG: bs_q = static_cast<int32_t>(F); break;
  case DST_NOP: break;
  case DST_RAMA: bs_mem[b_adr] = static_cast<int32_t>(F); y = A; break;
  case DST_RAMF: bs_mem[b_adr] = static_cast<int32_t>(F); break;
  case DST_RAMQD:
    bs_q = static_cast<int32_t>(((F & 1) << 15) | (Q >> 1));
    bs_mem[b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1));
    break;
  case DST_RAMD: bs_mem[b_adr] = static_cast<int32_t>((cin << 15) | (F >> 1)); break;
  case DST_RAMQU:
    bs_mem[b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | (Q >> 15));
    bs_q = static_cast<int32_t>(((Q << 1) & 0xFFFF) | oldc);
    break;
  default: // DST_RAMU
    bs_mem[b_adr] = static_cast<int32_t>(((F << 1) & 0xFFFF) | oldc);
    break;
  }
  return {y, r, Ra, Sa};
}

// The operation with its status word, as micro_step() and the general step
// keep it: C and psw written at once.
template <int SRC, int FN, int DST>
VR_INLINE unsigned alu_op(unsigned d, unsigned a_adr, unsigned b_adr, unsigned cin) {
  const unsigned oldc = DST == DST_RAMQU || DST == DST_RAMU ? C : 0;
  const AluOut o = alu_core<SRC, FN, DST>(d, a_adr, b_adr, cin, oldc);
  C = static_cast<unsigned char>((o.r >> 16) & 1);
  psw = static_cast<uint16_t>(psw_of(o.r, o.ra, o.sa, stack_ptr == 0));
  return o.y;
}

// Index of a code triple in the tables of specialised routines.
constexpr unsigned alu_index(unsigned src, unsigned fn, unsigned dst) { return src * 64 + fn * 8 + dst; }

// A table of the 512 instances T<SRC, FN, DST>::ptr, index alu_index(SRC, FN, DST).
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
    ((op[alu_index(S, F, D)] = T<S, F, D>::ptr), ...);
  }
};

// Rotate right by n within 16 bits, or shift in ones from the top.
inline unsigned rotate(unsigned v, unsigned n, unsigned fillmask) {
  return ((v >> n) | ((v | fillmask) << (16 - n))) & 0xFFFF;
}

// ---- Buses and stack ---------------------------------------------------------

inline unsigned stack_top() { return stack_ptr <= STACK_TOP ? static_cast<unsigned>(stack[stack_ptr]) & 0xFFFF : 0; }

// The bus source code's value (before the reduction to 16 bits) and the bus
// destination's effect, one case per code.
unsigned source_code(unsigned code, unsigned a_adr);
void destination(int code, int v);

// The fatal errors of the step; sim_error does not return from them.
[[noreturn]] void fatal(int code, const char *msg, int data);
[[noreturn]] void mc_stack_fatal();
[[noreturn]] void cpu_stack_fatal();

// ---- The plan of micro_step() (cpu_step*.cpp) --------------------------------

struct Uop;
// Runs the whole step of the word at adr; stores and returns the next address.
using Exec = unsigned (*)(const Uop &u, unsigned adr);

// What a step needs of its word, with the decisions that depend on the word
// alone taken at load time.
struct Uop {
  Exec run;          // the step for this word
  uint16_t t_hold;   // successor when the condition holds (the data path: always)
  uint16_t t_fail;   // successor when it does not
  uint16_t fillmask; // 0xFFFF: the rotator fills with ones
  uint16_t alu_idx;  // alu_index(SRC, FN, DST)
  uint16_t dconst;   // D when it is a constant
  uint8_t cmask;     // jump format: condition mask over psw
  uint8_t cinv;      // jump format: condition inverted
  uint8_t bus_src;
  uint8_t dest;      // bus destination to drive (0: none)
  uint8_t dk;        // D input: DK_*
  uint8_t sh_n;      // constant shift count (0 when SR_reg gives it)
  uint8_t sr_mask;   // 15 when SR_reg gives the count
  uint8_t stack_op;  // STK_NONE, STK_POP, STK_PUSH
  uint8_t a_adr;
  uint8_t b_adr;
  uint8_t cm, cf;    // carry-in = (C & cm) ^ cf
  uint8_t may_fetch; // the bus source fetches an instruction byte
  uint8_t c8;        // the constant when the bus is off, else 0
  uint8_t data_ok;   // the data path has no field that needs the general step
};

// D input: a constant, the bus value as it is, rotated, or the stack top.
enum : uint8_t { DK_CONST = 0, DK_PLAIN = 1, DK_ROT = 2, DK_STACK = 3 };
enum : uint8_t { STK_NONE = 0, STK_POP = 1, STK_PUSH = 2 };
constexpr uint16_t TARGET_FROM_DISPATCH = 0xFFFF;

extern Uop uops[MICRO_CODE_SIZE];

// The plan of one word, and the general step that follows the phases on the record.
Uop plan(unsigned adr, const MCODE &mc);
unsigned exec_general(const Uop &, unsigned adr);

// The specialised step routines, one table each (index alu_index).
Exec step_data_off(unsigned idx);  // data path, bus off
Exec step_data_on(unsigned idx);   // data path, bus on
Exec step_dispatch(unsigned idx);  // Mcode dispatch point
unsigned exec_jump(const Uop &u, unsigned);

// Phase 7: pop, or push y; a push that would need entry 18 stores nothing.
VR_INLINE void stack_phase(bool pop, unsigned y) {
  if (pop) {
    --stack_ptr;
    if (VR_UNLIKELY(stack_ptr > STACK_TOP)) cpu_stack_fatal();
  } else {
    ++stack_ptr;
    if (VR_UNLIKELY(stack_ptr > STACK_TOP)) cpu_stack_fatal();
    stack[stack_ptr] = static_cast<int32_t>(y);
  }
}

// D input from a bus value: the value as it is, the stack top, or rotated.
template <typename P>
VR_INLINE unsigned d_from_bus(const P &u, unsigned uval) {
  if (u.dk == DK_PLAIN) return uval;
  if (u.dk == DK_STACK) return stack_top();
  return rotate(uval, (static_cast<unsigned>(SR_reg) & u.sr_mask) | u.sh_n, u.fillmask);
}

// Phase 8 for the destinations a data path drives most: memory data and
// address inline, the rest through destination(). v is a 16-bit value.
VR_INLINE void drive_destination(unsigned dest, int v) {
  switch (dest) {
  case BD_NONE: break;
  case BD_MD:
    Md_reg = v;
    wr_flg = 1;
    break;
  case BD_MA: memory_address_write(static_cast<unsigned>(v)); break;
  default: destination(static_cast<int>(dest), v); break;
  }
}

// Phases 5 to 7 once D is known: the ALU with its carry-in, then the stack.
template <int SRC, int FN, int DST>
VR_INLINE unsigned alu_and_stack(const Uop &u, unsigned d) {
  amd2901_D = static_cast<int32_t>(d);
  // Only the carry modes CARRY_C and CARRY_NOT_C wait for the previous step's carry.
  unsigned cin = u.cf;
  if (u.cm) cin ^= C;
  const unsigned y = alu_op<SRC, FN, DST>(d, u.a_adr, u.b_adr, cin);
  amd2901_F = static_cast<int32_t>(y);
  if (VR_UNLIKELY(u.stack_op)) stack_phase(u.stack_op == STK_POP, y);
  return y;
}

// Data path that continues or jumps. BUS: the bus is on (source read,
// destination driven, D possibly the stack top).
template <int SRC, int FN, int DST, bool BUS>
unsigned exec_data(const Uop &u, unsigned) {
  intrr = 0;
  if (VR_UNLIKELY(mc_stack_ptr > MC_STACK_TOP)) mc_stack_fatal();
  const unsigned next = u.t_hold;
  bs_mcadr = static_cast<uint16_t>(next);

  unsigned uval = 0, d;
  if constexpr (BUS) {
    // The register sources without side effects are read here, the rest
    // through source_code.
    const unsigned code = u.bus_src;
    if (code == BS_A)
      uval = static_cast<uint16_t>(bs_mem[u.a_adr]);
    else if (code == BS_MD)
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
    drive_destination(u.dest, static_cast<int>(u.bus_src ? uval : y));
    // After a bus write to Pc_reg: a fetch and a load leave it at load + 1.
    if (u.may_fetch) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  }
  return next;
}

// A dispatch point (BS_IFU_NIBBLE) that jumps or continues: the interrupt entry
// or the jump-table entry of the next Mcode byte, whose low nibble is also the
// bus value. One fetch serves both: nothing changes the byte in between.
template <int SRC, int FN, int DST>
unsigned exec_dispatch(const Uop &u, unsigned) {
  intrr = 0;
  const unsigned byte = fetch_byte();
  const unsigned target = dispatch_target(byte);
  if (VR_UNLIKELY(mc_stack_ptr > MC_STACK_TOP)) mc_stack_fatal();
  const unsigned next = (u.t_hold == TARGET_FROM_DISPATCH ? target : u.t_hold) & ADR_MASK;
  bs_mcadr = static_cast<uint16_t>(next);

  const unsigned uval = byte & 0x0F;
  alu_and_stack<SRC, FN, DST>(u, d_from_bus(u, uval));
  if (u.dest) destination(u.dest, static_cast<int>(uval));
  if (!intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  return next;
}

// ---- The superblocks of micro_run() (cpu_run*.cpp) ---------------------------
//
// A block is the list of ops for the steps that follow a start address through
// successors known at load time: data-path words that continue or jump, and
// jump-format words whose condition is fixed (folded away, but counted). It
// ends at its exit: a conditional jump, a dispatch, a micro-stack word, a word
// that needs the general step, a loop back to its start, or after
// MAX_BLOCK_STEPS steps. micro_run() enters a block only when the budget holds
// all of its steps.
//
// Between the ops of a block the status of the last data path travels in the
// arguments (r, ra, sa as in AluOut; y and d are the step's Y and D), so a
// step that nothing tests costs no status word. C, psw, amd2901_D and
// amd2901_F are written from them when micro_run() returns or a general step
// runs. While LZ_HELD is set in d the globals hold these values themselves (at
// the start of micro_run and after a general step; r then holds C in bit 16).

struct Op;
struct Block;
using OpFn = const Block *(VR_ABI *)(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d);

constexpr uint32_t LZ_HELD = 0x80000000u;  // in d: the globals hold C, psw, D and Y
constexpr uint32_t LZ_PUSHED = 0x10000u;   // in sa: the step pushed
constexpr uint32_t LZ_POPPED = 0x20000u;   // in sa: the step popped
constexpr uint8_t BS_DISPATCHED = 16;      // bus source: the nibble of the dispatched byte
constexpr uint16_t NEXT_FROM_TARGET = 0xFFFF;
constexpr unsigned MAX_BLOCK_STEPS = 32;
// The most steps one chain of blocks runs before it returns to micro_run's loop.
constexpr uint64_t CHAIN_STEPS = 4096;
static_assert(CHAIN_STEPS >= MAX_BLOCK_STEPS, "a slice of the budget holds any block");

struct Op {
  OpFn fn;
  uint16_t adr;      // the word's address
  uint16_t next;     // data op: its successor (NEXT_FROM_TARGET: run_target); exit: the successor, or when the condition holds
  uint16_t alt;      // exit: the successor when the condition does not hold
  uint16_t dconst;   // bus off: D, or the constant that SR_reg rotates (DK_ROT)
  uint16_t fillmask; // 0xFFFF: the rotator fills with ones
  uint8_t a_adr, b_adr;
  uint8_t cm, cf;    // carry-in = (C & cm) ^ cf
  uint8_t bus_src;   // BS_* or BS_DISPATCHED
  uint8_t dest;      // bus destination to drive (0: none)
  uint8_t dk;        // D input: DK_*
  uint8_t sh_n, sr_mask;
  uint8_t stack_op;  // STK_*
  uint8_t fetch;     // the bus source fetched a byte: Pc_reg + 1 at the end
  uint8_t cmask;     // exit: condition mask over psw
  uint8_t cinv;      // exit: condition inverted
  uint8_t incr_end;  // exit: incr as the block's last step leaves it
  uint8_t kind;      // OK_*: what fn does, for the native translation
  uint8_t seq;       // sequencer op of an exit or a sequencer op (SEQ_*)
};

// The status bit a block's conditional exit tests. The condition mask names
// one bit; T_ANY builds the whole word for a mask of several bits (or the
// request bit). The superblock ops and the native tier pick it alike.
enum Test { T_ZERO, T_CARRY, T_SIGN, T_OVF, T_LESS, T_BIT7, T_STK, T_ANY };

inline int test_for_mask(unsigned cmask) {
  switch (cmask) {
  case PSW_ZERO: return T_ZERO;
  case PSW_CARRY: return T_CARRY;
  case PSW_SIGN: return T_SIGN;
  case PSW_OVF: return T_OVF;
  case PSW_LESS: return T_LESS;
  case PSW_BIT7: return T_BIT7;
  case PSW_STK_EMPTY: return T_STK;
  default: return T_ANY;
  }
}

// What an op does, so that the native tier can translate a block from its ops.
enum : uint8_t {
  OK_OTHER = 0,    // anything the translation hands over to the op itself
  OK_DATA_OFF,     // run_data, bus off
  OK_DATA_FAST,    // run_data, bus on without a call
  OK_DATA_SLOW,    // run_data, bus on through source_code/destination
  OK_DISPATCH_JUMP,// run_dispatch_jump
  OK_PRE_SEQ,      // pre_seq<seq>
  OK_PRE_DISPATCH, // pre_dispatch<seq>
  OK_EX_GOTO,      // ex_goto
  OK_EX_GOTO_TARGET,
  OK_EX_COND,      // ex_cond<test_for_mask(cmask), seq>
  OK_EX_SEQ,       // ex_seq<seq>
  OK_EX_DISPATCH_END,
  OK_EX_GENERAL,
};

struct Block {
  OpFn fn;         // entry->fn, one load less on the way into the block
  const Op *entry; // first op
  uint32_t steps;  // micro steps the block runs (0 until it is built)
  uint16_t adr;    // start address
};

// The state the ops share with micro_run().
extern uint64_t run_left;   // steps left in micro_run's budget
extern uint32_t run_target; // successor chosen before the data path (dispatch, return)
extern uint32_t run_byte;   // the dispatched Mcode byte
extern Block blocks[MICRO_CODE_SIZE];
// A copy of the block header of each jump-table entry, indexed by the Mcode
// byte as memory stores it, so that a dispatch reaches its block's routine
// with one load less. micro_run() brings it up to date with jump_table, and
// building a block updates its copies.
extern Block dispatch_block[JUMP_TABLE_SIZE];

// The data-op routines, one table each (index alu_index).
OpFn run_data_off(unsigned idx);
OpFn run_data_fast(unsigned idx);
OpFn run_data_slow(unsigned idx);
OpFn run_dispatch(unsigned idx); // a dispatch point that jumps: sequencer, data path and exit
// Empties the blocks; each is built when micro_run() first enters it.
void reset_blocks();
// Ends the process with error 18 after writing the step's state as the
// general step would have left it. It does not return; the ops call it in
// tail position, so that they need no frame of their own for it.
VR_ABI const Block *run_stack_fatal(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d);

// The native tier (cpu_native.cpp): native_translate replaces b.fn by x86-64
// code for its ops where it can (the ops stay, for the steps it hands over
// to them); native_reset drops all translations. Without the tier they do
// nothing.
void native_translate(Block &b);
void native_reset();
// Installs the block's earlier translation in b.fn again (after a run with
// another engine); false, and b unchanged, when it has none.
bool native_reinstall(Block &b);
// dispatch_block was made anew from the jump table.
void native_dispatch_changed();
// Between native_batch(true) and native_batch(false) blocks are translated
// but none runs: the code's pages stay writable until the end.
void native_batch(bool on);
// The tier translates the blocks built from now on.
extern bool native_on;
// The host runs the code the tier makes (x86-64 with the instructions it uses).
bool native_supported();

// The arguments for the next block while micro_run's loop holds them. Five
// globals rather than one record: stores to one record get merged into
// vector shuffles that cost more than the stores.
extern uint32_t lz_r, lz_ra, lz_sa, lz_y, lz_d;

VR_INLINE void lz_save(uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  lz_r = r;
  lz_ra = ra;
  lz_sa = sa;
  lz_y = y;
  lz_d = d;
}

// Continues with block nb: at once when the budget holds it and the micro
// stack pointer is good (the check every step makes first), else through
// micro_run's loop, which also ends the process on a bad pointer. The
// enclosing op's status arguments are named r, ra, sa, y and d.
#if VR_CHAINS
#define VR_CHAIN(nb_expr)                                                     \
  do {                                                                        \
    const Block *nb_ = (nb_expr);                                             \
    if (VR_LIKELY(run_left >= nb_->steps && mc_stack_ptr <= MC_STACK_TOP)) { \
      run_left -= nb_->steps;                                                 \
      VR_MUSTTAIL return nb_->fn(nb_->entry, r, ra, sa, y, d);                \
    }                                                                         \
    lz_save(r, ra, sa, y, d);                                                 \
    return nb_;                                                               \
  } while (0)
#else
#define VR_CHAIN(nb_expr)          \
  do {                             \
    lz_save(r, ra, sa, y, d);      \
    return (nb_expr);              \
  } while (0)
#endif

// How a data op uses the bus: off (D a constant); on with the sources and
// destinations that need no call (register A, Md_reg, an instruction byte,
// the stack top, the dispatched nibble; no destination, Md_reg, Ma_reg); on
// with any other.
enum RunBus : int { RB_OFF, RB_FAST, RB_SLOW };

inline bool run_bus_fast(unsigned src, unsigned dst) {
  const bool s = src == BS_A || src == BS_MD || src == BS_IFU || src == BS_IFU2 || src == BS_STACK ||
                 src == BS_DISPATCHED;
  const bool d = dst == BD_NONE || dst == BD_MD || dst == BD_MA || dst == BD_NOP15;
  return s && d;
}

// Before an op calls out of its block: the machine as micro_step() has it at
// that point (the status of the step before, for a bus source, or of this
// step, for a destination, in C, psw, amd2901_D and amd2901_F; the next
// address in bs_mcadr), so that the call sees the registers the single step
// would and a fatal error in it ends the process with them. The superblock
// ops call it before an I/O data write only (the ST419 file missing at a
// restore; no device read ends the process, and it costs); the native tier
// before every bus source or destination it calls; the stack's fatal path
// before its error.
void sync_for_call(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d);

// Phases 4 to 9 of one data-path word inside a block.
template <int SRC, int FN, int DST, int BUS>
VR_OP const Block *run_data(const Op *op, uint32_t r_in, uint32_t, uint32_t, uint32_t, uint32_t) {
  unsigned uval = 0, d;
  if constexpr (BUS != RB_OFF) {
    const unsigned code = op->bus_src;
    if (code == BS_A)
      uval = static_cast<uint16_t>(bs_mem[op->a_adr]);
    else if (code == BS_MD)
      uval = static_cast<uint16_t>(Md_reg);
    else if (code == BS_DISPATCHED)
      uval = run_byte & 0x0F;
    else if (code == BS_IFU || code == BS_IFU2)
      uval = fetch_byte();
    else if (BUS == RB_FAST || code == BS_STACK)
      uval = stack_top();
    else
      uval = source_code(code, op->a_adr) & 0xFFFF;
    d = d_from_bus(*op, uval);
  } else {
    d = op->dk == DK_CONST ? op->dconst : rotate(op->dconst, static_cast<unsigned>(SR_reg) & 15, op->fillmask);
  }
  const unsigned oldc = (r_in >> 16) & 1;
  const unsigned cin = op->cf ^ (oldc & op->cm);
  const AluOut o = alu_core<SRC, FN, DST>(d, op->a_adr, op->b_adr, cin, oldc);
  uint32_t sa = o.sa;
  if (VR_UNLIKELY(op->stack_op)) {
    if (op->stack_op == STK_POP) {
      sa |= LZ_POPPED;
      if (VR_UNLIKELY(--stack_ptr > STACK_TOP)) VR_MUSTTAIL return run_stack_fatal(op, o.r, o.ra, sa, o.y, d);
    } else {
      sa |= LZ_PUSHED;
      if (VR_UNLIKELY(++stack_ptr > STACK_TOP)) VR_MUSTTAIL return run_stack_fatal(op, o.r, o.ra, sa, o.y, d);
      stack[stack_ptr] = static_cast<int32_t>(o.y);
    }
  }
  if constexpr (BUS == RB_FAST) {
    const int v = static_cast<int>(op->bus_src ? uval : o.y);
    if (op->dest == BD_MD) {
      Md_reg = v;
      wr_flg = 1;
    } else if (op->dest == BD_MA) {
      memory_address_write(static_cast<unsigned>(v));
    }
  } else if constexpr (BUS == RB_SLOW) {
    if (op->dest == BD_IOWR) sync_for_call(op, o.r, o.ra, sa, o.y, d); // a device may fail
    drive_destination(op->dest, static_cast<int>(op->bus_src ? uval : o.y));
  }
  // After a bus write to Pc_reg: a fetch and a load leave it at load + 1.
  if constexpr (BUS != RB_OFF)
    if (op->fetch) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  VR_MUSTTAIL return op[1].fn(op + 1, o.r, o.ra, sa, o.y, d);
}

} // namespace cpu

namespace cpu {

// A dispatch point that jumps (SEQ_JUMP) on the plain nibble, without a stack
// operation or a bus destination, as one op: the jump-table entry of the next Mcode byte, the
// data path on the byte's nibble, the byte consumed, and on to the block of
// the entry. The Mcode interpreter runs one per Mcode. While a request is
// pending, the op hands over to the general form of the same word, which
// follows it in the block: sequencer op, data op and exit.
template <int SRC, int FN, int DST>
VR_OP const Block *run_dispatch_jump(const Op *op, uint32_t r_in, uint32_t ra_in, uint32_t sa_in, uint32_t y_in,
                               uint32_t d_in) {
  if (VR_UNLIKELY(Dsk_intr || flag_is_set(Tmr_intr))) {
    VR_MUSTTAIL return op[1].fn(op + 1, r_in, ra_in, sa_in, y_in, d_in);
  }
  const unsigned stored = fetch_stored_byte();
  const Block *const nb = &dispatch_block[stored];
  ++mc_cnt;
  intrr = 0;
  const uint32_t d = BitReverseTable[stored] & 0x0Fu;
  const unsigned oldc = (r_in >> 16) & 1;
  const AluOut o = alu_core<SRC, FN, DST>(d, op->a_adr, op->b_adr, op->cf ^ (oldc & op->cm), oldc);
  Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  const uint32_t r = o.r, ra = o.ra, sa = o.sa, y = o.y;
  VR_CHAIN(nb);
}

} // namespace cpu
