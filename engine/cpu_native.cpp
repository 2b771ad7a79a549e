// cpu_native.cpp: the native tier of micro_run(): a superblock's ops
// translated into straight x86-64 code (made with xbyak), entered where the
// block's routine would be, with the same arguments and results. The code
// keeps the status inputs of the last data path (r, ra, sa, y, d) in the
// registers that carry the ops' arguments (esi, edx, ecx, r8d, r9d), folds
// every field of the word into the instructions, and reads and writes the
// Am2901 registers, Q, memory and the fetch unit directly. While the machine
// runs in translated code, Pc_reg, the expression stack pointer and the step
// budget live in host registers, from one block to the next; a block that
// loops to itself also holds the registers it uses most. I/O sources and
// destinations are calls. Whatever it does not translate (the general
// step, a general dispatch, a pending request at a dispatch, a status word
// built whole, an overflowing stack) it hands over to the block's own op for
// that step, with the status in the same registers: the superblock engine
// goes on from that exact step. The exits chain to the next block as the ops'
// exits do, straight into its code where it is translated.
#include "engine/cpu_internal.h"

namespace cpu {

bool native_on;

} // namespace cpu

#if !VANDREL_NATIVE

namespace cpu {
void native_translate(Block &) {}
void native_reset() {}
bool native_reinstall(Block &) { return false; }
void native_dispatch_changed() {}
void native_batch(bool) {}
bool native_supported() { return false; }
} // namespace cpu
NativeStats native_stats() { return NativeStats{}; }

#else

#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

#include <cstddef>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fetch unit reads memory's bytes in place");

namespace cpu {

extern uint8_t native_code_area[];
bool native_pages_writable(size_t from, size_t to);
bool native_pages_executable(size_t from, size_t to);
bool native_page_size_ok();

namespace {

constexpr size_t CODE_BYTES = size_t{8} << 20;
constexpr size_t BLOCK_CODE_MAX = 16384; // room one block's code may take
size_t code_used;
NativeStats stats;
OpFn translated[MICRO_CODE_SIZE]; // each block's code, null when it has none
bool tried[MICRO_CODE_SIZE];      // translated or found untranslatable
// Where translated code goes on to each block: past its entry, with the
// machine's registers already in host registers; for a block without code,
// the way out (the code at the start of the area), with the block in rax.
const void *onward[MICRO_CODE_SIZE];
// onward of the block of each jump-table entry, indexed as dispatch_block.
const void *dispatch_onward[JUMP_TABLE_SIZE];
constexpr size_t WAY_OUT_BYTES = 256;
const void *way_out() { return native_code_area; }

static_assert(sizeof(Block) == 24, "the code indexes blocks by three times eight bytes");

// ---- The calls of a data op whose bus source or destination needs one ---------
//
// Before the call the machine is brought to micro_step()'s state there
// (sync_for_call, cpu_internal.h).

uint32_t slow_uval; // the bus value, for the destination's call

// Translated code calls these two and run_stack_fatal with the ops'
// convention (VR_ABI): the op in rdi, the machine's values as it holds them.

VR_ABI uint32_t slow_source(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  sync_for_call(op, r, ra, sa, y, d);
  return source_code(op->bus_src, op->a_adr) & 0xFFFF;
}

VR_ABI void slow_destination(const Op *op, uint32_t r, uint32_t ra, uint32_t sa, uint32_t y, uint32_t d) {
  sync_for_call(op, r, ra, sa, y, d);
  destination(op->dest, static_cast<int>(op->bus_src ? slow_uval : y));
}

template <typename T>
const void *at(const T &x) {
  return static_cast<const void *>(&x);
}

// The globals' base register holds the address of mem[0] in translated code,
// so that the tables it indexes are one instruction away; the globals lie
// within 2 GB of it.
const uint8_t *globals_base() { return reinterpret_cast<const uint8_t *>(&mem[0]); }

using namespace Xbyak;

// One block's translation. Between ops: esi r, edx ra, ecx sa, r8d y, r9d d.
// Within a data op: r10d the bus value, edi the carry-in, r11d the old carry
// (the up shifts) or a base address, eax and the status registers scratch
// until the op writes them. Throughout: r12d Pc_reg, r13w stack_ptr (the
// rest of r13 zero), r14 run_left (a block may lend r12 and r13 to its
// cache, see pc_host()). A block's code is entered from outside
// (micro_run, an op) at its start, which saves the callee-saved registers
// and loads those three; translated code goes on to the next block past that
// (onward), and whatever leaves translated code stores them back first.
struct Translator : CodeGenerator {
  Translator(size_t size, void *where) : CodeGenerator(size, where) { setDefaultJmpNEAR(true); }

  Label save;              // lz_save, and back to micro_run with the block in rax
  Label save_raw;          // the same with the registers written back
  Label undo_rax;          // save_raw, the steps of block rax given back
  Label hot;               // onward: past enter()
  Label body;              // the block's first step, after its prologue
  unsigned self_adr = 0, self_steps = 0;
  bool stack_moved = false; // the code so far moves the micro stack pointer
  bool status_fresh = false; // a data path ran here: d holds no LZ_HELD
  struct Stub {
    Label label;
    const Op *op;
    bool stack_fatal; // run_stack_fatal(op, ...), else the op itself
  };
  // A block holds at most MAX_BLOCK_STEPS + 3 ops; each needs one stub at most.
  Stub stubs[MAX_BLOCK_STEPS + 8];
  unsigned n_stubs = 0;
  struct Exit {
    Label label;
    unsigned adr, steps;
    bool self;
  };
  // A block ends in one exit op, which chains to two blocks at most.
  Exit exits[4];
  unsigned n_exits = 0;

  Label *stub(const Op *op, bool stack_fatal) {
    Stub &s = stubs[n_stubs++];
    s.op = op;
    s.stack_fatal = stack_fatal;
    return &s.label;
  }

  // ---- Pc_reg, stack_ptr and the globals' base -----------------------------
  //
  // r12d holds Pc_reg, r13 stack_ptr and rbp the address of mem[0], except in
  // a block that lends one of them to its cache (choose_cache): there the
  // value waits in memory. The emitters cannot name these three registers
  // (the names below hide xbyak's); they reach the values through pc_*(),
  // sp_*() and global(), which know where each lives in the block at hand.
  struct Lent {};
  static constexpr Lent r12{}, r12d{}, r12w{}, r12b{}, r13{}, r13d{}, r13w{}, r13b{}, rbp{}, ebp{}, bp{};
  const Reg64 &pc_host() const { return CodeGenerator::r12; }
  const Reg64 &sp_host() const { return CodeGenerator::r13; }
  const Reg64 &base_host() const { return CodeGenerator::rbp; }

  // The machine's registers into host registers, after the callee-saved
  // ones (the stack keeps the entry's alignment modulo 16 for the calls).
  void enter() {
    push(rbx);
    push(base_host());
    push(pc_host());
    push(sp_host());
    push(r14);
    push(r15);
    pins_in();
    mov(r14, qword[rip + at(run_left)]);
    lea(base_host(), ptr[rip + globals_base()]);
  }
  // Before a call: memory holds what the C++ code reads.
  void pins_out() {
    mov(dword[rip + at(Pc_reg)], pc_host().cvt32());
    mov(word[rip + at(stack_ptr)], sp_host().cvt16());
  }
  void pins_in() {
    mov(pc_host().cvt32(), dword[rip + at(Pc_reg)]);
    movzx(sp_host().cvt32(), word[rip + at(stack_ptr)]);
  }
  // Out of translated code: the registers back, as enter() found them.
  void leave() {
    pins_out();
    mov(qword[rip + at(run_left)], r14);
    pop(r15);
    pop(r14);
    pop(sp_host());
    pop(pc_host());
    pop(base_host());
    pop(rbx);
  }

  // The address sym[idx * scale].
  RegExp global(const void *sym, const Reg64 &idx, int scale) {
    if (!borrows_base) {
      const auto off = static_cast<int32_t>(static_cast<const uint8_t *>(sym) - globals_base());
      return base_host() + idx * scale + static_cast<size_t>(static_cast<ptrdiff_t>(off));
    }
    lea(r11, ptr[rip + sym]);
    return r11 + idx * scale;
  }

  // Pc_reg in a register: its host register, or scratch loaded from memory.
  Reg32 pc_in(const Reg32 &scratch) {
    if (!borrows_pc) return pc_host().cvt32();
    mov(scratch, dword[rip + at(Pc_reg)]);
    return scratch;
  }
  // Pc_reg's low 16 bits into out.
  void pc_read16(const Reg32 &out) {
    if (borrows_pc)
      movzx(out, word[rip + at(Pc_reg)]);
    else
      movzx(out, pc_host().cvt16());
  }
  void pc_set(const Reg32 &v) { // Pc_reg = v & 0x7FFF
    if (borrows_pc) {
      mov(dword[rip + at(Pc_reg)], v);
      and_(dword[rip + at(Pc_reg)], 0x7FFF);
    } else {
      mov(pc_host().cvt32(), v);
      and_(pc_host().cvt32(), 0x7FFF);
    }
  }
  void pc_inc() {
    if (borrows_pc)
      inc(dword[rip + at(Pc_reg)]);
    else
      inc(pc_host().cvt32());
  }
  // stack_ptr into out, zero-extended.
  void sp_read(const Reg32 &out) {
    if (borrows_stack)
      movzx(out, word[rip + at(stack_ptr)]);
    else
      mov(out, sp_host().cvt32());
  }
  // stack_ptr moved by one (a push when up), its new value in the register
  // returned: its host register, or scratch.
  Reg64 sp_move(bool up, const Reg64 &scratch) {
    if (!borrows_stack) {
      up ? inc(sp_host().cvt16()) : dec(sp_host().cvt16());
      return sp_host();
    }
    up ? inc(word[rip + at(stack_ptr)]) : dec(word[rip + at(stack_ptr)]);
    movzx(scratch.cvt32(), word[rip + at(stack_ptr)]);
    return scratch;
  }
  // stack_ptr in a 64-bit register for indexing: its host register or scratch.
  Reg64 sp_in(const Reg64 &scratch) {
    if (!borrows_stack) return sp_host();
    movzx(scratch.cvt32(), word[rip + at(stack_ptr)]);
    return scratch;
  }

  // The rest of the block runs in its ops, from op on.
  void handoff(const Op *op) {
    epilogue();
    leave();
    lea(rdi, ptr[rip + at(*op)]);
    jmp(qword[rip + at(op->fn)]);
  }

  // On to block rax: at once when the budget holds it and the micro stack
  // pointer is good, else back to micro_run's loop (VR_CHAIN). The code to
  // go on to is in target when it is known, else found by rax's address.
  void chain_rax(const Reg64 *target = nullptr) {
#if VR_CHAINS
    epilogue();
    mov(r10d, dword[rax + offsetof(Block, steps)]);
    sub(r14, r10);
    jb(undo_rax, T_NEAR);
    stack_check(undo_rax);
    if (target) {
      jmp(*target);
    } else {
      movzx(r10d, word[rax + offsetof(Block, adr)]);
      jmp(qword[global(at(onward[0]), r10, 8)]);
    }
#else
    jmp(save, T_NEAR);
#endif
  }

  // The micro stack pointer can only have gone bad in a block that moved it.
  void stack_check(Label &out) {
    if (!stack_moved) return;
    cmp(word[rip + at(mc_stack_ptr)], MC_STACK_TOP);
    ja(out, T_NEAR);
  }

  // On to the block at adr; straight into its code when it is this block or
  // one translated before (their code lives and dies with this one).
  void chain_to(unsigned adr) {
    adr &= ADR_MASK;
#if VR_CHAINS
    const bool self = adr == self_adr;
    if (n_exits < 4 && (self || (translated[adr] && blocks[adr].steps))) {
      const unsigned steps = self ? self_steps : blocks[adr].steps;
      // The block itself keeps its registers; the way out writes them back.
      // The way out, with the block in rax, lies after the block's code.
      if (!self) epilogue();
      Exit &x = exits[n_exits++];
      x.adr = adr;
      x.self = self;
      Label &out = x.label;
      x.steps = steps;
      sub(r14, steps);
      jb(out, T_NEAR);
      stack_check(out);
      if (self)
        jmp(body, T_NEAR);
      else
        jmp(onward[adr], T_NEAR);
      return;
    }
#endif
    lea(rax, ptr[rip + at(blocks[adr])]);
    chain_rax();
  }

  // rax = &blocks[reg & ADR_MASK]
  void block_of(const Reg32 &a) {
    and_(a, ADR_MASK);
    lea(rax, ptr[a.cvt64() + a.cvt64() * 2]);
    lea(rax, ptr[global(at(blocks[0]), rax, 8)]);
  }

  // The stored byte 4*F_reg + Pc_reg into r10d, incr set (ifu_stored_byte).
  // Memory holds the stored bytes of each word low byte first, so byte b of
  // the fetch unit is byte b of the array. Uses rax (and r11 where the block
  // lends the globals' base, see global()).
  void fetch_stored() {
    mov(byte[rip + at(incr)], 1);
    stored_byte(r10d, 0);
  }

  // The stored byte `ahead` fetches on into out (0xFF beyond memory). Uses
  // rax, and r10 when ahead is not 0 or the block lends Pc_reg's register.
  void stored_byte(const Reg32 &out, unsigned ahead) {
    Label done;
    mov(eax, dword[rip + at(F_reg)]);
    const Reg64 pc = pc_in(r10d).cvt64();
    if (ahead) {
      lea(r10d, ptr[pc + ahead]); // Pc_reg counts in 32 bits
      lea(rax, ptr[r10 + rax * 4]);
    } else {
      lea(rax, ptr[pc + rax * 4]);
    }
    mov(out, 0xFF);
    cmp(rax, 2 * MEM_WORDS);
    jae(done);
    movzx(out, byte[global(at(mem[0]), rax, 1)]);
    L(done);
  }

  // ---- The next Mcode byte, read early ------------------------------------
  //
  // A block that ends in a dispatch jump reads the byte it dispatches on, and
  // the code of its jump-table entry, at its start, into ebx and r15 (a block
  // that dispatches holds no cache): the jump, which a random Mcode stream
  // mispredicts, then resolves without waiting for the rest of the block. The
  // byte lies at 4*F_reg + Pc_reg plus the fetches still to come; whatever
  // may change F_reg, Pc_reg or memory on the way (a bus write to either, a
  // memory write, a call) reads it again.
  bool early = false;
  unsigned fetches_left = 0;

  void early_fetch() {
    stored_byte(ebx, fetches_left);
    mov(r15, qword[global(at(dispatch_onward[0]), rbx, 8)]);
  }

  // Whether b reads its dispatch byte early: it ends in a dispatch jump; the
  // fetches on the way into fetches_left.
  bool early_ok(const Block &b) {
    fetches_left = 0;
    if (n_cached) return false;
    for (const Op *op = b.entry;; ++op) {
      const unsigned k = op->kind;
      if (k == OK_DISPATCH_JUMP) return true;
      if (k == OK_DATA_OFF || k == OK_PRE_SEQ) continue;
      if (k != OK_DATA_FAST && k != OK_DATA_SLOW) return false;
      if (op->fetch) ++fetches_left;
    }
  }

  // The stack top into out (stack_top). Uses rax, r11.
  void top_of_stack(const Reg32 &out) {
    Label done;
    xor_(out, out);
    const Reg64 sp = sp_in(rax);
    cmp(sp.cvt32(), STACK_TOP);
    ja(done);
    movzx(out, word[global(at(stack[0]), sp, 4)]);
    L(done);
  }

  // out = rotate(v, count, fillmask); v a register other than out, eax, ecx,
  // or an immediate when vreg is null. The count is (SR_reg & sr_mask) | sh_n.
  void rotate_by_sr(const Reg32 &out, const Reg32 *vreg, unsigned vimm, unsigned sr_mask, unsigned sh_n,
                    unsigned fillmask) {
    mov(ecx, dword[rip + at(SR_reg)]);
    and_(ecx, sr_mask);
    if (sh_n) or_(ecx, sh_n);
    if (vreg) {
      mov(eax, *vreg);
      mov(out, *vreg);
    } else {
      mov(eax, vimm);
      mov(out, vimm);
    }
    if (fillmask) or_(eax, fillmask);
    shr(out, cl);
    neg(ecx);
    add(ecx, 16);
    shl(eax, cl);
    or_(out, eax);
    and_(out, 0xFFFF);
  }

  void rotate_const(const Reg32 &out, const Reg32 &v, unsigned n, unsigned fillmask) {
    mov(out, v);
    if (n == 0) return;
    shr(out, n);
    mov(eax, v);
    if (fillmask) or_(eax, fillmask);
    shl(eax, 16 - n);
    or_(out, eax);
    and_(out, 0xFFFF);
  }

  // ---- Am2901 registers and Q held in host registers ----------------------
  //
  // A block that loops to itself keeps the registers it uses most (index 16
  // is Q) in the callee-saved host registers across its iterations: loaded
  // whole at its start, written back whole wherever the code leaves the block
  // (an exit, a hand-over, a stub), so that memory then holds exactly what the
  // ops would have left. The code reads their low 16 bits, as the ops do. A
  // block that neither fetches nor moves the expression stack also borrows
  // the host registers of Pc_reg and stack_ptr, which wait in memory meanwhile
  // (and are read there).
  static constexpr unsigned QI = 16, CACHE_MAX = 6;
  int cache_of[17];
  unsigned cached[CACHE_MAX];
  unsigned n_cached = 0;
  int cache_regs[CACHE_MAX];
  unsigned n_cache_regs = 0;
  bool borrows_pc = false, borrows_stack = false, borrows_base = false;
  Reg32 creg(unsigned k) const { return Reg32(cache_regs[k]); }
  Address mem32(unsigned i) { return i == QI ? dword[rip + at(bs_q)] : dword[rip + at(bs_mem[i & 15])]; }
  Address mem16(unsigned i) { return i == QI ? word[rip + at(bs_q)] : word[rip + at(bs_mem[i & 15])]; }
  void load(const Reg32 &dst, unsigned i) {
    i = i == QI ? QI : i & 15;
    if (cache_of[i] >= 0)
      movzx(dst, creg(static_cast<unsigned>(cache_of[i])).cvt16());
    else
      movzx(dst, mem16(i));
  }
  void store(unsigned i, const Reg32 &src) {
    i = i == QI ? QI : i & 15;
    if (cache_of[i] >= 0)
      mov(creg(static_cast<unsigned>(cache_of[i])), src);
    else
      mov(mem32(i), src);
  }
  // enter() saved the host registers the cache uses.
  void prologue() {
    if (borrows_pc) mov(dword[rip + at(Pc_reg)], pc_host().cvt32());
    if (borrows_stack) mov(word[rip + at(stack_ptr)], sp_host().cvt16());
    for (unsigned k = 0; k < n_cached; ++k) mov(creg(k), mem32(cached[k]));
  }
  void epilogue() {
    for (unsigned k = 0; k < n_cached; ++k) mov(mem32(cached[k]), creg(k));
    if (borrows_pc) mov(pc_host().cvt32(), dword[rip + at(Pc_reg)]);
    if (borrows_stack) movzx(sp_host().cvt32(), word[rip + at(stack_ptr)]);
    if (borrows_base) lea(base_host(), ptr[rip + globals_base()]);
  }

  // Which registers to hold: only for a block that loops to itself and makes
  // no calls; the most used first.
  void choose_cache(const Block &b) {
    for (int &c : cache_of) c = -1;
    n_cached = 0;
    borrows_pc = borrows_stack = borrows_base = false;
    bool loops = false, pc = false, stk = false;
    unsigned uses[17] = {};
    for (const Op *op = b.entry;; ++op) {
      const unsigned k = op->kind;
      if (k != OK_DATA_OFF) {
        const unsigned bs = op->bus_src;
        pc |= op->fetch || bs == BS_IFU || bs == BS_IFU2 || bs == BS_IFU_NEG || op->dest == BD_PC;
      }
      stk |= op->stack_op != 0;
      if (k == OK_OTHER || k == OK_EX_GENERAL || k == OK_PRE_DISPATCH) return;
      if (k == OK_DATA_SLOW && (op->bus_src == BS_IO || op->dest == BD_IOADR || op->dest == BD_IOWR)) return;
      if (k == OK_DATA_OFF || k == OK_DATA_FAST || k == OK_DATA_SLOW || k == OK_DISPATCH_JUMP) {
        const unsigned idx = uops[op->adr].alu_idx & 511, src = idx >> 6, dst = idx & 7;
        const unsigned a = op->a_adr & 15, bb = op->b_adr & 15;
        switch (src) {
        case SRC_AQ: ++uses[a]; ++uses[QI]; break;
        case SRC_AB: ++uses[a]; ++uses[bb]; break;
        case SRC_ZQ:
        case SRC_DQ: ++uses[QI]; break;
        case SRC_ZB: ++uses[bb]; break;
        case SRC_ZA:
        case SRC_DA: ++uses[a]; break;
        default: break;
        }
        if (dst == DST_QREG) ++uses[QI];
        if (dst != DST_QREG && dst != DST_NOP) ++uses[bb];
        if (dst == DST_RAMQD || dst == DST_RAMQU) ++uses[QI];
        if (k != OK_DATA_OFF && op->bus_src == BS_A) ++uses[a];
        if (k == OK_DISPATCH_JUMP) return; // the block ends at the dispatch
        continue;
      }
      if (k == OK_PRE_SEQ) continue;
      loops = (k == OK_EX_GOTO && op->next == b.adr) ||
              (k == OK_EX_COND && (op->alt == b.adr || (op->seq == SEQ_JUMP && op->next == b.adr)));
      break;
    }
    if (!loops) return;
    n_cache_regs = 0;
    // The two lent only where the block leaves them unused, which keeps their
    // values in the registers; the emitters work either way.
    cache_regs[n_cache_regs++] = Operand::EBX;
    cache_regs[n_cache_regs++] = base_host().getIdx();
    cache_regs[n_cache_regs++] = 15;
    if (!pc) cache_regs[n_cache_regs++] = pc_host().getIdx();
    if (!stk) cache_regs[n_cache_regs++] = sp_host().getIdx();
    while (n_cached < n_cache_regs) {
      unsigned best = 17;
      for (unsigned i = 0; i < 17; ++i)
        if (uses[i] && cache_of[i] < 0 && (best == 17 || uses[i] > uses[best])) best = i;
      if (best == 17) break;
      cache_of[best] = static_cast<int>(n_cached);
      cached[n_cached++] = best;
    }
    for (unsigned k = 0; k < n_cached; ++k) {
      borrows_pc |= cache_regs[k] == pc_host().getIdx();
      borrows_stack |= cache_regs[k] == sp_host().getIdx();
      borrows_base |= cache_regs[k] == base_host().getIdx();
    }
  }

  // Phases 5 and 6 on D in r9d: the Am2901 operation of alu_core with its
  // shift linkage; leaves r, ra, sa and y in their registers.
  void alu(const Op &op, unsigned idx) {
    const unsigned src = idx >> 6, fn = (idx >> 3) & 7, dst = idx & 7;
    const bool up = dst == DST_RAMQU || dst == DST_RAMU;
    if (up) {
      mov(r11d, esi);
      shr(r11d, 16);
      and_(r11d, 1);
    }
    if (op.cm) {
      mov(edi, esi);
      shr(edi, 16);
      and_(edi, 1);
      if (op.cf) xor_(edi, 1);
    }
    const unsigned a = op.a_adr, b = op.b_adr;
    const bool r_zero = src == SRC_ZQ || src == SRC_ZB || src == SRC_ZA;
    const bool s_zero = src == SRC_DZ;
    switch (src) {
    case SRC_AQ: load(edx, a); load(ecx, QI); break;
    case SRC_AB: load(edx, a); load(ecx, b); break;
    case SRC_ZQ: xor_(edx, edx); load(ecx, QI); break;
    case SRC_ZB: xor_(edx, edx); load(ecx, b); break;
    case SRC_ZA: xor_(edx, edx); load(ecx, a); break;
    case SRC_DA: mov(edx, r9d); load(ecx, a); break;
    case SRC_DQ: mov(edx, r9d); load(ecx, QI); break;
    default: mov(edx, r9d); xor_(ecx, ecx); break;
    }
    switch (fn) {
    case FN_ADD:
    case FN_SUBR:
    case FN_SUBS:
      if (fn == FN_SUBR) xor_(edx, 0xFFFF);
      if (fn == FN_SUBS) xor_(ecx, 0xFFFF);
      if (op.cm) {
        lea(esi, ptr[rdx + rcx]);
        add(esi, edi);
      } else {
        lea(esi, ptr[rdx + rcx + (op.cf ? 1 : 0)]);
      }
      break;
    // With R zero (the sources Z-) OR and EXOR give S itself, with S zero
    // (DZ) R itself.
    case FN_OR:
    case FN_EXOR:
      mov(esi, r_zero ? ecx : edx);
      if (!r_zero && !s_zero) fn == FN_OR ? or_(esi, ecx) : xor_(esi, ecx);
      break;
    case FN_AND: mov(esi, edx); and_(esi, ecx); break;
    case FN_NOTRS: mov(esi, edx); not_(esi); and_(esi, ecx); break;
    default: mov(esi, edx); xor_(esi, ecx); not_(esi); break;
    }
    // R and S hold 16 bits, so OR, AND, EXOR and NOTRS leave F whole in esi.
    // Where Y is F and F goes nowhere else but to Q or B, Y is what is stored.
    const bool narrow = fn == FN_OR || fn == FN_AND || fn == FN_EXOR || fn == FN_NOTRS;
    const bool y_is_f = dst == DST_QREG || dst == DST_NOP || dst == DST_RAMF;
    const Reg32 &f = y_is_f ? r8d : eax;
    if (y_is_f && narrow)
      mov(r8d, esi);
    else if (y_is_f)
      movzx(r8d, si);
    else
      movzx(eax, si); // F
    if (dst == DST_RAMA)
      load(r8d, a); // Y is A, read before B is written
    else if (!y_is_f)
      mov(r8d, eax);
    switch (dst) {
    case DST_QREG: store(QI, f); break;
    case DST_NOP: break;
    case DST_RAMA:
    case DST_RAMF: store(b, f); break;
    case DST_RAMQD:
    case DST_RAMD:
      if (dst == DST_RAMQD) {
        load(r11d, QI);
        shr(r11d, 1);
        and_(eax, 1);
        shl(eax, 15);
        or_(r11d, eax);
        store(QI, r11d);
      }
      mov(eax, r8d);
      shr(eax, 1);
      if (op.cm) {
        shl(edi, 15);
        or_(eax, edi);
      } else if (op.cf) {
        or_(eax, 0x8000);
      }
      store(b, eax);
      break;
    case DST_RAMQU:
      load(edi, QI);
      mov(eax, edi);
      shr(eax, 15);
      add(edi, edi);
      movzx(edi, di);
      or_(edi, r11d);
      store(QI, edi);
      mov(edi, r8d);
      add(edi, edi);
      movzx(edi, di);
      or_(edi, eax);
      store(b, edi);
      break;
    default: // DST_RAMU
      mov(eax, r8d);
      add(eax, eax);
      movzx(eax, ax);
      or_(eax, r11d);
      store(b, eax);
      break;
    }
  }

  // Phase 7: pop, or push y (run_data).
  bool stack_phase(const Op &op) {
    if (!op.stack_op) return true;
    Label *fatal = stub(&op, true);
    const bool push = op.stack_op != STK_POP;
    or_(ecx, push ? LZ_PUSHED : LZ_POPPED);
    const Reg64 sp = sp_move(push, rax);
    cmp(sp.cvt32(), STACK_TOP);
    ja(*fatal, T_NEAR);
    if (push) mov(dword[global(at(stack[0]), sp, 4)], r8d);
    return true;
  }

  // rev16 of the 16-bit value in v into out; uses r11 and rax.
  void rev16_of(const Reg32 &out, const Reg32 &v) {
    movzx(eax, v.cvt8());
    movzx(out, byte[global(at(BitReverseTable[0]), rax, 1)]);
    shl(out, 8);
    mov(eax, v);
    shr(eax, 8);
    and_(eax, 0xFF);
    movzx(eax, byte[global(at(BitReverseTable[0]), rax, 1)]);
    or_(out, eax);
  }

  // memory_address_write with the 16-bit value in v (r10d, r9d or r8d). Uses
  // rax, rdi, r10, r11; r8d and r9d survive.
  void memory_address(const Reg32 &v) {
    Label read, beyond, done;
    mov(dword[rip + at(Ma_reg)], v);
    mov(edi, v);
    mov(eax, dword[rip + at(Bnk_reg)]);
    shl(rax, 16);
    add(rdi, rax); // the address
    cmp(byte[rip + at(wr_flg)], 0);
    je(read);
    cmp(rdi, MEM_WORDS);
    jae(done);
    movzx(r10d, word[rip + at(Md_reg)]);
    push(rdi);
    rev16_of(edi, r10d);
    mov(r10d, edi);
    pop(rdi);
    mov(word[global(at(mem[0]), rdi, 2)], r10w);
    if (early) early_fetch();
    jmp(done);
    L(read);
    cmp(rdi, MEM_WORDS);
    jae(beyond);
    movzx(r10d, word[global(at(mem[0]), rdi, 2)]);
    rev16_of(edi, r10d);
    mov(dword[rip + at(Md_reg)], edi);
    jmp(done);
    L(beyond);
    mov(dword[rip + at(Md_reg)], 0xFFFF);
    L(done);
    mov(dword[rip + at(Bnk_reg)], 0);
    mov(byte[rip + at(wr_flg)], 0);
  }

  // A data op (run_data with the bus off or without calls); false when it is
  // not one this translation knows.
  bool data(const Op &op, bool bus, bool slow) {
    const unsigned idx = uops[op.adr].alu_idx & 511;
    // A plain D from A or md is read straight into r9d, which keeps the bus
    // value to the end of the op as r10d would.
    const bool direct = bus && op.dk == DK_PLAIN && (op.bus_src == BS_A || op.bus_src == BS_MD);
    const Reg32 &bv = direct ? r9d : r10d;
    if (bus) {
      switch (op.bus_src) {
      case BS_A: load(bv, op.a_adr); break;
      case BS_MD: movzx(bv, word[rip + at(Md_reg)]); break;
      case BS_DISPATCHED:
        mov(r10d, dword[rip + at(run_byte)]);
        and_(r10d, 0x0F);
        break;
      case BS_IFU:
      case BS_IFU2:
        fetch_stored();
        movzx(r10d, byte[global(at(BitReverseTable[0]), r10, 1)]);
        break;
      case BS_STACK: top_of_stack(r10d); break;
      case BS_PC: pc_read16(r10d); break;
      case BS_F: movzx(r10d, word[rip + at(F_reg)]); break;
      case BS_INTMSK: movzx(r10d, word[rip + at(int_msk_reg)]); break;
      case BS_IFU_NEG:
        fetch_stored();
        movzx(r10d, byte[global(at(BitReverseTable[0]), r10, 1)]);
        or_(r10d, 0xFF00);
        break;
      default: // BS_IO through source_code; the old carry (esi) survives the call
        if (!slow) return false;
        pins_out();
        push(rsi);
        lea(rdi, ptr[rip + at(op)]);
        mov(rax, reinterpret_cast<size_t>(&slow_source));
        call(rax);
        pop(rsi);
        pins_in();
        if (early) {
          mov(edi, eax); // early_fetch takes eax and r10
          early_fetch();
          mov(r10d, edi);
        } else {
          mov(r10d, eax);
        }
        break;
      }
      if (op.dk == DK_PLAIN) {
        if (!direct) mov(r9d, r10d);
      } else if (op.dk == DK_STACK)
        top_of_stack(r9d);
      else if (op.sr_mask)
        rotate_by_sr(r9d, &r10d, 0, op.sr_mask, op.sh_n, op.fillmask);
      else
        rotate_const(r9d, r10d, op.sh_n, op.fillmask);
    } else if (op.dk == DK_CONST) {
      mov(r9d, op.dconst);
    } else {
      rotate_by_sr(r9d, nullptr, op.dconst, 15, 0, op.fillmask);
    }
    alu(op, idx);
    if (!stack_phase(op)) return false;
    if (bus) {
      const Reg32 &v = op.bus_src != BS_A ? bv : r8d;
      if (op.dest == BD_MD) {
        mov(dword[rip + at(Md_reg)], v);
        mov(byte[rip + at(wr_flg)], 1);
      } else if (op.dest == BD_MA) {
        memory_address(v);
      } else if (op.dest == BD_PC) {
        pc_set(v);
      } else if (op.dest == BD_SR) {
        mov(eax, v);
        and_(eax, 0x0F);
        mov(dword[rip + at(SR_reg)], eax);
      } else if (op.dest == BD_BANK) {
        mov(eax, v);
        and_(eax, 3);
        mov(dword[rip + at(Bnk_reg)], eax);
      } else if (op.dest == BD_INTMSK) {
        mov(dword[rip + at(int_msk_reg)], v);
      } else if (op.dest == BD_F) {
        mov(dword[rip + at(F_reg)], v);
      } else if (op.dest == BD_IOADR || op.dest == BD_IOWR) {
        // destination(); the status registers survive the call
        mov(dword[rip + at(slow_uval)], bv);
        pins_out();
        push(rsi);
        push(rdx);
        push(rcx);
        push(r8);
        push(r9);
        lea(rdi, ptr[rip + at(op)]);
        mov(rax, reinterpret_cast<size_t>(&slow_destination));
        call(rax);
        pop(r9);
        pop(r8);
        pop(rcx);
        pop(rdx);
        pop(rsi);
        pins_in();
        if (early) early_fetch();
      }
      if (op.fetch) {
        pc_inc();
        if (fetches_left) --fetches_left;
      }
      if (early && (op.dest == BD_PC || op.dest == BD_F)) early_fetch();
    }
    status_fresh = true;
    return true;
  }

  // run_dispatch_jump: a dispatch point that jumps through the jump table.
  bool dispatch_jump(const Op &op) {
    Label *pending = stub(&op + 1, false);
    // The two request bytes, in one read when they lie side by side.
    const auto disk = reinterpret_cast<uintptr_t>(&Dsk_intr), timer = reinterpret_cast<uintptr_t>(&Tmr_intr);
    static_assert(sizeof(Dsk_intr) == 1 && sizeof(Tmr_intr) == 1, "the requests are bytes");
    if (disk + 1 == timer || timer + 1 == disk) {
      cmp(word[rip + reinterpret_cast<const void *>(disk < timer ? disk : timer)], 0);
    } else {
      movzx(eax, byte[rip + at(Dsk_intr)]);
      or_(al, byte[rip + at(Tmr_intr)]);
    }
    jnz(*pending, T_NEAR);
    if (early) {
      mov(r10d, ebx); // the stored byte, kept to the end
      mov(byte[rip + at(incr)], 1);
    } else {
      fetch_stored(); // r10d: the stored byte, kept to the end
    }
    inc(dword[rip + at(mc_cnt)]);
    mov(byte[rip + at(intrr)], 0);
    movzx(r9d, byte[global(at(BitReverseTable[0]), r10, 1)]);
    and_(r9d, 0x0F);
    alu(op, uops[op.adr].alu_idx & 511);
    pc_inc();
    lea(rax, ptr[r10 + r10 * 2]);
    lea(rax, ptr[global(at(dispatch_block[0]), rax, 8)]);
    status_fresh = true;
    chain_rax(early ? &r15 : nullptr);
    return true;
  }

  void mc_push(unsigned adr) {
    Label full;
    stack_moved = true;
    inc(word[rip + at(mc_stack_ptr)]);
    movzx(eax, word[rip + at(mc_stack_ptr)]);
    cmp(eax, MC_STACK_TOP);
    ja(full);
    mov(word[global(at(bs_mcstck[0]), rax, 2)], static_cast<uint16_t>(adr + 1));
    L(full);
  }

  // The popped entry into eax.
  void mc_pop() {
    stack_moved = true;
    movzx(eax, word[rip + at(mc_stack_ptr)]);
    movzx(eax, word[global(at(bs_mcstck[0]), rax, 2)]);
    dec(word[rip + at(mc_stack_ptr)]);
  }

  void seq_and_chain(const Op &op) {
    switch (op.seq) {
    case SEQ_JUMP: chain_to(op.next); break;
    case SEQ_CALL:
      mc_push(op.adr);
      chain_to(op.next);
      break;
    case SEQ_RET:
      mc_pop();
      block_of(eax);
      chain_rax();
      break;
    default: // SEQ_POP
      stack_moved = true;
      dec(word[rip + at(mc_stack_ptr)]);
      chain_to(op.alt);
      break;
    }
  }

  void exit_flags(unsigned incr_end) {
    mov(byte[rip + at(intrr)], 0);
    mov(byte[rip + at(incr)], static_cast<uint8_t>(incr_end));
  }

  // ex_cond; false when the test needs the whole status word.
  bool cond_exit(const Op &op) {
    const int t = test_for_mask(op.cmask);
    if (t == T_ANY) return false;
    exit_flags(0);
    if (!status_fresh) {
      Label *held = stub(&op, false);
      test(r9d, r9d);
      js(*held, T_NEAR);
    }
    bool holds_on_zero = false; // the flag the test leaves: ZF set when the condition holds
    switch (t) {
    case T_ZERO: test(si, si); holds_on_zero = true; break;
    case T_CARRY: test(esi, 0x10000); break;
    case T_SIGN: test(esi, 0x8000); break;
    case T_BIT7: test(esi, 0x80); break;
    case T_OVF:
    case T_LESS:
      mov(eax, edx);
      xor_(eax, ecx);
      not_(eax);
      mov(r10d, edx);
      xor_(r10d, esi);
      and_(eax, r10d);
      if (t == T_LESS) xor_(eax, esi);
      test(eax, 0x8000);
      break;
    default: // T_STK: the stack was empty before the step
      sp_read(eax);
      mov(r10d, ecx);
      shr(r10d, 16);
      and_(r10d, 1);
      sub(eax, r10d);
      mov(r10d, ecx);
      shr(r10d, 17);
      and_(r10d, 1);
      add(eax, r10d);
      test(ax, ax);
      holds_on_zero = true;
      break;
    }
    Label fails;
    // Taken when holds != cinv.
    const bool taken_on_zero = holds_on_zero != (op.cinv != 0);
    if (taken_on_zero)
      jnz(fails, T_NEAR);
    else
      jz(fails, T_NEAR);
    seq_and_chain(op);
    L(fails);
    chain_to(op.alt);
    return true;
  }

  // The ops of b from its entry; true when at least its first op runs here.
  bool block(const Block &b) {
    const Op *op = b.entry;
    bool any = false;
    self_adr = b.adr;
    self_steps = b.steps;
    choose_cache(b);
    enter();
    L(hot);
    prologue();
    L(body);
    early = early_ok(b);
    if (early) early_fetch();
    for (;;) {
      bool done = true, ok = true;
      switch (op->kind) {
      case OK_DATA_OFF:
      case OK_DATA_FAST:
      case OK_DATA_SLOW:
        ok = data(*op, op->kind != OK_DATA_OFF, op->kind == OK_DATA_SLOW);
        done = false;
        break;
      case OK_DISPATCH_JUMP: ok = dispatch_jump(*op); break;
      case OK_PRE_SEQ:
        if (op->seq == SEQ_CALL)
          mc_push(op->adr);
        else if (op->seq == SEQ_RET) {
          mc_pop();
          mov(dword[rip + at(run_target)], eax);
        } else {
          stack_moved = true;
          dec(word[rip + at(mc_stack_ptr)]);
        }
        done = false;
        break;
      case OK_EX_GOTO:
        exit_flags(op->incr_end);
        chain_to(op->next);
        break;
      case OK_EX_GOTO_TARGET:
        exit_flags(op->incr_end);
        mov(eax, dword[rip + at(run_target)]);
        block_of(eax);
        chain_rax();
        break;
      case OK_EX_SEQ:
        exit_flags(0);
        seq_and_chain(*op);
        break;
      case OK_EX_COND: ok = cond_exit(*op); break;
      default: ok = false; break;
      }
      if (!ok) {
        // What is left of the block runs as its ops, from this one.
        if (!any) return false;
        handoff(op);
        break;
      }
      any = true;
      if (done) break;
      ++op;
    }
    for (unsigned i = 0; i < n_stubs; ++i) {
      L(stubs[i].label);
      if (stubs[i].stack_fatal) {
        epilogue();
        leave();
        lea(rdi, ptr[rip + at(*stubs[i].op)]);
        mov(rax, reinterpret_cast<size_t>(&run_stack_fatal));
        jmp(rax);
      } else {
        handoff(stubs[i].op);
      }
    }
    for (unsigned i = 0; i < n_exits; ++i) {
      L(exits[i].label);
      add(r14, exits[i].steps);
      lea(rax, ptr[rip + at(blocks[exits[i].adr])]);
      jmp(exits[i].self ? save : save_raw, T_NEAR);
    }
    L(undo_rax);
    mov(r10d, dword[rax + offsetof(Block, steps)]);
    add(r14, r10);
    jmp(save_raw, T_NEAR);
    L(save);
    epilogue();
    L(save_raw);
    leave();
    mov(dword[rip + at(lz_r)], esi);
    mov(dword[rip + at(lz_ra)], edx);
    mov(dword[rip + at(lz_sa)], ecx);
    mov(dword[rip + at(lz_y)], r8d);
    mov(dword[rip + at(lz_d)], r9d);
    ret();
    return true;
  }

  // The way out to a block without code, in rax, its steps taken.
  void way_out_code() {
    leave();
    mov(rdi, qword[rax + offsetof(Block, entry)]);
    jmp(qword[rax + offsetof(Block, fn)]);
  }
};

// A batch keeps one growing window of the area writable, from the first
// code it writes on, and makes it executable at its end.
bool batch;
size_t batch_from, batch_to; // the window; empty until the batch writes
constexpr size_t BATCH_WINDOW = size_t{256} << 10;

bool writable(size_t from, size_t to) {
  if (!batch) return native_pages_writable(from, to);
  if (batch_from == batch_to) batch_from = batch_to = from;
  if (from >= batch_from && to <= batch_to) return true;
  const size_t end = to + BATCH_WINDOW < CODE_BYTES ? to + BATCH_WINDOW : CODE_BYTES;
  if (!native_pages_writable(batch_to, end)) return false;
  batch_to = end;
  return true;
}

bool executable(size_t from, size_t to) { return batch || native_pages_executable(from, to); }

bool make_way_out() {
  if (!writable(0, WAY_OUT_BYTES)) return false;
  bool ok;
  {
    Translator t(WAY_OUT_BYTES, native_code_area);
    t.way_out_code();
    ok = GetError() == 0;
  }
  ClearError();
  return executable(0, WAY_OUT_BYTES) && ok;
}

} // namespace

bool native_supported() { return native_page_size_ok(); }

void native_reset() {
  code_used = 0;
  stats = NativeStats{};
  for (OpFn &f : translated) f = nullptr;
  for (bool &t : tried) t = false;
  for (const void *&o : onward) o = way_out();
  for (const void *&o : dispatch_onward) o = way_out();
}

void native_batch(bool on) {
  if (on == batch) return;
  batch = on;
  if (on) {
    batch_from = batch_to = 0;
    return;
  }
  if (batch_from == batch_to || native_pages_executable(batch_from, batch_to)) return;
  // Code that cannot run: every block goes back to its ops.
  for (Block &b : blocks)
    if (b.steps && translated[b.adr]) b.fn = b.entry->fn;
  for (Block &b : dispatch_block)
    if (b.steps && translated[b.adr]) b.fn = b.entry->fn;
  native_reset();
}

void native_dispatch_changed() {
  for (unsigned s = 0; s < JUMP_TABLE_SIZE; ++s) dispatch_onward[s] = onward[dispatch_block[s].adr & ADR_MASK];
}

bool native_reinstall(Block &b) {
  if (!translated[b.adr]) return false;
  b.fn = translated[b.adr];
  return true;
}

void native_translate(Block &b) {
  if (!b.entry || b.steps == 0 || tried[b.adr]) return;
  tried[b.adr] = true;
  if (code_used == 0) {
    if (!make_way_out()) {
      ++stats.refused;
      return;
    }
    code_used = WAY_OUT_BYTES;
  }
  const size_t start = (code_used + 15) & ~size_t{15};
  if (start + 64 > CODE_BYTES) {
    ++stats.refused;
    return;
  }
  const size_t room = CODE_BYTES - start < BLOCK_CODE_MAX ? CODE_BYTES - start : BLOCK_CODE_MAX;
  if (!writable(start, start + room)) {
    ++stats.refused;
    return;
  }
  bool ok;
  size_t size;
  const void *hot = nullptr;
  {
    Translator t(room, native_code_area + start);
    ok = t.block(b) && GetError() == 0;
    size = t.getSize();
    if (ok) hot = t.hot.getAddress();
  }
  ClearError();
  if (!executable(start, start + room)) {
    // Code that cannot run stays unused; the block keeps its ops.
    ++stats.refused;
    return;
  }
  if (!ok) {
    ++stats.refused;
    return;
  }
  code_used = start + size;
  b.fn = translated[b.adr] = reinterpret_cast<OpFn>(native_code_area + start);
  onward[b.adr] = hot;
  for (unsigned s = 0; s < JUMP_TABLE_SIZE; ++s)
    if (dispatch_block[s].adr == b.adr) dispatch_onward[s] = hot;
  ++stats.blocks;
  stats.steps += b.steps;
  stats.bytes = code_used;
}

} // namespace cpu

NativeStats native_stats() { return cpu::stats; }

#endif
