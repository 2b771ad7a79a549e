// Tests of micro_run() against micro_step_general(), the reference step: random
// microcode run in chunks of random size mixed with single steps, compared
// with the reference after every chunk (registers, status, stacks, memory,
// micro address, bus latch); the Mcode interpreter with timer requests from a
// second thread, replayed step by step from the interpreter's own log of the
// interrupts it took; fatal errors inside a run; and the prepared code
// following changes of the microcode and the jump table.
#include "engine_test.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/io_proc.h"
#include "support/cpu_state.h"
#include "workloads.h"
#include "support/child.h"

namespace {

// Everything a step can change but memory and the timer request, which the
// threaded test's clock sets on its own.
using Regs = CpuState;

Regs regs_now() { return cpu_state_now("Tmr_intr"); }

void regs_set(const Regs &s) { cpu_state_set(s, "Tmr_intr"); }

uint64_t memory_hash() {
  uint64_t h = 1469598103934665603ull;
  for (uint16_t w : mem) h = (h ^ w) * 1099511628211ull;
  return h;
}

struct Machine {
  Regs regs;
  std::vector<uint16_t> memory = std::vector<uint16_t>(MEM_WORDS);
};

// Whole-memory copies and compares through memcpy and memcmp, which the
// sanitizer build runs at full speed.
void save(Machine &m) {
  m.regs = regs_now();
  std::memcpy(m.memory.data(), mem, sizeof mem);
}

void restore(const Machine &m) {
  regs_set(m.regs);
  std::memcpy(mem, m.memory.data(), sizeof mem);
}

bool memory_is(const Machine &m) { return std::memcmp(m.memory.data(), mem, sizeof mem) == 0; }

// The reference: the general step, which follows the phases one by one
// whatever plan an address has, so that micro_run with the step engine (a
// micro_step() a step) is held against code other than its own too.
void reference_steps(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) micro_step_general();
}

// Runs n steps as micro_run() pieces of random size (0 included) and single
// micro_step() calls.
void run_pieces(uint64_t n, std::mt19937 &rng) {
  while (n > 0) {
    if (rng() % 4 == 0) {
      micro_step();
      --n;
      continue;
    }
    const uint64_t k = rng() % (n + 1);
    micro_run(k);
    n -= k;
  }
}

uint64_t chunk_size(std::mt19937 &rng) {
  switch (rng() % 10) {
  case 0:
  case 1:
  case 2:
  case 3:
  case 4: return 1 + rng() % 8;
  case 5:
  case 6:
  case 7: return 9 + rng() % 56;
  default: return 65 + rng() % 600;
  }
}

// ---- Random microcode ----------------------------------------------------------

// A word the reference may run without ending the process: neither stack
// overflows. (I/O is left out of the random words, so nothing else can.)
bool safe_to_run(unsigned adr) {
  const MCODE &mc = micro_code[adr & 0xFFF];
  const bool seq_acts = mc.alu_fmt || !cond(mc.cond_sel);
  if (seq_acts && (mc.seq_op == SEQ_POP || mc.seq_op == SEQ_RET) && mc_stack_ptr == 0) return false;
  if (seq_acts && mc.seq_op == SEQ_CALL && mc_stack_ptr == 7) return false;
  if (mc.alu_fmt && !mc.stack_off) {
    if (mc.bus_dst && stack_ptr == 0) return false;
    if (!mc.bus_dst && stack_ptr == 17) return false;
  }
  return true;
}

// Every kind of word: both formats with every sequencer operation, fixed and
// data-dependent conditions, dispatch points, the conditional-source step,
// stack operations, every bus source and destination but the I/O bus.
MCODE random_word(std::mt19937 &rng) {
  static const int seqs[] = {SEQ_CONT, SEQ_CONT, SEQ_CONT, SEQ_CONT, SEQ_JUMP, SEQ_JUMP, SEQ_CALL, SEQ_RET, SEQ_POP};
  static const int conds[] = {COND_NEVER, COND_ALWAYS, COND_ZERO, COND_ZERO | COND_NOT, COND_CARRY,
                              COND_SIGN | COND_NOT, COND_OVF, COND_LESS, COND_BIT7, COND_STK_EMPTY,
                              COND_REQ, COND_ZERO | COND_CARRY, 0x1FF};
  static const int sources[] = {BS_A, BS_MD, BS_PC, BS_IFU_NIBBLE, BS_IFU, BS_IFU_NEG, BS_IFU2, BS_INTMSK, BS_F, BS_STACK};
  static const int dests[] = {BD_NONE, BD_MD, BD_PC, BD_MA, BD_SR, BD_CSRC, BD_INTMSK, BD_BANK, BD_F, BD_NOP15};
  unsigned b[5];
  for (unsigned &x : b) x = rng() & 0xFF;
  MCODE m = decode_microword(b[0], b[1], b[2], b[3], b[4]);
  m.alu_fmt = rng() % 4 != 0;
  m.seq_op = static_cast<short>(seqs[rng() % (sizeof seqs / sizeof seqs[0])]);
  if (!m.alu_fmt) {
    m.cond_sel = static_cast<short>(rng() % 3 == 0 ? rng() & 0x1FF : conds[rng() % (sizeof conds / sizeof conds[0])]);
    return m;
  }
  m.stack_off = rng() % 3 != 0;
  if (rng() % 2) m.shift_ctl = 0, m.shift_cnt = 0; // plain bus values are common
  m.bus_en = rng() % 3 != 0;
  if (m.bus_en) {
    m.bus_src = static_cast<short>(sources[rng() % (sizeof sources / sizeof sources[0])]);
    m.bus_dst = static_cast<short>(dests[rng() % (sizeof dests / sizeof dests[0])]);
    if (rng() % 6 == 0) m.bus_src = BS_IFU_NIBBLE; // dispatch points
    if (rng() % 3 == 0) m.bus_dst = BD_NONE;
  } else {
    m.bus_dst = BD_NONE;
  }
  return m;
}

void random_machine(std::mt19937 &rng) {
  clear_machine();
  for (auto &w : micro_code) w = random_word(rng);
  for (auto &e : jump_table) e = static_cast<uint16_t>(rng() & 0xFFF);
  prepare_micro_code();
  random_registers(rng);
  stack_ptr = static_cast<uint16_t>(rng() % 18);
  mc_stack_ptr = static_cast<uint16_t>(rng() % 8);
  C = static_cast<unsigned char>(rng() & 1);
  psw = static_cast<uint16_t>(rng() & 0xFF); // not necessarily a word any step makes
  io_grp = io_cmd = io_cnt = 0;
  cpy = 0;
}

// Every test runs with each engine of micro_run: the native code, the
// superblocks alone and the single step.
class RunTest : public EngineTest, public ::testing::WithParamInterface<RunEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == RunEngine::NATIVE && !native_available()) {
      GTEST_SKIP() << "no native tier in this build";
    }
    ASSERT_TRUE(set_run_engine(GetParam()));
    EngineTest::SetUp();
  }
  void TearDown() override {
    flag_clear(Tmr_intr);
    Dsk_intr = 0;
    rec_clear();
    set_run_engine(native_available() ? RunEngine::NATIVE : RunEngine::BLOCKS);
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, RunTest,
                         ::testing::Values(RunEngine::NATIVE, RunEngine::BLOCKS, RunEngine::STEP),
                         [](const ::testing::TestParamInfo<RunEngine> &i) {
                           return std::string(run_engine_name(i.param));
                         });

TEST_P(RunTest, ChunksOfRandomMicrocodeMatchTheGeneralStep) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    random_machine(rng);
    uint64_t steps = 0, chunks = 0;
    Machine start, ref;
    while (steps < 25000) {
      // The requests change between chunks, the same way for both runs.
      if (rng() % 16 == 0) (rng() & 1) ? flag_set(Tmr_intr) : flag_clear(Tmr_intr);
      if (rng() % 64 == 0) Dsk_intr = static_cast<unsigned char>(rng() % 4 == 0);
      if (rng() % 64 == 0) Req = static_cast<unsigned char>(rng() % 4 == 0);
      save(start);
      // The reference, up to the first word that would end the process.
      const uint64_t want = chunk_size(rng);
      uint64_t n = 0;
      while (n < want && safe_to_run(bs_mcadr)) {
        micro_step_general();
        ++n;
      }
      if (n == 0) { // step over that word, in both runs alike
        bs_mcadr = static_cast<uint16_t>((bs_mcadr + 1) & 0xFFF);
        continue;
      }
      save(ref);
      restore(start);
      run_pieces(n, rng);
      ASSERT_EQ(describe(ref.regs), describe(regs_now())) << "after the chunk ending at step " << steps + n;
      ASSERT_TRUE(memory_is(ref)) << "memory, step " << steps + n;
      steps += n;
      ++chunks;
      rec_clear();
    }
    EXPECT_GT(chunks, 150u); // about 290: the words that would end the process are rare
    // The native engine ran translated code, not only the blocks' ops.
    if (GetParam() == RunEngine::NATIVE) {
      EXPECT_GT(native_stats().blocks, 0u);
    }
  }
}

// ---- The Mcode interpreter with an asynchronous timer --------------------------

struct ChunkEnd {
  uint64_t steps;
  bool pending; // the request was set when the chunk began
  Regs regs;
  uint64_t memory;
};

TEST_P(RunTest, InterpreterWithTimerFromAnotherThreadMatchesItsReplay) {
  const Workload w = interpreter();
  ASSERT_TRUE(w.program.load());
  reset_cpu(true);
  w.fill_memory();
  io_grp = io_cmd = io_cnt = 0;
  Machine start;
  save(start);

  // The interrupts taken, in order, as the pass through the stream and the
  // Mcode byte they held back, read from the interpreter's log.
  struct Taken {
    uint16_t pass, pc;
  };
  std::vector<Taken> taken;
  uint16_t logged = 0;
  auto read_log = [&] {
    for (const uint16_t end = static_cast<uint16_t>(bs_mem[kTimerLogCountReg]); logged != end; ++logged) {
      const unsigned at = kTimerLog + 2 * (logged & 0xFF);
      taken.push_back({static_cast<uint16_t>(read_mem(at)), static_cast<uint16_t>(read_mem(at + 1))});
    }
  };

  std::atomic<bool> stop{false};
  std::thread clock([&stop] {
    std::mt19937 r(7);
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(40 + r() % 160));
      flag_set(Tmr_intr);
    }
  });
  std::mt19937 rng(11);
  std::vector<ChunkEnd> ends;
  uint64_t steps = 0;
  while (steps < 1500000) {
    const uint64_t n = 1 + rng() % 20000; // well under 256 interrupts
    const bool pending = flag_is_set(Tmr_intr);
    run_pieces(n, rng);
    steps += n;
    ends.push_back({steps, pending, regs_now(), memory_hash()});
    read_log();
  }
  stop = true;
  clock.join();
  // An interrupt taken at the end of the last chunk is logged a few steps on.
  flag_clear(Tmr_intr);
  micro_run(64);
  read_log();
  EXPECT_GT(taken.size(), 5u) << "the timer thread hardly ever got through";

  // The replay: the timer request raised just before each dispatch step that
  // was diverted. A request pending when a chunk began must divert the
  // chunk's first dispatch, unless the timer entry acknowledges it first.
  restore(start);
  flag_clear(Tmr_intr);
  steps = 0;
  size_t next = 0;
  for (const ChunkEnd &e : ends) {
    bool must_take = e.pending;
    for (; steps < e.steps; ++steps) {
      if (bs_mcadr == kTimerAckAdr) must_take = false;
      const MCODE &mc = micro_code[bs_mcadr & 0xFFF];
      if (mc.alu_fmt && mc.bus_en && mc.bus_src == BS_IFU_NIBBLE) {
        const bool take = next < taken.size() && taken[next].pass == static_cast<uint16_t>(bs_mem[kPassCountReg]) &&
                          taken[next].pc == static_cast<uint16_t>(Pc_reg);
        ASSERT_TRUE(take || !must_take) << "a pending request was not taken, step " << steps;
        must_take = false;
        if (take) {
          flag_set(Tmr_intr);
          ++next;
        }
      }
      micro_step_general();
    }
    ASSERT_EQ(describe(e.regs), describe(regs_now())) << "after the chunk ending at step " << e.steps;
    ASSERT_EQ(e.memory, memory_hash()) << "memory, step " << e.steps;
  }
  EXPECT_EQ(next, taken.size());
}

// ---- Fatal errors inside a run --------------------------------------------------

void dump_state() {
  std::printf("STATE %s\n", describe(regs_now()).c_str());
  std::fflush(stdout);
}

// The child's standard output when stmt ends the process with exit status 1.
#define FATAL_OUTPUT(stmt, out)                                                 \
  do {                                                                          \
    TempDir dir_;                                                               \
    const std::string path_ = dir_.file("stdout.txt");                          \
    EXPECT_EXIT(                                                                \
        {                                                                       \
          if (!std::freopen(path_.c_str(), "w", stdout)) std::abort();          \
          std::atexit(dump_state);                                              \
          stmt;                                                                 \
          std::exit(0);                                                         \
        },                                                                      \
        ::testing::ExitedWithCode(1), "");                                      \
    out = read_file(path_);                                                     \
  } while (0)

struct FatalCase {
  const char *name;
  MicroProgram (*program)();
  const char *error; // the line the fatal path prints
};

MicroProgram pushes_past_the_top() { // stack overflow in the middle of a block
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  for (int i = 0; i < 18; ++i) p.emit(alu(FN_SUBS, SRC_DA, DST_RAMF, 1, 2).konst(i).push());
  p.emit(jump(SEQ_JUMP, 0));
  return p;
}

MicroProgram pops_an_empty_stack() { // after a conditional exit: the status from its block
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).konst(3).push());
  p.emit(jump(SEQ_JUMP, 3, COND_ZERO | COND_NOT));
  p.org(3);
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 4).bus(BS_A, BD_NOP15).pop());
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 4, 4).bus(BS_A, BD_NOP15).pop());
  p.emit(jump(SEQ_JUMP, 0));
  return p;
}

MicroProgram calls_too_deep() { // the eighth call, then the next step
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(jump(SEQ_CALL, 0));
  return p;
}

MicroProgram dispatch_pushes_past_the_top() { // a dispatch point's own push
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).push().seq(SEQ_JUMP));
  p.fill_jt(0);
  return p;
}

MicroProgram data_path_return_on_empty_stack() {
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE).seq(SEQ_RET));
  p.emit(jump(SEQ_JUMP, 0));
  return p;
}

// The errors of the general step, raised by a word that ends a block after two
// plain words: the block's start must not be taken for the failing word.
MicroProgram block_then(const MicroWord &last) {
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));
  p.emit(last);
  p.emit(jump(SEQ_JUMP, 0));
  return p;
}
MicroProgram data_word_with_sequencer_code_6() { return block_then(alu(FN_OR, SRC_ZA, DST_NOP).seq(6)); }
MicroProgram jump_word_with_sequencer_code_2() { return block_then(jump(SEQ_JUMP, 0, COND_ALWAYS).seq(2)); }
MicroProgram illegal_bus_source() { return block_then(alu(FN_OR, SRC_DZ, DST_NOP).bus(10, BD_NONE)); }
MicroProgram illegal_bus_target() { return block_then(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_A, 10)); }
// A restore command to the WD1001 (I/O address 17: group 2, register 7; the
// second data write after the address reaches it) with no ST419 file: fatal
// error 41 from inside the device, in the middle of a block.
MicroProgram st419_restore_without_its_file() {
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(0x17));
  p.emit(alu(FN_ADD, SRC_DZ, DST_RAMF, 0, 2).konst(0x10).carry(CARRY_ONE));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 1, 0).bus(BS_A, BD_IOADR));
  p.emit(alu(FN_SUBS, SRC_ZA, DST_RAMF, 2, 3).bus(BS_A, BD_IOWR));
  p.emit(alu(FN_SUBR, SRC_ZA, DST_RAMF, 2, 4).bus(BS_A, BD_IOWR));
  p.emit(jump(SEQ_JUMP, 0));
  return p;
}

TEST_P(RunTest, FatalErrorsInsideARunLeaveTheStateOfTheReference) {
  const FatalCase cases[] = {
      {"push past the top", pushes_past_the_top, "Error code 18 : CPU stack overflow"},
      {"pop of an empty stack", pops_an_empty_stack, "Error code 18 : CPU stack overflow"},
      {"eighth call", calls_too_deep, "Error code 19 : microcode stack overflow"},
      {"dispatch point's push", dispatch_pushes_past_the_top, "Error code 18 : CPU stack overflow"},
      {"return on an empty micro stack", data_path_return_on_empty_stack, "Error code 19 : microcode stack overflow"},
      {"data-path word with sequencer code 6", data_word_with_sequencer_code_6,
       "Error code 11 : Illegal microcode PC operation"},
      {"jump word with sequencer code 2", jump_word_with_sequencer_code_2,
       "Error code 11 : Illegal microcode PC operation"},
      {"illegal bus source", illegal_bus_source, "Error code 12 : Illegal bus source"},
      {"illegal bus target", illegal_bus_target, "Error code 13 : Illegal bus target"},
      {"I/O destination whose device fails", st419_restore_without_its_file,
       "Error code 41 : Error opening ST419 image"},
  };
  // No ./img/ST419.mfm here, whatever directory the tests run in.
  TempDir dir;
  const std::string back = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  for (const FatalCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear_machine();
    ASSERT_TRUE(c.program().load());
    reset_cpu(true);
    std::string by_step, by_run;
    FATAL_OUTPUT(reference_steps(1000), by_step);
    FATAL_OUTPUT(micro_run(1000), by_run);
    EXPECT_NE(by_step.find(c.error), std::string::npos) << by_step;
    EXPECT_NE(by_step.find("STATE "), std::string::npos) << by_step;
    EXPECT_EQ(by_step, by_run);
  }
  std::filesystem::current_path(back);
}

// Random microcode with illegal words among the others and nothing kept from
// ending the process: the reference and micro_run, each in a child process
// from the same machine, must end the same way (the fatal error, or none) with
// the same registers and memory.
void dump_state_and_memory() {
  std::printf("STATE %s\nmemory %016llx\n", describe(regs_now()).c_str(),
              static_cast<unsigned long long>(memory_hash()));
  std::fflush(stdout);
}

struct ChildEnd {
  int status = -1;
  std::string out;
};

template <class F>
ChildEnd in_child(F run) {
  TempDir dir;
  const std::string path = dir.file("stdout.txt");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(path.c_str(), "w", stdout)) _exit(99);
    std::atexit(dump_state_and_memory);
    run();
    std::exit(0);
  }
  ChildEnd e;
  int st = 0;
  if (pid > 0 && wait_child(pid, 120000, &st) && WIFEXITED(st)) e.status = WEXITSTATUS(st);
  e.out = read_file(path);
  return e;
}

TEST_P(RunTest, RandomMicrocodeWithIllegalWordsEndsAsTheReferenceDoes) {
  std::set<std::string> errors;
  int fatal = 0;
  const int seeds = 24;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(1000 + static_cast<uint32_t>(seed));
    random_machine(rng);
    for (MCODE &m : micro_code) {
      switch (rng() % 64) {
      case 0: m.seq_op = static_cast<short>(2 + 3 * static_cast<int>(rng() % 2) + static_cast<int>(rng() % 2)); break;
      case 1:
        m.alu_fmt = 1, m.bus_en = 1, m.bus_src = static_cast<short>(9 + rng() % 5);
        break;
      case 2:
        m.alu_fmt = 1, m.bus_en = 1, m.bus_src = BS_A, m.bus_dst = static_cast<short>(9 + rng() % 4);
        break;
      default: break;
      }
    }
    prepare_micro_code();
    const ChildEnd by_step = in_child([] { reference_steps(200000); });
    const ChildEnd by_run = in_child([] { micro_run(200000); });
    EXPECT_EQ(by_step.status, by_run.status);
    EXPECT_EQ(by_step.out, by_run.out);
    ASSERT_NE(by_step.out.find("STATE "), std::string::npos) << by_step.out;
    const size_t e = by_step.out.find("Error code ");
    if (by_step.status == 1 && e != std::string::npos) {
      ++fatal;
      errors.insert(by_step.out.substr(e, 13));
    }
  }
  EXPECT_GE(fatal, seeds * 3 / 4);
  // The sequencer's, the bus source's and target's errors among them.
  for (const char *code : {"Error code 11", "Error code 12", "Error code 13"})
    EXPECT_TRUE(errors.count(code)) << code;
}

TEST_P(RunTest, AFullMicroStackEndsTheProcessAtTheNextStepOnly) {
  ASSERT_TRUE(calls_too_deep().load());
  reset_cpu(true);
  micro_run(16); // eight times an increment and a call
  EXPECT_EQ(mc_stack_ptr, 8);
  EXPECT_EQ(bs_mem[1], 8);
  std::string out;
  FATAL_OUTPUT(micro_run(1), out);
  EXPECT_NE(out.find("Error code 19 : microcode stack overflow"), std::string::npos) << out;
}

// ---- The edges of the store ------------------------------------------------------

// Runs n steps from the current state with the reference and again with
// micro_run(); both must end in the same state.
void expect_run_as_steps(uint64_t n) {
  Machine start, ref;
  save(start);
  reference_steps(n);
  save(ref);
  restore(start);
  micro_run(n);
  EXPECT_EQ(describe(ref.regs), describe(regs_now()));
  EXPECT_TRUE(memory_is(ref));
}

struct EdgeCase {
  const char *name;
  MicroWord word; // at address 4095
  bool calls;
};

TEST_P(RunTest, CallsAtTheLastAddressStoreTheUnwrappedReturnAddress) {
  const EdgeCase cases[] = {
      {"jump-format call", jump(SEQ_CALL, 0x100), true},
      {"conditional call", jump(SEQ_CALL, 0x100, COND_ZERO | COND_NOT), true},
      {"data-path call", alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE).seq(SEQ_CALL), true},
      {"dispatch call", alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_CALL), true},
      {"data path running on to address 0", alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE), false},
  };
  for (const EdgeCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear_machine();
    MicroProgram p;
    p.org(0).emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 3).carry(CARRY_ONE)); // where 4095 runs on
    p.emit(jump(SEQ_JUMP, 4095));
    p.org(0x100).emit(jump(SEQ_RET));
    // A data-path call goes where its ALU fields spell the next address.
    if (c.word.next_adr() > 1 && c.word.next_adr() < 4095 && c.word.next_adr() != 0x100)
      p.org(c.word.next_adr()).emit(jump(SEQ_RET));
    p.org(4095).emit(c.word);
    p.fill_jt(0x100);
    ASSERT_TRUE(p.load());
    bs_mcadr = 4095;
    psw = 0x20;
    expect_run_as_steps(40);
    EXPECT_EQ(bs_mcstck[1], c.calls ? 4096 : 0);
    EXPECT_GT(bs_mem[3], 5); // the loop went round
  }
}

// A step that fetches an instruction byte leaves incr set; a block whose
// last step fetches must leave it so at the end of a run too: a word that
// jumps to itself (the block closes on its start), and a store of fetching
// words that run on from one to the next (blocks end at their length limit).
TEST_P(RunTest, ARunEndingAfterAFetchLeavesTheFetchFlagAsTheStepDoes) {
  const MicroWord fetch = alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_IFU, BD_NONE);
  MicroWord self = fetch;
  self.seq(SEQ_JUMP); // a data-path jump goes where its ALU fields spell
  for (bool line : {false, true}) {
    SCOPED_TRACE(line ? "a store of fetching words" : "a word that jumps to itself");
    clear_machine();
    MicroProgram p;
    if (line) {
      for (int a = 0; a < 4096; ++a) p.org(a).emit(fetch);
    } else {
      p.org(self.next_adr()).emit(self);
    }
    ASSERT_TRUE(p.load());
    reset_cpu(true);
    bs_mcadr = static_cast<uint16_t>(line ? 0 : self.next_adr());
    for (uint64_t n : {1u, 31u, 32u, 33u, 64u, 100u}) {
      SCOPED_TRACE(n);
      expect_run_as_steps(n);
      EXPECT_EQ(incr, 1);
    }
  }
}

// A block that loops to itself holding Am2901 registers in host registers
// leaves its loop straight into the code of a block translated before: that
// block must find the registers the loop changed.
TEST_P(RunTest, ALoopHoldingRegistersGoesOnIntoAnotherBlockWithThemWritten) {
  MicroProgram p;
  p.org(0x100); // the loop: r2, r4 and r6 count up while r1 counts down
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));
  p.emit(alu(FN_ADD, SRC_DA, DST_RAMF, 4, 4).konst(3));
  p.emit(alu(FN_ADD, SRC_DA, DST_RAMF, 6, 6).konst(1));
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ZERO));
  p.emit(jump(SEQ_JUMP, 0x100, COND_ZERO | COND_NOT));
  // After it (entered first, so translated first): what the loop changed
  // summed into r7, the rounds counted in r3, r1 loaded again.
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 2, 7).carry(CARRY_ZERO));
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 4, 7).carry(CARRY_ZERO));
  p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, 6, 7).carry(CARRY_ZERO));
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 3).carry(CARRY_ONE));
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).konst(5));
  p.emit(jump(SEQ_JUMP, 0x100));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  bs_mcadr = 0x105;
  expect_run_as_steps(7000);
  EXPECT_GT(bs_mem[3], 150); // about 200 rounds: the loop was left and entered again all along
  if (GetParam() == RunEngine::NATIVE) {
    EXPECT_GE(native_stats().blocks, 2u);
  }
}

// ---- The prepared code follows the stores ----------------------------------------

TEST_P(RunTest, MicrocodeChangedAndPreparedAgainRunsAsChanged) {
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_DA, DST_RAMF, 1, 1).konst(1)); // r1 += 1
  p.emit(jump(SEQ_JUMP, 0));
  ASSERT_TRUE(p.load());
  micro_run(100);
  EXPECT_EQ(bs_mem[1], 50);
  micro_code[0].const8 = 3; // r1 += 3
  prepare_micro_code();
  micro_run(100);
  EXPECT_EQ(bs_mem[1], 50 + 150);
}

TEST_P(RunTest, JumpTableChangedBetweenRunsIsFollowed) {
  MicroProgram p;
  p.label("next");
  p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  p.org(0x100).label("one");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(jump(SEQ_JUMP, "next"));
  p.org(0x200).label("two");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));
  p.emit(jump(SEQ_JUMP, "next"));
  p.fill_jt("one");
  ASSERT_TRUE(p.load());
  micro_run(300); // memory is all zero: Mcode 0 again and again
  EXPECT_EQ(bs_mem[1], 100);
  EXPECT_EQ(mc_cnt, 100u);
  jump_table[0] = 0x200; // as a loader or the debugger might
  micro_run(300);
  EXPECT_EQ(bs_mem[1], 100);
  EXPECT_EQ(bs_mem[2], 100);
}

// ---- What a dispatch reads -------------------------------------------------------

// Runs n reference steps from here, then the same n steps from
// the same start as one micro_run (after between()), and compares the two
// machines; returns the Mcodes the reference dispatched.
uint32_t expect_run_matches_steps(uint64_t n, const std::function<void()> &between) {
  Machine start, ref;
  save(start);
  const uint32_t mc0 = mc_cnt;
  reference_steps(n);
  const uint32_t mcodes = mc_cnt - mc0;
  save(ref);
  restore(start);
  between();
  micro_run(n);
  EXPECT_EQ(describe(ref.regs), describe(regs_now()));
  EXPECT_TRUE(memory_is(ref));
  return mcodes;
}

// A routine whose dispatch point adds the dispatched nibble to r7, so that the
// byte each dispatch reads shows in r7, after words that change what it reads
// or read the I/O bus on the way.
struct DispatchCase {
  const char *name;
  std::vector<MicroWord> routine;
};

TEST_P(RunTest, ARoutineThatChangesWhatItsDispatchReadsRunsAsTheReference) {
  const MicroWord r6_plus_1 = alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 6).carry(CARRY_ONE);
  const DispatchCase cases[] = {
      {"an I/O read on the way",
       {alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_IOADR), alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_IO, BD_NONE),
        alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).bus(BS_IO, BD_NONE), alu(FN_ADD, SRC_AB, DST_RAMF, 2, 7)}},
      {"a write to the word of the next byte",
       {alu(FN_OR, SRC_DZ, DST_RAMF, 0, 6).bus(BS_PC, BD_NONE), alu(FN_OR, SRC_ZB, DST_RAMD, 0, 6),
        alu(FN_OR, SRC_ZA, DST_NOP, 7).bus(BS_A, BD_MD), alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_MA)}},
      {"Pc_reg written", {r6_plus_1, alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_PC)}},
      {"F_reg written",
       {r6_plus_1, alu(FN_AND, SRC_DA, DST_RAMF, 6, 6).konst(0x3F), alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_F)}},
      {"an operand fetched, then Pc_reg written",
       {alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_IFU, BD_NONE), r6_plus_1,
        alu(FN_OR, SRC_ZA, DST_NOP, 6).bus(BS_A, BD_PC), alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).bus(BS_IFU, BD_NONE)}},
  };
  for (const DispatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    MicroProgram p;
    p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).konst(6)); // r5: the mouse's X on the I/O bus
    p.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
    p.org(0x100).label("op");
    for (const MicroWord &w : c.routine) p.emit(w);
    p.emit(alu(FN_ADD, SRC_DA, DST_RAMF, 7, 7).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
    p.fill_jt("op");
    ASSERT_TRUE(p.load());
    reset_cpu(true);
    io_grp = io_cmd = io_cnt = 0;
    std::mt19937 rng(7);
    for (unsigned i = 0; i < 0x8000; ++i) mem[i] = static_cast<uint16_t>(rng());
    MouseX = 0x155;
    EXPECT_GT(expect_run_matches_steps(20000, [] {}), 2000u); // it dispatched all along
  }
}

// The whole store built and translated at once, before anything runs (the
// code is written in one batch and made executable at its end), then run.
TEST_P(RunTest, TheWholeStoreBuiltAtOnceRunsAsTheReference) {
  const Workload w = interpreter();
  ASSERT_TRUE(w.program.load());
  reset_cpu(true);
  w.fill_memory();
  const uint64_t blocks_before = native_stats().blocks;
  expect_run_matches_steps(30000, [] { build_all_blocks(); });
  if (GetParam() == RunEngine::NATIVE) {
    EXPECT_GT(native_stats().blocks, blocks_before + 60);
  }
}

// ---- Chaining ----------------------------------------------------------------------

// The blocks of a run chain by tail calls, and a chain returns to micro_run's
// loop every few thousand steps: a long run on a small stack must not grow it
// per block (two steps a block here, a million blocks).
TEST_P(RunTest, ALongRunOfShortBlocksFitsASmallStack) {
  const Workload w = dispatch_loop();
  ASSERT_TRUE(w.program.load());
  reset_cpu(true);
  w.fill_memory();
  Machine start, ref;
  save(start);
  reference_steps(2000000);
  save(ref);
  restore(start);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void *) -> void * {
              micro_run(2000000);
              return nullptr;
            }, nullptr),
            0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(describe(ref.regs), describe(regs_now()));
}

} // namespace
