// firmware_machine.cpp: the demo firmware on the machine, for tests.
#include "firmware_machine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bytecode.h"
#include "engine/cpu.h"
#include "engine/proms.h"
#include "imgtools/img_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/settings.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

// Wipes the in-memory cartridge as well as the machine, so a boot file has to be placed after this
// call, never before it.
bool load_firmware() {
  clear_machine();
  std::memset(dsk_image, 0, sizeof dsk_image);
  SimDskRead = true; // the cartridge is what the test puts into dsk_image
  SimDskOn = true;
  SimDspLsc = false;
  state_clear(sys_state, STATE_SAVE); // the keyboard and the mouse
  SimRdCmdf = false;
  {
    // The two loaders are given no path, so the working directory decides which microcode they
    // read; it is changed for this block only.
    ScopedChdir in(VANDREL_RUN_DIR);
    read_mcode_proms();
    read_jump_table();
  }
  // The microcode's reset entry must be there.
  EXPECT_NE(micro_code[0].next_adr, 0) << "no firmware in " << VANDREL_RUN_DIR;
  return micro_code[0].next_adr != 0;
}

unsigned char *cartridge_sector(int j) { return dsk_image + static_cast<size_t>(sect_xlate(j)) * 256; }

// 192 sectors are 24 pages of 8; bytes beyond them are dropped. The last sector may be partial:
// 600 bytes fill sectors 0 and 1 and put 88 bytes into sector 2, whose remainder keeps its old
// contents.
void put_boot_file(const std::vector<uint8_t> &image) {
  for (size_t j = 0; j * 256 < image.size() && j < 192; ++j)
    std::memcpy(cartridge_sector(static_cast<int>(j)), image.data() + j * 256,
                std::min<size_t>(256, image.size() - j * 256));
}

// Words are big-endian. The check word is zeroed first so that its old value stays out of the sum,
// then set so that all words add up to 0 modulo 0x10000: a sum of 0x1234F gives 0xDCB1. The
// header's length, in words, must not exceed the image.
void fix_checksum(std::vector<uint8_t> &image) {
  auto word = [&](int w) { return static_cast<unsigned>(image[2 * w] << 8 | image[2 * w + 1]); };
  image[2 * BC_H_CHECK] = image[2 * BC_H_CHECK + 1] = 0;
  unsigned sum = 0;
  for (unsigned w = 0; w < word(BC_H_LENGTH); ++w) sum += word(static_cast<int>(w));
  unsigned check = (0x10000u - (sum & 0xFFFF)) & 0xFFFF;
  image[2 * BC_H_CHECK] = static_cast<uint8_t>(check >> 8);
  image[2 * BC_H_CHECK + 1] = static_cast<uint8_t>(check);
}

bool boot(uint64_t max_steps) {
  reset_cpu(true);
  KbVal = ' ';
  KbFlag = 1;
  uint64_t steps = run_until([] { return mc_cnt > 0; }, max_steps);
  return steps < max_steps;
}

// Control falls from the end of body into the closing loop at done, which gives run_to_done a
// fixed place to stop. If assembly fails, done stays -1.
TestProgram assemble_test(const std::string &body, const std::string &extra, const std::string &locals) {
  TestProgram p;
  std::string src = ".entry main\n.proc main\n";
  if (!locals.empty()) src += ".local " + locals + "\n";
  src += body + "\ndone:\n        JMP done\n.endp\n" + extra + "\n.font test_font\n";
  BcOptions opt;
  opt.font_path = VANDREL_FONT;
  p.ok = bc_assemble_text(src, "test.bc", opt, &p.bc);
  EXPECT_TRUE(p.ok) << (p.bc.errors.empty() ? "" : p.bc.errors[0]) << "\n" << src;
  if (p.ok) p.done = p.bc.symbols.at("main.done");
  return p;
}

// max_steps bounds only the program itself; booting has its own default limit.
bool run_to_done(const TestProgram &p, uint64_t max_steps) {
  if (!p.ok || !load_firmware()) return false;
  put_boot_file(p.bc.image);
  if (!boot()) {
    ADD_FAILURE() << "the firmware did not start the program";
    return false;
  }
  const int32_t stop = p.done + 1; // the JMP at done has been dispatched
  uint64_t steps = run_until([stop] { return Pc_reg == stop; }, max_steps);
  EXPECT_LT(steps, max_steps) << "the program did not reach done (PC " << Pc_reg << ")";
  return steps < max_steps;
}

std::vector<unsigned> stack_values() {
  std::vector<unsigned> v;
  // Entries start at index 1, with stack_ptr the index of the top one; each is cut to 16 bits.
  for (unsigned i = 1; i <= stack_ptr && i < 18; ++i) v.push_back(static_cast<unsigned>(stack[i]) & 0xFFFF);
  return v;
}

unsigned display_word(unsigned w) { return read_mem(0x10000u + w); }

unsigned boot_message() { return static_cast<unsigned>(bs_mem[15]); }

bool run_to_boot_screen(uint64_t max_steps) {
  // The boot screen's loop reads the keyboard status: I/O group 0, register 1.
  uint64_t steps = run_until([] { return io_grp == 0 && io_cmd == 1; }, max_steps);
  return steps < max_steps;
}
