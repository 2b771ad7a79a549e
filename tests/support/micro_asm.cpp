// micro_asm.cpp: the test micro-assembler: field packing into 40-bit
// microwords, label resolution and the PROM image writer.
#include "support/micro_asm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "support/scratch.h"

// Packs named fields into 40-bit words and keeps them in maps, words by address and jump-table
// targets by opcode. Labels stay names until word() or write_images() looks them up, so a jump may
// name a label defined later. load() sends the program through real image files and the engine's
// own loaders, after which the run helpers step the engine. Mistakes such as an unknown label are
// reported as GoogleTest failures and do not stop the program.
MicroWord &MicroWord::next(Target t) {
  if (t.label.empty()) {
    next_label.clear();
    return set(MF_NEXT, static_cast<unsigned>(t.adr));
  }
  next_label = t.label;
  return *this;
}

MicroWord &MicroWord::bus(int source, int destination) {
  set(MF_BUSOFF, 0);
  set(MF_TO, static_cast<unsigned>(destination));
  return set(MF_FROM, static_cast<unsigned>(source));
}

MicroWord &MicroWord::konst(int c8) {
  set(MF_BUSOFF, 1);
  return set(MF_CONST, static_cast<unsigned>(c8));
}

void MicroWord::bytes(uint8_t out[5]) const {
  // out[0] gets byte 5 and out[4] byte 1, the same order as the file names in write_images().
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(microword_byte(bits, 5 - i));
}

MicroWord jump(int seq_op, Target target, int cond_sel) {
  MicroWord w;
  w.set(MF_FMT, 0).set(MF_STACK, 1).set(MF_BUSOFF, 1);
  w.seq(seq_op).cond(cond_sel).next(std::move(target));
  return w;
}

MicroWord alu(int fn, int src, int dst, int a, int b) {
  MicroWord w;
  w.set(MF_FMT, 1).set(MF_STACK, 1).set(MF_BUSOFF, 1);
  w.fn(fn).src(src).dst(dst).a(a).b(b).carry(CARRY_ZERO).seq(SEQ_CONT);
  return w;
}

MicroProgram &MicroProgram::org(int adr) {
  pc_ = adr;
  return *this;
}

MicroProgram &MicroProgram::label(const std::string &name) {
  // A second definition fails the test, yet the later address replaces the earlier one.
  if (labels_.count(name)) ADD_FAILURE() << "micro_asm: label defined twice: " << name;
  labels_[name] = pc_;
  return *this;
}

int MicroProgram::emit(const MicroWord &w) {
  // A word outside the store is dropped and pc_ stays put. Emitting again at a used address, after
  // org(), replaces the word there.
  if (pc_ < 0 || pc_ >= MICRO_CODE_SIZE) {
    ADD_FAILURE() << "micro_asm: address out of the store: " << pc_;
    return pc_;
  }
  words_[pc_] = w;
  return pc_++;
}

int MicroProgram::addr(const std::string &name) const {
  auto it = labels_.find(name);
  return it == labels_.end() ? -1 : it->second;
}

MicroProgram &MicroProgram::jt(int opcode, Target t) {
  if (opcode < 0 || opcode >= JUMP_TABLE_SIZE) {
    ADD_FAILURE() << "micro_asm: opcode out of range: " << opcode;
    return *this;
  }
  // emplace() does not overwrite an existing key, so the old entry goes first. This lets a test
  // call fill_jt() and then change single opcodes.
  jt_.erase(opcode);
  jt_.emplace(opcode, std::move(t));
  return *this;
}

void MicroProgram::fill_jt(Target t) {
  for (int i = 0; i < JUMP_TABLE_SIZE; ++i) jt(i, t);
}

bool MicroProgram::resolve(int *adr, const Target &t) const {
  if (t.label.empty()) {
    *adr = t.adr;
    return true;
  }
  // An unknown label leaves *adr untouched, so callers set it to 0 beforehand.
  int a = addr(t.label);
  if (a < 0) {
    ADD_FAILURE() << "micro_asm: unknown label: " << t.label;
    return false;
  }
  *adr = a;
  return true;
}

uint64_t MicroProgram::word(int adr) const {
  auto it = words_.find(adr);
  if (it == words_.end()) return 0;
  // Works on a copy: the stored word keeps its label and follows it if the label is defined later.
  MicroWord w = it->second;
  if (!w.next_label.empty()) {
    int a = 0;
    if (resolve(&a, Target(w.next_label))) w.set(MF_NEXT, static_cast<unsigned>(a));
  }
  return w.bits;
}

bool MicroProgram::write_images(const std::string &dir) const {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir) / "mcode", ec);
  std::vector<uint8_t> img[5];
  // Addresses without a word stay zero in the five images.
  for (auto &v : img) v.assign(MICRO_CODE_SIZE, 0);
  bool ok = true;
  for (const auto &kv : words_) {
    MicroWord w = kv.second;
    if (!w.next_label.empty()) {
      int a = 0;
      // Goes on with address 0 after an unknown label, so one call reports the remaining ones too.
      if (!resolve(&a, Target(w.next_label))) ok = false;
      w.set(MF_NEXT, static_cast<unsigned>(a));
    }
    uint8_t b[5];
    w.bytes(b);
    for (int i = 0; i < 5; ++i) img[i][static_cast<size_t>(kv.first)] = b[i];
  }
  std::vector<uint8_t> jt[3];
  for (auto &v : jt) v.assign(JUMP_TABLE_SIZE, 0);
  for (const auto &kv : jt_) {
    int a = 0;
    if (!resolve(&a, kv.second)) ok = false;
    // The 12-bit address is split into three nibbles, highest first: 0x2A7 gives 2, 10 and 7, one
    // for each image.
    jt[0][static_cast<size_t>(kv.first)] = static_cast<uint8_t>((a >> 8) & 15);
    jt[1][static_cast<size_t>(kv.first)] = static_cast<uint8_t>((a >> 4) & 15);
    jt[2][static_cast<size_t>(kv.first)] = static_cast<uint8_t>(a & 15);
  }
  static const char *const mnames[5] = {"r13-2-05a.rom", "r13-2-04a.rom", "r13-2-03a.rom",
                                        "r13-2-02a.rom", "r13-2-01a.rom"};
  static const char *const jnames[3] = {"jt_01.rom", "jt_02.rom", "jt_03.rom"};
  auto put = [&](const char *name, const std::vector<uint8_t> &data) {
    std::string path = dir + "/mcode/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
      ADD_FAILURE() << "micro_asm: cannot write " << path;
      ok = false;
    }
    if (f) std::fclose(f);
  };
  for (int i = 0; i < 5; ++i) put(mnames[i], img[i]);
  for (int i = 0; i < 3; ++i) put(jnames[i], jt[i]);
  return ok;
}

bool MicroProgram::load() const {
  TempDir dir;
  if (!write_images(dir.path())) return false;
  // Declared after dir and so destroyed before it: the old current directory is back before the
  // scratch directory is removed.
  ScopedChdir cd(dir.path());
  read_mcode_proms();
  read_jump_table();
  return true;
}

void clear_machine() {
  std::memset(micro_code, 0, sizeof micro_code);
  std::memset(jump_table, 0, sizeof jump_table);
  // Every processor row of the state table: registers, stacks, requests, memory.
  state_clear(cpu_state, STATE_SAVE);
  prepare_micro_code();
}

void run_steps(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) micro_step();
}

uint64_t run_until(const std::function<bool()> &done, uint64_t max_steps) {
  uint64_t n = 0;
  // done() is not asked again after the last permitted step, so a result equal to max_steps does
  // not tell whether the condition was reached.
  while (n < max_steps && !done()) {
    micro_step();
    ++n;
  }
  return n;
}

uint64_t run_to(int adr, uint64_t max_steps) {
  // Returns 0 when already at adr; to go once round a loop, take a step first.
  return run_until([adr] { return bs_mcadr == adr; }, max_steps);
}
