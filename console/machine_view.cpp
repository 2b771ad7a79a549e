// machine_view.cpp: formatting the machine's state for the console. Labels
// and disassembly come from the microcode tools (microtools/micro_dis.h) over
// the words of the loaded store; memory is shown as the processor sees it,
// not in its bit-reversed stored form.
#include "console/machine_view.h"

#include <cctype>
#include <cstring>
#include <map>

#include "engine/cpu.h"
#include "engine/microword.h"
#include "engine/proms.h"
#include "microtools/micro_dis.h"
#include "microtools/micro_set.h"

namespace {

// Turns the machine's registers, microcode and names into text for the console. view_load_labels
// fills the three function-local tables (words and mnemonics, labels by address, addresses by
// name), and the lookups and disassembly read them, so it has to run first; until then no label
// name is found. The register views read the processor's globals directly. For a trace, the caller
// takes one snapshot before a step and one after it, and view_trace_line prints the differences
// behind the disassembled word.
MicroSet &store() {
  static MicroSet s;
  return s;
}
MicroStoreLabels &labels() {
  static MicroStoreLabels l;
  return l;
}
// Keys are lower case, so whoever adds or looks up a name must pass it through lower() first.
std::map<std::string, int> &label_index() {
  static std::map<std::string, int> m;
  return m;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// digits is a minimum width, not a limit. Signed 16-bit registers are therefore masked by the
// callers: -1 unmasked would print as FFFFFFFF instead of FFFF.
std::string hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// The index is the bit number in psw, so the order matters.
const char *const psw_names[8] = {"empty", "bit7", "less", "sign", "ovf", "zero", "carry", "req"};

// Names the set bits from bit 7 down: 60 gives "carry zero", 0 gives "-".
std::string psw_text(unsigned p) {
  std::string s;
  for (int b = 7; b >= 0; --b)
    if (p & (1u << b)) s += (s.empty() ? "" : " ") + std::string(psw_names[b]);
  return s.empty() ? "-" : s;
}

} // namespace

void view_load_labels() {
  MicroSet &s = store();
  // The words are encoded into a copy, so view_word and the disassembly show the store as it was
  // at this call.
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a) s.word[a] = encode_microword(micro_code[a]);
  for (unsigned b = 0; b < JUMP_TABLE_SIZE; ++b) s.jt[b] = jump_table[b];
  static char names[JUMP_TABLE_SIZE][20];
  const int n = read_mnem_file(".", names);
  // A short or negative n leaves the remaining bytes without a mnemonic, so a missing name file
  // does no harm here.
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b)
    s.mnemonic[b] = (b < n && std::strcmp(names[b], MNEMONIC_NONE) != 0) ? names[b] : "";
  std::string error;
  // A bad symbol file costs only a message; labelling goes on with what s.symbols holds.
  if (read_symbol_file(".", s.symbols, error) < 0) std::fprintf(stderr, "vandrel: %s\n", error.c_str());
  // Comes after the words, jump table, mnemonics and symbols are in s, since s is all it is given
  // to work from.
  label_micro_store(s, labels());
  label_index().clear();
  for (unsigned a = 0; a < MICRO_CODE_SIZE; ++a)
    if (!labels().label[a].empty()) label_index()[lower(labels().label[a])] = static_cast<int>(a);
  // emplace does not overwrite: a name already taken by a store label keeps that address, and the
  // file's other names are added beside it.
  for (const auto &sym : s.symbols) label_index().emplace(lower(sym.second), static_cast<int>(sym.first));
}

// The mask wraps any address into the store, which relies on MICRO_CODE_SIZE being a power of two.
const std::string &view_label(unsigned adr) { return labels().label[adr & (MICRO_CODE_SIZE - 1)]; }

int view_label_address(const std::string &name) {
  auto it = label_index().find(lower(name));
  return it == label_index().end() ? -1 : it->second;
}

const std::string &view_mnemonic(unsigned byte) { return store().mnemonic[byte & 0xFF]; }

// Ignores case; when several bytes share a mnemonic, the lowest one is returned.
int view_mnemonic_byte(const std::string &name) {
  const std::string n = lower(name);
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b)
    if (!store().mnemonic[b].empty() && lower(store().mnemonic[b]) == n) return b;
  return -1;
}

uint64_t view_word(unsigned adr) { return store().word[adr & (MICRO_CODE_SIZE - 1)]; }

std::string view_disassembly(unsigned adr) {
  return dis_microword(view_word(adr), [](unsigned a) { return view_label(a); });
}

std::string view_dis_line(unsigned adr, bool current) {
  adr &= MICRO_CODE_SIZE - 1;
  std::string l = current ? "=> " : "   ";
  l += hex(adr, 3) + "  ";
  std::string name = view_label(adr).empty() ? "" : view_label(adr) + ":";
  // Short names are padded to 12 characters to keep the column; longer ones push the word to the
  // right instead of being cut.
  if (name.size() < 12) name.resize(12, ' ');
  return l + name + " " + view_disassembly(adr);
}

void view_print_regs(std::FILE *out) {
  std::fprintf(out, "micro address %03X   %s\n", bs_mcadr & (MICRO_CODE_SIZE - 1),
               view_disassembly(bs_mcadr).c_str());
  std::fprintf(out, "micro stack   %u:", mc_stack_ptr);
  // Entries start at slot 1, so the pointer is also the index of the newest one. The bound of 8
  // keeps a larger pointer from reading past the array.
  for (unsigned i = 1; i <= mc_stack_ptr && i < 8; ++i) std::fprintf(out, " %03X", bs_mcstck[i]);
  std::fprintf(out, "\n");
  for (int row = 0; row < 2; ++row) {
    for (int i = row * 8; i < row * 8 + 8; ++i)
      std::fprintf(out, "%sr%-2d %04X", i % 8 ? "  " : "", i, static_cast<unsigned>(bs_mem[i]) & 0xFFFF);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "q   %04X  c %u  psw %02X (%s)\n", static_cast<unsigned>(bs_q) & 0xFFFF, C, psw,
               psw_text(psw).c_str());
  std::fprintf(out, "pc  %04X  f %04X  sr %X\n", static_cast<unsigned>(Pc_reg),
               static_cast<unsigned>(F_reg) & 0xFFFF, static_cast<unsigned>(SR_reg));
  std::fprintf(out, "md  %04X  ma %04X  bank %u%s\n", static_cast<unsigned>(Md_reg) & 0xFFFF, Ma_reg,
               static_cast<unsigned>(Bnk_reg), wr_flg ? "  (write pending)" : "");
  std::fprintf(out, "stack %u:", stack_ptr);
  for (unsigned i = 1; i <= stack_ptr && i < 18; ++i)
    std::fprintf(out, " %04X", static_cast<unsigned>(stack[i]) & 0xFFFF);
  std::fprintf(out, "\n");
  // Read once for both uses below, so the line cannot say "timer" and "none" together.
  const bool tmr = flag_is_set(Tmr_intr);
  std::fprintf(out, "int mask %04X  requests:%s%s%s\n", int_msk_reg, tmr ? " timer" : "",
               Dsk_intr ? " disk" : "", tmr || Dsk_intr ? "" : " none");
}

// Leaves out the contents of both stacks and the pending requests; only the stack depths are
// given, in decimal.
std::string view_regs_line() {
  std::string s = "micro address " + hex(bs_mcadr & (MICRO_CODE_SIZE - 1), 3) + ":";
  for (int i = 0; i < 16; ++i) s += " r" + std::to_string(i) + "=" + hex(static_cast<unsigned>(bs_mem[i]) & 0xFFFF, 4);
  s += " q=" + hex(static_cast<unsigned>(bs_q) & 0xFFFF, 4);
  s += " c=" + std::to_string(C) + " psw=" + hex(psw, 2);
  s += " pc=" + hex(static_cast<unsigned>(Pc_reg), 4) + " f=" + hex(static_cast<unsigned>(F_reg) & 0xFFFF, 4);
  s += " md=" + hex(static_cast<unsigned>(Md_reg) & 0xFFFF, 4) + " ma=" + hex(Ma_reg, 4);
  s += " bank=" + std::to_string(Bnk_reg) + " sr=" + hex(static_cast<unsigned>(SR_reg), 1);
  s += " sp=" + std::to_string(stack_ptr) + " mcsp=" + std::to_string(mc_stack_ptr);
  s += " mask=" + hex(int_msk_reg, 4);
  return s;
}

void view_snapshot(StepSnapshot &s) {
  for (int i = 0; i < 16; ++i) s.r[i] = bs_mem[i];
  s.q = bs_q;
  s.pc = Pc_reg;
  s.f = F_reg;
  s.md = Md_reg;
  s.sr = SR_reg;
  s.bnk = Bnk_reg;
  s.ma = Ma_reg;
  s.msk = int_msk_reg;
  s.psw = psw;
  s.sp = stack_ptr;
  s.mcsp = mc_stack_ptr;
  // The sizes are those of the snapshot's arrays, so their lengths and element types must match
  // the processor's stacks.
  std::memcpy(s.stack, stack, sizeof s.stack);
  std::memcpy(s.mcstack, bs_mcstck, sizeof s.mcstack);
  s.wr_flg = wr_flg;
  s.tmr = flag_is_set(Tmr_intr) ? 1 : 0;
  s.dsk = Dsk_intr;
  s.mc_cnt = mc_cnt;
}

// b is the state before the step and a the state after it. Memory, intrr and bs_mcadr are read
// live, so this must be called right after the step, before another one runs.
std::string view_trace_line(unsigned adr, const StepSnapshot &b, const StepSnapshot &a,
                            unsigned byte) {
  std::string ch;
  auto add = [&](const std::string &t) { ch += " " + t; };
  for (int i = 0; i < 16; ++i)
    if (a.r[i] != b.r[i]) add("r" + std::to_string(i) + "=" + hex(static_cast<unsigned>(a.r[i]) & 0xFFFF, 4));
  if (a.q != b.q) add("q=" + hex(static_cast<unsigned>(a.q) & 0xFFFF, 4));
  if (a.psw != b.psw) add("psw=" + hex(a.psw, 2));
  if (a.pc != b.pc) add("pc=" + hex(static_cast<unsigned>(a.pc), 4));
  if (a.f != b.f) add("f=" + hex(static_cast<unsigned>(a.f) & 0xFFFF, 4));
  if (a.md != b.md) add("md=" + hex(static_cast<unsigned>(a.md) & 0xFFFF, 4));
  if (a.ma != b.ma) add("ma=" + hex(a.ma, 4));
  // A store: the data write was pending and this step wrote the address.
  if (b.wr_flg && !a.wr_flg && a.bnk == 0 && micro_code[adr].bus_en && micro_code[adr].bus_dst == BD_MA) {
    // The bank comes from the earlier snapshot, as it is already 0 in the later one: bank 1 with
    // ma 2345 gives mem[12345]. The value is read back from memory.
    const unsigned w = static_cast<unsigned>(b.bnk) * 0x10000u + a.ma;
    add("mem[" + hex(w, 5) + "]=" + hex(read_mem(w), 4));
  }
  if (a.bnk != b.bnk) add("bank=" + std::to_string(a.bnk));
  if (a.sr != b.sr) add("sr=" + hex(static_cast<unsigned>(a.sr), 1));
  if (a.msk != b.msk) add("mask=" + hex(a.msk, 4));
  if (a.sp != b.sp) {
    std::string t = "sp=" + std::to_string(a.sp);
    // The top is shown only when the stack grew, and only for a slot inside the array.
    if (a.sp > b.sp && a.sp < 18) t += " top=" + hex(static_cast<unsigned>(a.stack[a.sp]) & 0xFFFF, 4);
    add(t);
  }
  if (a.mcsp != b.mcsp) {
    std::string t = "mcsp=" + std::to_string(a.mcsp);
    if (a.mcsp > b.mcsp && a.mcsp < 8) t += " ret=" + hex(a.mcstack[a.mcsp], 3);
    add(t);
  }
  // A changed mc_cnt marks the dispatch of an Mcode byte; without it the byte argument is ignored.
  if (a.mc_cnt != b.mc_cnt) add("mcode=" + hex(byte, 2) + (view_mnemonic(byte).empty() ? "" : "(" + view_mnemonic(byte) + ")"));
  if (intrr) add(std::string("interrupt=") + hex(bs_mcadr & (MICRO_CODE_SIZE - 1), 3));
  if (a.tmr != b.tmr) add(a.tmr ? "timer=1" : "timer=0");
  if (a.dsk != b.dsk) add(a.dsk ? "disk=1" : "disk=0");
  std::string l = hex(adr & (MICRO_CODE_SIZE - 1), 3) + "  " + view_disassembly(adr);
  // A step that changed nothing shown here gets the bare disassembly, without the semicolon.
  if (!ch.empty()) l += "  ;" + ch;
  return l;
}
