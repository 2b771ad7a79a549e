// cpu_run.cpp: micro_run() over superblocks. A block holds the steps that
// follow its start address through successors known at load time, as a list of
// ops that call each other in tail position: the data-path ops of
// cpu_run_off.cpp, cpu_run_fast.cpp and cpu_run_slow.cpp, the fused dispatch
// jumps of cpu_run_dispatch.cpp, the sequencer ops of micro-stack and
// dispatch words, and one exit that picks the next block. The status word
// travels in the ops' arguments until an exit tests it, so a step whose status
// nothing reads costs none; the exits compute only the bits they test.
//
// A block is built the first time micro_run() enters it, from the plans of
// prepare_micro_code(); until then its entry is a stub that builds it.
// micro_run() enters a block only when the budget holds all of its steps and
// runs the rest as single steps, so every step happens exactly where
// micro_step() would have run it.
#include <cstring>

#include "engine/cpu_internal.h"

namespace cpu {

uint64_t run_left;
uint32_t run_target;
uint32_t run_byte;
Block blocks[MICRO_CODE_SIZE];
uint32_t lz_r, lz_ra, lz_sa, lz_y, lz_d;
Block dispatch_block[JUMP_TABLE_SIZE];

namespace {

// Room for every block: its data ops, and for the last word a fused dispatch,
// a sequencer op, its data op and the exit.
constexpr unsigned OPS_PER_BLOCK = MAX_BLOCK_STEPS + 3;
Op pool[MICRO_CODE_SIZE * OPS_PER_BLOCK];
unsigned pool_used;
Op stubs[MICRO_CODE_SIZE];
uint16_t dispatch_made_from[JUMP_TABLE_SIZE]; // the jump table dispatch_block holds
uint16_t dispatch_adr[JUMP_TABLE_SIZE];       // the block address of each entry
bool dispatch_valid;

// The loaders fill jump_table after prepare_micro_code() has run, and tests
// write it directly: compare it before each run.
void refresh_dispatch() {
  if (dispatch_valid && std::memcmp(dispatch_made_from, jump_table, sizeof jump_table) == 0) return;
  std::memcpy(dispatch_made_from, jump_table, sizeof jump_table);
  for (unsigned s = 0; s < JUMP_TABLE_SIZE; ++s) {
    dispatch_adr[s] = static_cast<uint16_t>(jump_table[BitReverseTable[s]] & ADR_MASK);
    dispatch_block[s] = blocks[dispatch_adr[s]];
  }
  dispatch_valid = true;
  native_dispatch_changed();
}

// A block was built: the copies of its header follow.
void block_built(const Block &b) {
  if (!dispatch_valid) return;
  for (unsigned s = 0; s < JUMP_TABLE_SIZE; ++s)
    if (dispatch_adr[s] == b.adr) dispatch_block[s] = b;
}


// The expression stack pointer before the step whose status this is.
inline unsigned stack_before(uint32_t sa) {
  return (stack_ptr - ((sa & LZ_PUSHED) ? 1u : 0u) + ((sa & LZ_POPPED) ? 1u : 0u)) & 0xFFFF;
}

// C, psw, amd2901_D and amd2901_F from the status in the arguments.
inline void materialize(uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  if (d & LZ_HELD) return;
  C = static_cast<unsigned char>((r >> 16) & 1);
  psw = static_cast<uint16_t>(psw_of(r, ra, sa, stack_before(sa) == 0));
  amd2901_D = static_cast<int32_t>(d);
  amd2901_F = static_cast<int32_t>(y);
}

// ---- Exits -------------------------------------------------------------------

// The status bit T (cpu_internal.h) of the last data path, from its raw result.
template <int T>
VR_INLINE bool status_test(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t d) {
  if (VR_UNLIKELY(d & LZ_HELD)) return (psw & op->cmask) != 0;
  const uint32_t v = ~(ra ^ sa) & (ra ^ r); // bit 15: overflow
  switch (T) {
  case T_ZERO: return (r & 0xFFFF) == 0;
  case T_CARRY: return (r & 0x10000) != 0;
  case T_SIGN: return (r & 0x8000) != 0;
  case T_OVF: return (v & 0x8000) != 0;
  case T_LESS: return ((r ^ v) & 0x8000) != 0;
  case T_BIT7: return (r & 0x80) != 0;
  case T_STK: return stack_before(sa) == 0;
  default: return (psw_of(r, ra, sa, stack_before(sa) == 0) & op->cmask) != 0;
  }
}

// The sequencer operation of a jump-format word whose condition holds: op->next
// is the target, op->alt the address after the word.
#define VR_SEQ_AND_CHAIN(SEQ)                     \
  do {                                             \
    if constexpr (SEQ == SEQ_JUMP) {               \
      VR_CHAIN(&blocks[op->next]);                 \
    } else if constexpr (SEQ == SEQ_CALL) {        \
      mc_push(op->adr);                            \
      VR_CHAIN(&blocks[op->next]);                 \
    } else if constexpr (SEQ == SEQ_RET) {         \
      VR_CHAIN(&blocks[mc_pop() & ADR_MASK]);      \
    } else {                                       \
      --mc_stack_ptr;                              \
      VR_CHAIN(&blocks[op->alt]);                  \
    }                                              \
  } while (0)

// Jump format with a condition on the status word.
template <int T, int SEQ>
VR_OP const Block *ex_cond(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  intrr = 0;
  incr = 0;
  // A branch rather than a select: the next block is then predicted instead
  // of waiting for the status.
  if (status_test<T>(op, r, ra, sa, d) != (op->cinv != 0)) {
    VR_BARRIER();
    VR_SEQ_AND_CHAIN(SEQ);
  }
  VR_CHAIN(&blocks[op->alt]);
}

// Jump format whose condition always holds: a micro call, return or pop
// without a status word.
template <int SEQ>
VR_OP const Block *ex_seq(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  intrr = 0;
  incr = 0;
  VR_SEQ_AND_CHAIN(SEQ);
}

// The end of a block that goes on at a known address.
VR_OP const Block *ex_goto(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  intrr = 0;
  incr = op->incr_end;
  VR_CHAIN(&blocks[op->next]);
}

// After a return in the data-path format: the address its sequencer op popped.
VR_OP const Block *ex_goto_target(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  intrr = 0;
  incr = op->incr_end;
  VR_CHAIN(&blocks[run_target & ADR_MASK]);
}

// After a dispatch point's data path: the byte is consumed unless an
// interrupt was taken.
VR_OP const Block *ex_dispatch_end(const Op *, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  if (!intrr) Pc_reg = static_cast<int32_t>(static_cast<uint32_t>(Pc_reg) + 1u);
  incr = 1;
  VR_CHAIN(&blocks[run_target & ADR_MASK]);
}

// A word that needs the general step, with the status in the globals.
VR_OP const Block *ex_general(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  materialize(r, ra, sa, y, d);
  incr = 0;
  // The word's own address, as micro_step leaves it when the sequencer
  // refuses an illegal operation (fatal error 11) before choosing a successor.
  bs_mcadr = op->adr;
  exec_general(uops[op->adr], op->adr);
  r = static_cast<uint32_t>(C & 1) << 16;
  ra = sa = y = 0;
  d = LZ_HELD;
  VR_CHAIN(&blocks[bs_mcadr & ADR_MASK]);
}

// ---- Sequencer ops before a data path ------------------------------------------
//
// The sequencer acts before the data path of its word. op->alt is the address
// after the word; the chosen successor goes to run_target.

// Data-path format with a micro-stack operation.
template <int SEQ>
VR_OP const Block *pre_seq(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  if constexpr (SEQ == SEQ_CALL) {
    mc_push(op->adr);
  } else if constexpr (SEQ == SEQ_RET) {
    run_target = mc_pop();
  } else {
    --mc_stack_ptr;
  }
  VR_MUSTTAIL return op[1].fn(op + 1, r, ra, sa, y, d);
}

// A dispatch point: the interrupt entry, or the jump-table entry of the next
// Mcode byte. The byte is fetched either way: its nibble is the bus value.
template <int SEQ>
VR_OP const Block *pre_dispatch(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  intrr = 0;
  const unsigned byte = fetch_byte();
  run_byte = byte;
  const unsigned target = dispatch_target(byte);
  if constexpr (SEQ == SEQ_JUMP) {
    run_target = target;
  } else if constexpr (SEQ == SEQ_CALL) {
    mc_push(op->adr);
    run_target = target;
  } else if constexpr (SEQ == SEQ_RET) {
    run_target = mc_pop();
  } else if constexpr (SEQ == SEQ_POP) {
    --mc_stack_ptr;
    run_target = op->alt;
  } else {
    run_target = op->alt; // SEQ_CONT
  }
  VR_MUSTTAIL return op[1].fn(op + 1, r, ra, sa, y, d);
}

// ---- Building the blocks -------------------------------------------------------

const Block *build_block(unsigned a);

// The entry of a block not built yet.
VR_OP const Block *op_build(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  VR_CHAIN(build_block(op->adr));
}

template <template <int> class T>
OpFn by_seq(unsigned seq) {
  switch (seq) {
  case SEQ_POP: return T<SEQ_POP>::ptr;
  case SEQ_RET: return T<SEQ_RET>::ptr;
  case SEQ_CALL: return T<SEQ_CALL>::ptr;
  case SEQ_CONT: return T<SEQ_CONT>::ptr;
  default: return T<SEQ_JUMP>::ptr;
  }
}
template <int S>
struct ExSeq {
  static constexpr OpFn ptr = &ex_seq<S>;
};
template <int S>
struct PreSeq {
  static constexpr OpFn ptr = &pre_seq<S>;
};
template <int S>
struct PreDispatch {
  static constexpr OpFn ptr = &pre_dispatch<S>;
};
template <int T>
struct ExCond {
  template <int S>
  struct At {
    static constexpr OpFn ptr = &ex_cond<T, S>;
  };
};

OpFn cond_exit(unsigned cmask, unsigned seq) {
  switch (test_for_mask(cmask)) {
  case T_ZERO: return by_seq<ExCond<T_ZERO>::At>(seq);
  case T_CARRY: return by_seq<ExCond<T_CARRY>::At>(seq);
  case T_SIGN: return by_seq<ExCond<T_SIGN>::At>(seq);
  case T_OVF: return by_seq<ExCond<T_OVF>::At>(seq);
  case T_LESS: return by_seq<ExCond<T_LESS>::At>(seq);
  case T_BIT7: return by_seq<ExCond<T_BIT7>::At>(seq);
  case T_STK: return by_seq<ExCond<T_STK>::At>(seq);
  default: return by_seq<ExCond<T_ANY>::At>(seq);
  }
}

// The data path of a word as an op, from its plan; false when it needs the
// general step (fields no PROM holds, the conditional-source step, illegal
// bus codes).
bool data_op(Op &op, unsigned adr, const MCODE &mc) {
  const Uop &u = uops[adr];
  if (!u.data_ok) return false;
  if (mc.bus_en && ((mc.bus_src > BS_INTMSK && mc.bus_src < BS_F) || (mc.bus_dst > BD_INTMSK && mc.bus_dst < BD_BANK)))
    return false;
  op = Op{};
  if (!mc.bus_en) {
    op.fn = run_data_off(u.alu_idx);
    op.kind = OK_DATA_OFF;
  } else if (run_bus_fast(u.bus_src == BS_IFU_NIBBLE ? BS_DISPATCHED : u.bus_src, u.dest)) {
    op.fn = run_data_fast(u.alu_idx);
    op.kind = OK_DATA_FAST;
  } else {
    op.fn = run_data_slow(u.alu_idx);
    op.kind = OK_DATA_SLOW;
  }
  op.adr = static_cast<uint16_t>(adr);
  op.dconst = u.dk == DK_ROT && !mc.bus_en ? u.c8 : u.dconst;
  op.fillmask = u.fillmask;
  op.a_adr = u.a_adr;
  op.b_adr = u.b_adr;
  op.cm = u.cm;
  op.cf = u.cf;
  op.bus_src = u.bus_src;
  op.dest = u.dest;
  op.dk = u.dk;
  op.sh_n = u.sh_n;
  op.sr_mask = u.sr_mask;
  op.stack_op = u.stack_op;
  op.fetch = u.may_fetch;
  return true;
}

Op exit_op(OpFn fn, unsigned adr, unsigned next, unsigned alt, uint8_t incr_end, uint8_t kind,
           unsigned seq = SEQ_JUMP) {
  Op op{};
  op.fn = fn;
  op.kind = kind;
  op.seq = static_cast<uint8_t>(seq);
  op.adr = static_cast<uint16_t>(adr);
  op.next = static_cast<uint16_t>(next);
  op.alt = static_cast<uint16_t>(alt);
  op.incr_end = incr_end;
  return op;
}

const Block *build_block(unsigned a) {
  Op *const first = &pool[pool_used];
  Op *o = first;
  unsigned steps = 0, cur = a;
  uint8_t last_incr = 0; // incr as the last step so far leaves it
  for (;;) {
    if (steps >= MAX_BLOCK_STEPS || (steps > 0 && cur == a)) {
      *o++ = exit_op(&ex_goto, cur, cur, cur, last_incr, OK_EX_GOTO);
      break;
    }
    const MCODE &mc = micro_code[cur];
    const unsigned seq = static_cast<unsigned short>(mc.seq_op);
    const unsigned succ = (cur + 1) & ADR_MASK;
    const unsigned target = static_cast<unsigned short>(mc.next_adr) & ADR_MASK;
    ++steps; // every word below is one step

    if (!mc.alu_fmt) {
      const unsigned sel = static_cast<unsigned short>(mc.cond_sel);
      const unsigned cmask = sel & 0xFF;
      const bool cinv = (sel & COND_NOT) != 0;
      const bool never = !cmask && !cinv, always = !cmask && cinv;
      if (never || seq == SEQ_CONT || (seq == SEQ_JUMP && target == succ)) { // no effect but the step
        cur = succ;
        last_incr = 0;
        continue;
      }
      if (!seq_op_legal(seq)) {
        *o++ = exit_op(&ex_general, cur, 0, 0, 0, OK_EX_GENERAL);
      } else if (always && seq == SEQ_JUMP) {
        cur = target;
        last_incr = 0;
        continue;
      } else if (always) {
        *o++ = exit_op(by_seq<ExSeq>(seq), cur, target, succ, 0, OK_EX_SEQ, seq);
      } else {
        Op x = exit_op(cond_exit(cmask, seq), cur, target, succ, 0, OK_EX_COND, seq);
        x.cmask = static_cast<uint8_t>(cmask);
        x.cinv = cinv ? 1 : 0;
        *o++ = x;
      }
      break;
    }

    Op data;
    if (!seq_op_legal(seq) || !data_op(data, cur, mc)) {
      *o++ = exit_op(&ex_general, cur, 0, 0, 0, OK_EX_GENERAL);
      break;
    }
    if (is_dispatch(mc)) {
      if (seq == SEQ_JUMP && data.stack_op == STK_NONE && data.dest == BD_NONE && data.dk == DK_PLAIN) {
        Op fused = data;
        fused.fn = run_dispatch(uops[cur].alu_idx);
        fused.kind = OK_DISPATCH_JUMP;
        fused.next = NEXT_FROM_TARGET;
        *o++ = fused; // and after it the general form, for a pending request
      }
      *o++ = exit_op(by_seq<PreDispatch>(seq), cur, 0, succ, 0, OK_PRE_DISPATCH, seq);
      data.bus_src = BS_DISPATCHED; // the byte the sequencer fetched
      data.fetch = 0;               // the exit consumes it
      data.next = NEXT_FROM_TARGET;
      *o++ = data;
      *o++ = exit_op(&ex_dispatch_end, cur, 0, 0, 1, OK_EX_DISPATCH_END);
      break;
    }
    if (seq == SEQ_CONT || seq == SEQ_JUMP) {
      cur = seq == SEQ_CONT ? succ : target;
      data.next = static_cast<uint16_t>(cur);
      *o++ = data;
      last_incr = data.fetch;
      continue;
    }
    *o++ = exit_op(by_seq<PreSeq>(seq), cur, 0, succ, 0, OK_PRE_SEQ, seq);
    if (seq == SEQ_RET) {
      data.next = NEXT_FROM_TARGET;
      *o++ = data;
      *o++ = exit_op(&ex_goto_target, cur, 0, 0, data.fetch, OK_EX_GOTO_TARGET);
    } else {
      const unsigned next = seq == SEQ_CALL ? target : succ;
      data.next = static_cast<uint16_t>(next);
      *o++ = data;
      *o++ = exit_op(&ex_goto, cur, next, next, data.fetch, OK_EX_GOTO);
    }
    break;
  }
  pool_used += static_cast<unsigned>(o - first);
  Block &b = blocks[a];
  b.fn = first->fn;
  b.entry = first;
  b.steps = steps;
  if (native_on) native_translate(b);
  block_built(b);
  return &b;
}

// The single step of the block's first word raises the error itself, after
// what that step does first (a dispatch point fetches and counts its byte).
[[noreturn]] VR_NOINLINE void run_mc_stack_fatal(const Block *b) {
  bs_mcadr = b->adr;
  materialize(lz_r, lz_ra, lz_sa, lz_y, lz_d);
  incr = 0;
  intrr = 0;
  micro_step();
  mc_stack_fatal();
}

} // namespace

void sync_for_call(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  bs_mcadr = static_cast<uint16_t>(op->next == NEXT_FROM_TARGET ? run_target & ADR_MASK : op->next);
  if (op->bus_src != BS_DISPATCHED) intrr = 0;
  materialize(r, ra, sa, y, d);
}

VR_NOINLINE VR_ABI const Block *run_stack_fatal(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  const bool dispatched = op->bus_src == BS_DISPATCHED;
  sync_for_call(op, r, ra, sa, y, d);
  incr = (op->fetch || dispatched) ? 1 : 0;
  cpu_stack_fatal();
}

void reset_blocks() {
  native_reset();
  pool_used = 0;
  dispatch_valid = false;
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) {
    stubs[a] = Op{};
    stubs[a].fn = &op_build;
    stubs[a].adr = static_cast<uint16_t>(a);
    blocks[a] = Block{&op_build, &stubs[a], 0, static_cast<uint16_t>(a)};
  }
}

} // namespace cpu

using namespace cpu;

namespace {
#if VANDREL_NATIVE
bool native_host() { return native_supported(); }
#else
bool native_host() { return false; }
#endif
// The blocks start translated or not as the default engine says.
RunEngine initial_engine() {
  native_on = native_host();
  return native_on ? RunEngine::NATIVE : RunEngine::BLOCKS;
}
RunEngine run_engine_now = initial_engine();
} // namespace

bool native_available() { return native_host(); }

bool set_run_engine(RunEngine e) {
  if (e == RunEngine::NATIVE && !native_host()) return false;
  if (e == run_engine_now) return true;
  run_engine_now = e;
  const bool on = e == RunEngine::NATIVE;
  if (on != native_on) {
    // The blocks built so far stay; they switch between their code and
    // their ops (translated now where they never were).
    native_on = on;
    for (Block &b : blocks) {
      if (b.steps == 0) continue;
      if (!on)
        b.fn = b.entry->fn;
      else if (!native_reinstall(b))
        native_translate(b);
    }
    dispatch_valid = false;
  }
  return true;
}

RunEngine run_engine() { return run_engine_now; }

void build_all_blocks() {
  refresh_dispatch();
  native_batch(true);
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a)
    if (blocks[a].steps == 0) build_block(a);
  native_batch(false);
}

const char *run_engine_name(RunEngine e) {
  switch (e) {
  case RunEngine::NATIVE: return "native";
  case RunEngine::BLOCKS: return "blocks";
  default: return "step";
  }
}

bool parse_run_engine(const char *name, RunEngine *e) {
  for (RunEngine c : {RunEngine::NATIVE, RunEngine::BLOCKS, RunEngine::STEP})
    if (std::strcmp(name, run_engine_name(c)) == 0) {
      *e = c;
      return true;
    }
  return false;
}

// micro_run's loop: whole blocks while the budget holds them, then single
// steps. With guaranteed tail calls the exits chain the blocks themselves and
// come back here only at the end of the budget or on a bad micro stack.
VR_ALIGNED void micro_run(uint64_t n) {
  if (VR_UNLIKELY(run_engine_now == RunEngine::STEP)) {
    for (uint64_t i = n; i > 0; --i) micro_step();
    return;
  }
  refresh_dispatch();
  lz_save(static_cast<uint32_t>(C & 1) << 16, 0, 0, 0, LZ_HELD);
  const Block *b = &blocks[bs_mcadr & ADR_MASK];
#if VR_CHAINS
  // The exits that chain take their blocks' steps from run_left. It is handed
  // out CHAIN_STEPS at a time, so that a chain stays a bounded depth of calls
  // even where the compiler has not turned them into jumps.
  uint64_t rest = n;
  while (rest >= b->steps) {
    run_left = rest < CHAIN_STEPS ? rest : CHAIN_STEPS;
    const uint64_t slice = run_left;
    while (run_left >= b->steps) {
      if (VR_UNLIKELY(mc_stack_ptr > MC_STACK_TOP)) run_mc_stack_fatal(b);
      run_left -= b->steps;
      b = b->fn(b->entry, lz_r, lz_ra, lz_sa, lz_y, lz_d);
    }
    rest -= slice - run_left;
  }
  const uint64_t left = rest;
#else
  uint64_t left = n; // nothing else counts: the budget stays in a register
  while (left >= b->steps) {
    if (VR_UNLIKELY(mc_stack_ptr > MC_STACK_TOP)) run_mc_stack_fatal(b);
    left -= b->steps;
    b = b->fn(b->entry, lz_r, lz_ra, lz_sa, lz_y, lz_d);
  }
#endif
  bs_mcadr = b->adr;
  materialize(lz_r, lz_ra, lz_sa, lz_y, lz_d);
  for (uint64_t i = left; i > 0; --i) micro_step();
}
