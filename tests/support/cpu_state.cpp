// cpu_state.cpp: the micro-engine's registers as one comparable record.
#include "support/cpu_state.h"

#include <cstring>
#include <sstream>

#include "engine/cpu.h"
#include "io/io_proc.h"
#include "shell/interrupts.h"

static_assert(sizeof(CpuState) == 43 * 4 + 6 * 4 + 12 * 2 + 8, "CpuState has padding: the records are compared bytewise");

CpuState cpu_state_now() {
  CpuState s;
  std::memset(&s, 0, sizeof s);
  std::memcpy(s.r, bs_mem, sizeof s.r);
  std::memcpy(s.stk, stack, sizeof s.stk);
  std::memcpy(s.mcstck, bs_mcstck, sizeof s.mcstck);
  s.q = bs_q, s.pc = Pc_reg, s.f = F_reg, s.md = Md_reg, s.bnk = Bnk_reg, s.sr = SR_reg;
  s.d = amd2901_D, s.y = amd2901_F, s.ma = Ma_reg, s.msk = int_msk_reg, s.mc = mc_cnt;
  s.mcadr = bs_mcadr, s.mcptr = mc_stack_ptr, s.sptr = stack_ptr, s.psw = psw;
  s.c = C, s.req = Req, s.incr = incr, s.intrr = intrr, s.wr = wr_flg, s.dsk = Dsk_intr;
  s.tmr = flag_is_set(Tmr_intr);
  s.grp = io_grp, s.cmd = io_cmd, s.cnt = io_cnt, s.cpy = cpy;
  return s;
}

void cpu_state_set(const CpuState &s) {
  std::memcpy(bs_mem, s.r, sizeof s.r);
  std::memcpy(stack, s.stk, sizeof s.stk);
  std::memcpy(bs_mcstck, s.mcstck, sizeof s.mcstck);
  bs_q = s.q, Pc_reg = s.pc, F_reg = s.f, Md_reg = s.md, Bnk_reg = s.bnk, SR_reg = s.sr;
  amd2901_D = s.d, amd2901_F = s.y, Ma_reg = s.ma, int_msk_reg = s.msk, mc_cnt = s.mc;
  bs_mcadr = s.mcadr, mc_stack_ptr = s.mcptr, stack_ptr = s.sptr, psw = s.psw;
  C = s.c, Req = s.req, incr = s.incr, intrr = s.intrr, wr_flg = s.wr, Dsk_intr = s.dsk;
  s.tmr ? flag_set(Tmr_intr) : flag_clear(Tmr_intr);
  io_grp = s.grp, io_cmd = s.cmd, io_cnt = s.cnt, cpy = s.cpy;
}

std::string describe(const CpuState &s) {
  std::ostringstream o;
  o << std::hex << "mcadr " << s.mcadr << " mcptr " << s.mcptr << " mcstck";
  for (uint16_t v : s.mcstck) o << ' ' << v;
  o << "\nr";
  for (int32_t v : s.r) o << ' ' << v;
  o << "\nq " << s.q << " C " << int(s.c) << " psw " << s.psw << " D " << s.d << " Y " << s.y << " Req "
    << int(s.req) << "\npc " << s.pc << " f " << s.f << " md " << s.md << " ma " << s.ma << " bnk " << s.bnk
    << " sr " << s.sr << " msk " << s.msk << " mc " << s.mc << " incr " << int(s.incr) << " intrr "
    << int(s.intrr) << " wr " << int(s.wr) << " dsk " << int(s.dsk) << " tmr " << int(s.tmr) << "\nsptr "
    << s.sptr << " stk";
  for (int32_t v : s.stk) o << ' ' << v;
  o << "\nio " << s.grp << ' ' << s.cmd << ' ' << s.cnt << ' ' << s.cpy;
  return o.str();
}

bool operator==(const CpuState &a, const CpuState &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
