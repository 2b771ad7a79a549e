// microword.cpp: the table of the 40-bit microword's fields, and the decoding
// of a word into the MCODE record that the micro step reads, built on it.
#include "engine/microword.h"

#include <cctype>
#include <cstring>

#include "engine/proms.h"

namespace {

// Converts a microinstruction between its packed word and its MCODE record, and translates field
// values to names and back. Both jobs go through micro_fields: micro_get and micro_set take their
// bit ranges from it, and the lookups take their names from it, so a range changed there moves
// decoding and encoding together. The table is indexed by MicroFieldId, so its rows must stay in
// the order of that enum. All the tables are constant, so the functions can be called in any
// order.
const char *const seq_names[8] = {"pop", "ret", nullptr, "call", "cont", nullptr, nullptr, "jump"};
const char *const fn_names[8] = {"add", "subr", "subs", "or", "and", "notrs", "exor", "exnor"};
const char *const src_names[8] = {"aq", "ab", "zq", "zb", "za", "da", "dq", "dz"};
const char *const dst_names[8] = {"qreg", "nop", "rama", "ramf", "ramqd", "ramd", "ramqu", "ramu"};
const char *const carry_names[4] = {"c", "notc", "one", "zero"};
// The position in the list is the code, so the nullptr entries for 9 to 13 must stay to keep "f"
// at 14 and "tos" at 15.
const char *const from_names[16] = {"a",      "md",   "pc",  "dispatch", "ifu",   "ifuneg",
                                    "ifu2",   "io",   "intmsk", nullptr, nullptr, nullptr,
                                    nullptr,  nullptr, "f",   "tos"};
const char *const to_names[16] = {"none",  "md",     "pc",    "ma",    "sr",    "csrc",
                                  "ioadr", "io",     "intmsk", nullptr, nullptr, nullptr,
                                  nullptr, "bank",   "f",     "drop"};

// The names must sit at the codes the engine uses.
static_assert(SEQ_POP == 0 && SEQ_RET == 1 && SEQ_CALL == 3 && SEQ_CONT == 4 && SEQ_JUMP == 7, "");
// These checks compare the enum with literal numbers and do not look at the strings, so reordering
// a name list still compiles.
static_assert(FN_OR == 3 && FN_EXNOR == 7 && SRC_DZ == 7 && DST_RAMF == 3 && CARRY_ZERO == 3, "");
static_assert(BS_IFU_NIBBLE == 3 && BS_F == 14 && BS_STACK == 15 && BD_CSRC == 5 && BD_BANK == 13,
              "");

} // namespace

// Indexed by bit number, not by mask value: "sign" is entry 3 because COND_SIGN is 1 << 3.
const char *const micro_cond_names[8] = {"empty", "bit7", "less", "sign",
                                         "ovf",   "zero", "carry", "req"};
static_assert(COND_STK_EMPTY == 1 && COND_BIT7 == 2 && COND_LESS == 4 && COND_SIGN == 8 &&
                  COND_OVF == 0x10 && COND_ZERO == 0x20 && COND_CARRY == 0x40 && COND_REQ == 0x80,
              "");

// name, record, hi, lo, formats, bus, spare_in_jmp, implied, required_alu,
// values, nvalues, default in jmp, default in alu
const MicroField micro_fields[MF_COUNT] = {
    {"next", "next_adr", 39, 28, MF_IN_BOTH, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"cond", "cond_sel", 27, 19, MF_IN_JMP, MF_BUS_ANY, false, false, false, nullptr, 0,
     COND_ALWAYS, 0},
    {"dst", "alu_dst", 39, 37, MF_IN_ALU, MF_BUS_ANY, false, false, true, dst_names, 8, 0, 0},
    {"fn", "alu_fn", 36, 34, MF_IN_ALU, MF_BUS_ANY, false, false, true, fn_names, 8, 0, 0},
    {"src", "alu_src", 33, 31, MF_IN_ALU, MF_BUS_ANY, false, false, true, src_names, 8, 0, 0},
    {"carry", "carry_mode", 30, 29, MF_IN_ALU, MF_BUS_ANY, false, false, false, carry_names, 4, 0,
     CARRY_ZERO},
    {"a", "a_adr", 28, 25, MF_IN_ALU, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"b", "b_adr", 24, 21, MF_IN_ALU, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"sr", "shift_ctl", 20, 20, MF_IN_ALU, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"fill", "shift_ctl", 19, 19, MF_IN_ALU, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"seq", "seq_op", 18, 16, MF_IN_BOTH, MF_BUS_ANY, false, false, false, seq_names, 8, SEQ_JUMP,
     SEQ_CONT},
    {"aux", "aux_bit", 15, 15, MF_IN_BOTH, MF_BUS_ANY, false, false, false, nullptr, 0, 0, 0},
    {"format", "alu_fmt", 14, 14, MF_IN_BOTH, MF_BUS_ANY, false, true, false, nullptr, 0, 0, 1},
    {"stack", "stack_off", 13, 13, MF_IN_ALU, MF_BUS_ANY, true, true, false, nullptr, 0, 1, 1},
    {"bus", "bus_en", 12, 12, MF_IN_ALU, MF_BUS_ANY, true, true, false, nullptr, 0, 1, 1},
    {"shift", "shift_cnt", 11, 8, MF_IN_ALU, MF_BUS_ANY, true, false, false, nullptr, 0, 0, 0},
    {"to", "bus_dst", 7, 4, MF_IN_ALU, MF_BUS_ON, true, false, false, to_names, 16, 0, 0},
    {"from", "bus_src", 3, 0, MF_IN_ALU, MF_BUS_ON, true, false, false, from_names, 16, 0, 0},
    {"const", "const8", 7, 0, MF_IN_ALU, MF_BUS_OFF, true, false, false, nullptr, 0, 0, 0},
};

namespace {

// The loop ends where the shorter string ends, and the final comparison then holds only if both
// ended: "add" against "addr" compares '\0' with 'r' and fails.
bool same_name(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

} // namespace

const char *micro_value_name(MicroFieldId f, unsigned code) {
  const MicroField &d = micro_fields[f];
  // Plain number fields have nvalues 0 and a null values pointer, so this test also keeps the next
  // line from dereferencing null.
  if (code >= static_cast<unsigned>(d.nvalues)) return nullptr;
  return d.values[code];
}

int micro_value_code(MicroFieldId f, const char *name) {
  const MicroField &d = micro_fields[f];
  // Codes without a name are skipped, so the index returned is still the real code: "TOS" in
  // MF_FROM gives 15.
  for (int i = 0; i < d.nvalues; ++i)
    if (d.values[i] && same_name(d.values[i], name)) return i;
  return -1;
}

// Implied fields are passed over, so "format", "stack" and "bus" give MF_COUNT just as an unknown
// name does.
MicroFieldId micro_field_by_name(const char *name) {
  for (int i = 0; i < MF_COUNT; ++i)
    if (!micro_fields[i].implied && same_name(micro_fields[i].name, name))
      return static_cast<MicroFieldId>(i);
  return MF_COUNT;
}

// Every member is filled whatever the format, so members that share bits hold different readings
// of them; alu_fmt and bus_en tell which reading applies.
MCODE decode_microword_bits(uint64_t w) {
  MCODE mc{};
  auto num = [w](MicroFieldId f) { return static_cast<short>(micro_get(w, f)); };
  auto flag = [w](MicroFieldId f) { return static_cast<unsigned char>(micro_get(w, f)); };
  mc.alu_fmt = flag(MF_FMT);
  // The word stores bus off as 1 and the record stores bus on as 1, hence the inversion.
  mc.bus_en = flag(MF_BUSOFF) ^ 1;
  mc.seq_op = num(MF_SEQ);
  mc.aux_bit = flag(MF_AUX);
  // In a data-path word these twelve bits are also dst, fn, src, carry and the top bit of a: 3, 0,
  // 1, 3 and 0 there read as next_adr 0x60E.
  mc.next_adr = num(MF_NEXT);
  mc.cond_sel = num(MF_COND);
  mc.alu_dst = num(MF_DST);
  mc.alu_fn = num(MF_FN);
  mc.a_adr = num(MF_A);
  mc.b_adr = num(MF_B);
  mc.alu_src = num(MF_SRC);
  mc.carry_mode = num(MF_CARRY);
  // The count select lands in bit 1 and the fill in bit 0, so sr 1 with fill 0 gives 2.
  mc.shift_ctl = static_cast<short>(micro_get(w, MF_SR) << 1 | micro_get(w, MF_FILL));
  mc.stack_off = flag(MF_STACK);
  mc.shift_cnt = num(MF_SHIFT);
  // Without the bus the low byte is a constant: no destination is driven.
  mc.bus_dst = mc.bus_en ? num(MF_TO) : 0;
  // Unlike bus_dst, this is taken even with the bus off, when it is just the constant's low
  // nibble; test bus_en before trusting it, as dispatch_point does.
  mc.bus_src = num(MF_FROM);
  mc.const8 = num(MF_CONST);
  return mc;
}

MCODE decode_microword(unsigned b05, unsigned b04, unsigned b03, unsigned b02, unsigned b01) {
  return decode_microword_bits(microword_from_bytes(b05, b04, b03, b02, b01));
}

// Only the members read below count: changing alu_fn or bus_src in a record leaves the word as it
// was unless next_adr or const8 changes too.
uint64_t encode_microword(const MCODE &mc) {
  // The members of both formats that together hold every bit once: the next
  // address and the condition cover the ALU fields, the constant all of b01.
  uint64_t w = 0;
  w = micro_set(w, MF_NEXT, static_cast<unsigned>(mc.next_adr));
  w = micro_set(w, MF_COND, static_cast<unsigned>(mc.cond_sel));
  w = micro_set(w, MF_SEQ, static_cast<unsigned>(mc.seq_op));
  w = micro_set(w, MF_AUX, mc.aux_bit);
  w = micro_set(w, MF_FMT, mc.alu_fmt);
  w = micro_set(w, MF_STACK, mc.stack_off);
  // Undoes the inversion made in decoding, so an all-zero record encodes as 0x1000.
  w = micro_set(w, MF_BUSOFF, mc.bus_en ^ 1u);
  w = micro_set(w, MF_SHIFT, static_cast<unsigned>(mc.shift_cnt));
  w = micro_set(w, MF_CONST, static_cast<unsigned>(mc.const8));
  return w;
}
