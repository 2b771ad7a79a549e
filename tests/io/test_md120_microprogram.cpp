// A microprogram drives the MD120 through the I/O bus, as the firmware does:
// it addresses the controller's registers (bus destination 6), writes them with
// dummy and real transfers (destination 7) and reads the data register (bus
// source 7). Each word it reads is echoed to the debugging print register, so
// the words can be checked in order; a second program writes a sector.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "io_test_util.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

constexpr int R_CONST = 1, R_WORD = 2, R_COUNT = 3, R_PATTERN = 4, R_STEP = 5;

// Register b := an 8-bit constant, optionally rotated into the high byte.
MicroWord set_const(int b, int c8, int rot = 0) { return alu(FN_OR, SRC_DZ, DST_RAMF, 0, b).konst(c8).shift(rot); }
// Register b := b OR an 8-bit constant.
MicroWord or_const(int b, int c8) { return alu(FN_OR, SRC_DA, DST_RAMF, b, b).konst(c8); }
// Register a onto the bus, to a bus destination.
MicroWord out(int a, int dst) { return alu(FN_OR, SRC_ZA, DST_NOP, a, 0).bus(BS_A, dst); }
// Register b := the I/O read.
MicroWord in(int b) { return alu(FN_OR, SRC_DZ, DST_RAMF, 0, b).bus(BS_IO, BD_NONE); }

void io_address(MicroProgram &p, int addr) {
  p.emit(set_const(R_CONST, addr));
  p.emit(out(R_CONST, BD_IOADR));
}
// Writes register reg of an I/O address: the first transfer is a dummy.
void io_write_reg(MicroProgram &p, int addr, int a) {
  io_address(p, addr);
  p.emit(out(a, BD_IOWR));
  p.emit(out(a, BD_IOWR));
}
void io_write_const(MicroProgram &p, int addr, int c8) {
  p.emit(set_const(6, c8));
  io_write_reg(p, addr, 6);
}
void loop_end(MicroProgram &p, const char *loop) {
  p.emit(alu(FN_SUBR, SRC_ZB, DST_RAMF, 0, R_COUNT)); // count - 1
  p.emit(jump(SEQ_JUMP, loop, COND_ZERO | COND_NOT));
}
void park(MicroProgram &p) {
  p.label("done");
  p.emit(jump(SEQ_JUMP, "done"));
}

unsigned char fixture_byte(long k, int j) { return static_cast<unsigned char>((k * 17 + j * 3 + (j & 1) * 0x80) & 0xFF); }

class Md120Microprogram : public ::testing::Test {
 protected:
  TempDir dir;
  static constexpr int FIXTURE_SECTORS = 100;
  std::string fixture;

  void SetUp() override {
    set_defaults();
    reset_io_state();
    clear_machine();
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.path().c_str());
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "small.img");
    fixture.assign(FIXTURE_SECTORS * 256, '\0');
    for (size_t i = 0; i < fixture.size(); ++i)
      fixture[i] = static_cast<char>(fixture_byte(static_cast<long>(i / 256), i % 256));
    dir.write("small.img", fixture);
  }
  void TearDown() override {
    reset_io_state();
    set_defaults();
  }

  // Cylinder 0, head 1, sector 3: linear sector 51.
  void address_sector(MicroProgram &p, int command) {
    io_write_const(p, 0x0A, 2);  // track_hi: head 1
    io_write_const(p, 0x0B, 0);  // track_lo
    io_write_const(p, 0x0C, command | 3);
  }

  void run(const MicroProgram &p) {
    ASSERT_TRUE(p.load());
    reset_cpu(true);
    uint64_t steps = run_to(p.addr("done"), 20000);
    ASSERT_EQ(bs_mcadr, p.addr("done")) << "after " << steps << " steps";
  }

  // Writes a sector of 128 words 0x5A3C + j x 0x0103 (in the order sent).
  void write_sector_program(MicroProgram &p) {
    p.emit(set_const(R_PATTERN, 0x5A, 8));
    p.emit(or_const(R_PATTERN, 0x3C));
    p.emit(set_const(R_STEP, 0x01, 8));
    p.emit(or_const(R_STEP, 0x03));
    io_write_const(p, 0x09, DSK_CMD_RESET_POINTERS);
    p.emit(set_const(R_COUNT, 128));
    p.label("wloop");
    io_write_reg(p, 0x08, R_PATTERN);
    p.emit(alu(FN_ADD, SRC_AB, DST_RAMF, R_STEP, R_PATTERN));
    loop_end(p, "wloop");
    address_sector(p, DSK_CMD_WRITE);
    park(p);
  }

  // The file's bytes of sector 51 once the write program has run: the pointer
  // reset sends the first word sent to buffer word 124.
  std::string written_sector() const {
    std::string s(256, '\0');
    for (int j = 0; j < 128; ++j) {
      int w = (0x5A3C + j * 0x0103) & 0xFFFF;
      int i = (124 + j) % 128;
      s[2 * i] = static_cast<char>(w >> 8);
      s[2 * i + 1] = static_cast<char>(w & 0xFF);
    }
    return s;
  }
};

TEST_F(Md120Microprogram, ReadsSectorWordsInOrder) {
  MicroProgram p;
  address_sector(p, DSK_CMD_READ);
  io_write_const(p, 0x09, DSK_CMD_RESET_POINTERS);
  p.emit(set_const(R_COUNT, 128));
  p.label("loop");
  io_address(p, 0x08); // MD120 data register
  p.emit(in(R_WORD));  // dummy read
  p.emit(in(R_WORD));
  io_write_reg(p, 0x01, R_WORD); // debugging print "%2x -1-"
  loop_end(p, "loop");
  park(p);

  testing::internal::CaptureStdout();
  run(p);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();

  std::vector<int> words;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned v = 0;
    char tag[8] = "";
    ASSERT_EQ(std::sscanf(line.c_str(), "%x %7s", &v, tag), 2) << line;
    EXPECT_STREQ(tag, "-1-");
    words.push_back(static_cast<int>(v));
  }
  ASSERT_EQ(words.size(), 128u);
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(words[i], (fixture_byte(51, 2 * i) << 8) | fixture_byte(51, 2 * i + 1)) << "word " << i;
  EXPECT_TRUE(SimDskRead);
}

TEST_F(Md120Microprogram, WritesSectorBackWhenWriteBackIsOn) {
  SimDskWrtBk = true;
  MicroProgram p;
  write_sector_program(p);
  run(p);
  EXPECT_TRUE(slurp(dir.file("small.img")) == fixture); // nothing reaches the file before the close
  close_dsk_image();
  std::string now = slurp(dir.file("small.img"));
  ASSERT_EQ(now.size(), DSK_IMAGE_BYTES);
  EXPECT_TRUE(now.substr(51 * 256, 256) == written_sector());
  EXPECT_TRUE(now.substr(0, 51 * 256) == fixture.substr(0, 51 * 256));
  EXPECT_TRUE(now.substr(52 * 256, fixture.size() - 52 * 256) == fixture.substr(52 * 256));
  EXPECT_EQ(now.find_first_not_of('\0', fixture.size()), std::string::npos);
  EXPECT_EQ(rec_textbox.back(), "Disk image written.");
}

TEST_F(Md120Microprogram, LeavesFileAloneWhenWriteBackIsOff) {
  SimDskWrtBk = false;
  MicroProgram p;
  write_sector_program(p);
  run(p);
  // The memory image holds the sector the program wrote.
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(dsk_image) + 51 * 256, 256) == written_sector());
  close_dsk_image();
  EXPECT_TRUE(slurp(dir.file("small.img")) == fixture);
}

} // namespace
