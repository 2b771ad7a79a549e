// fuzz_proms.cpp: the PROM loaders on image sets of random sizes and contents:
// five microcode images and three jump-table images, each missing, empty, short,
// whole or too long. A missing image ends in the fatal error (caught here); any
// other set loads without touching memory outside the stores, and loading it a
// second time, after a full set of other bytes, gives the same stores: nothing
// of an earlier set survives a later, shorter one.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/proms.h"
#include "fuzz_env.h"

namespace {

const char *const files[8] = {"mcode/r13-2-01a.rom", "mcode/r13-2-02a.rom", "mcode/r13-2-03a.rom",
                              "mcode/r13-2-04a.rom", "mcode/r13-2-05a.rom", "mcode/jt_01.rom",
                              "mcode/jt_02.rom",     "mcode/jt_03.rom"};

MCODE first_code[MICRO_CODE_SIZE];
uint16_t first_table[JUMP_TABLE_SIZE];

// Field by field: the records' padding bytes hold nothing.
bool same_record(const MCODE &a, const MCODE &b) {
  return a.alu_fmt == b.alu_fmt && a.bus_en == b.bus_en && a.seq_op == b.seq_op && a.aux_bit == b.aux_bit &&
         a.next_adr == b.next_adr && a.cond_sel == b.cond_sel && a.alu_dst == b.alu_dst && a.alu_fn == b.alu_fn &&
         a.a_adr == b.a_adr && a.b_adr == b.b_adr && a.alu_src == b.alu_src && a.carry_mode == b.carry_mode &&
         a.shift_ctl == b.shift_ctl && a.stack_off == b.stack_off && a.shift_cnt == b.shift_cnt &&
         a.bus_dst == b.bus_dst && a.bus_src == b.bus_src && a.const8 == b.const8;
}

void load(void *) {
  read_mcode_proms();
  read_jump_table();
}

void write_set(const std::string *set, const bool *present) {
  for (int i = 0; i < 8; ++i) {
    std::remove(files[i]);
    if (present[i]) put_file(files[i], set[i]);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  std::filesystem::create_directories("mcode");
  // The loaders' warning lines are not the fuzzer's business.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  FuzzInput in(data, size);
  std::string set[8];
  bool present[8];
  // Per image two bytes: missing, a size up to a whole image, or longer; then
  // the contents, taken from the rest of the input over and over.
  for (int i = 0; i < 8; ++i) {
    unsigned sel = in.word();
    size_t full = i < 5 ? MICRO_CODE_SIZE : JUMP_TABLE_SIZE;
    present[i] = (sel & 0xC000) != 0xC000;
    set[i].assign((sel & 0x8000) ? full + (sel & 0x3FF) : (sel & 0x3FFF) % (full + 1), '\0');
  }
  const size_t body = in.size - in.pos;
  size_t at = 0;
  for (int i = 0; i < 8; ++i)
    for (char &c : set[i]) c = body ? static_cast<char>(in.data[in.pos + at++ % body]) : '\0';

  write_set(set, present);
  const bool loaded = run_guarded(load, nullptr);
  if (!loaded) return 0;
  for (int i = 0; i < MICRO_CODE_SIZE; ++i) first_code[i] = micro_code[i];
  std::memcpy(first_table, jump_table, sizeof jump_table);
  for (const MCODE &m : micro_code)
    FUZZ_CHECK(m.next_adr >= 0 && m.next_adr < MICRO_CODE_SIZE, "a jump target beyond the store");
  for (uint16_t t : jump_table) FUZZ_CHECK(t < MICRO_CODE_SIZE, "a jump-table entry beyond the store");

  // A whole set of other bytes, then the same set again.
  std::string other[8];
  const bool all[8] = {true, true, true, true, true, true, true, true};
  for (int i = 0; i < 8; ++i) other[i].assign(i < 5 ? MICRO_CODE_SIZE : JUMP_TABLE_SIZE, '\xA7');
  write_set(other, all);
  FUZZ_CHECK(run_guarded(load, nullptr), "a whole set did not load");
  write_set(set, present);
  FUZZ_CHECK(run_guarded(load, nullptr), "a set that loaded once did not load again");
  for (int i = 0; i < MICRO_CODE_SIZE; ++i)
    FUZZ_CHECK(same_record(first_code[i], micro_code[i]), "the microcode store depends on the set loaded before");
  FUZZ_CHECK(std::memcmp(first_table, jump_table, sizeof jump_table) == 0,
             "the jump table depends on the set loaded before");
  return 0;
}
