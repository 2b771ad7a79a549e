// cpu_step.cpp: the per-address plans of micro_step(). At load time every
// address gets a Uop: what the step needs of the record, with the decisions
// that depend on the record alone taken once (successors, D-input constant,
// carry-in selection), and a routine for the word's kind: jump format; data
// path with the bus off or on, specialised for its ALU source, function and
// destination (cpu_step_off.cpp, cpu_step_on.cpp); dispatch point
// (cpu_step_dispatch.cpp). Words that use the micro stack or the
// conditional-source step, and field values that the PROMs cannot produce,
// run the general step.
#include "engine/cpu_internal.h"

namespace cpu {

alignas(32) Uop uops[MICRO_CODE_SIZE];

// Jump format without micro stack: sequencing only.
unsigned exec_jump(const Uop &u, unsigned) {
  intrr = 0;
  if (VR_UNLIKELY(mc_stack_ptr > MC_STACK_TOP)) mc_stack_fatal();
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

Uop plan(unsigned adr, const MCODE &mc) {
  Uop u{};
  const unsigned next = (adr + 1) & ADR_MASK;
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
    u.cinv = static_cast<uint8_t>((sel & COND_NOT) ? 1 : 0);
    can_hold = u.cinv || u.cmask;
  }
  u.t_fail = static_cast<uint16_t>(next);
  if (seq == SEQ_CONT || !can_hold)
    u.t_hold = static_cast<uint16_t>(next);
  else if (seq == SEQ_JUMP)
    u.t_hold = static_cast<uint16_t>(static_cast<unsigned short>(mc.next_adr) & ADR_MASK);
  else
    general = true; // micro stack operations and illegal codes

  const bool dispatch = is_dispatch(mc);
  if (dispatch && seq == SEQ_JUMP) u.t_hold = TARGET_FROM_DISPATCH;

  u.bus_src = static_cast<uint8_t>(mc.bus_src & 15);
  u.dest = mc.bus_en ? static_cast<uint8_t>(mc.bus_dst & 15) : 0;
  u.c8 = mc.bus_en ? 0 : static_cast<uint8_t>(mc.const8 & 0xFF);
  if (mc.shift_ctl & SHIFT_FROM_SR) {
    u.sr_mask = 15;
    u.sh_n = 0;
  } else {
    u.sr_mask = 0;
    u.sh_n = static_cast<uint8_t>(mc.shift_cnt & 15);
  }
  u.fillmask = (mc.shift_ctl & SHIFT_FILL_ONES) ? 0xFFFF : 0;
  if (mc.bus_dst != BD_NONE)
    u.dk = DK_STACK;
  else if (!mc.bus_en && !(mc.shift_ctl & SHIFT_FROM_SR))
    u.dk = DK_CONST;
  else if (mc.bus_en && mc.shift_ctl == 0 && mc.shift_cnt == 0)
    u.dk = DK_PLAIN; // rotation by 0
  else
    u.dk = DK_ROT;
  u.dconst = static_cast<uint16_t>(rotate(u.c8, u.sh_n, u.fillmask));
  u.stack_op = mc.stack_off ? STK_NONE : (mc.bus_dst != BD_NONE ? STK_POP : STK_PUSH);
  u.may_fetch = (mc.bus_en && u.bus_src >= BS_IFU_NIBBLE && u.bus_src <= BS_IFU2) ? 1 : 0;
  u.a_adr = static_cast<uint8_t>(mc.a_adr & 15);
  u.b_adr = static_cast<uint8_t>(mc.b_adr & 15);
  u.cm = carry_mask[mode & 3];
  u.cf = carry_flip[mode & 3];
  u.alu_idx = static_cast<uint16_t>(alu_index(src & 7, fn & 7, dst & 7));

  bool data_ok = true;
  if (mode > CARRY_ZERO || src > SRC_DZ || fn > FN_EXNOR || dst > DST_RAMU || mc.bus_dst == BD_CSRC) data_ok = false;
  if (mc.bus_src < 0 || mc.bus_src > BS_STACK || mc.bus_dst < 0 || mc.bus_dst > BD_NOP15) data_ok = false;
  if (!mc.bus_en && mc.bus_dst != BD_NONE) data_ok = false; // not a decoded record
  if (mc.a_adr < 0 || mc.a_adr > 15 || mc.b_adr < 0 || mc.b_adr > 15) data_ok = false;
  u.data_ok = data_ok;
  if (!data_ok) general = true;

  if (general)
    u.run = &exec_general;
  else if (!mc.alu_fmt)
    u.run = &exec_jump;
  else if (dispatch)
    u.run = step_dispatch(u.alu_idx);
  else
    u.run = mc.bus_en ? step_data_on(u.alu_idx) : step_data_off(u.alu_idx);
  return u;
}

} // namespace cpu
