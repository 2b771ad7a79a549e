// Tests of the WD1001 controller with its ST419 image: the trace, sector
// arithmetic, read, write and format commands, status, short files and
// transfers past the end of the buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "io_test_util.h"
#include "support/scratch.h"

namespace {

constexpr int SECTOR = 256;

unsigned char disk_byte(long id, int j) { return static_cast<unsigned char>((id * 13 + j * 5 + (id >> 8)) & 0xFF); }

std::string disk_image(long sectors, int extra = 0) {
  std::string s(static_cast<size_t>(sectors) * SECTOR + extra, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(disk_byte(static_cast<long>(i / SECTOR), i % SECTOR));
  return s;
}

class St419 : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedChdir cd{dir.path()};
  void SetUp() override {
    reset_io_state();
    set_defaults();
  }
  void TearDown() override { reset_io_state(); }

  void restore() {
    mfm_io_wr(7, 0x10);
    std::fputc('\n', stdout); // end the trace line before output is captured
    mfm_trace_bol = true;
  }
  void set_address(int cyl, int head, int sec, int count = 1) {
    mfm_io_wr(5, cyl >> 8);
    mfm_io_wr(4, cyl & 0xFF);
    mfm_io_wr(6, 0x20 | head); // size bits above the head are ignored
    mfm_io_wr(3, sec);
    mfm_io_wr(2, count);
  }
  std::string capture_begin() {
    testing::internal::CaptureStdout();
    return "";
  }
  std::string capture_end() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(St419, ReadSectorWithTrace) {
  dir.write("img/ST419.mfm", disk_image(600));
  restore();
  set_address(2, 3, 5);
  capture_begin();
  mfm_io_wr(7, 0x20);
  EXPECT_EQ(capture_end(), "CMD=0x20 CYL=   2 SEC=  1 SC=  5 HD= 3 Sector id =   1e5 \n-RD-\n");
  EXPECT_EQ(mfm_sector_id(), 485);
  for (int j = 0; j < SECTOR; ++j) ASSERT_EQ(mfm_io_rd(0), disk_byte(485, j)) << j;
  EXPECT_EQ(mfm_io_rd(7), 0x58);
  EXPECT_EQ(mfm_io_rd(7), 0x50);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(St419, OptionBitsOfTheCommandAreIgnored) {
  dir.write("img/ST419.mfm", disk_image(40));
  restore();
  for (int cmd : {0x20, 0x27, 0x2F}) {
    SCOPED_TRACE(cmd);
    for (auto &b : mfm_buffer) b = 0;
    set_address(0, 1, 2);
    mfm_io_wr(7, cmd);
    EXPECT_EQ(mfm_buffer[0], disk_byte(34, 0));
    EXPECT_EQ(mfm_buffer[255], disk_byte(34, 255));
  }
}

TEST_F(St419, CommandsBeforeRestoreTouchNothing) {
  dir.write("img/ST419.mfm", disk_image(4));
  for (int j = 0; j < SECTOR; ++j) mfm_buffer[j] = static_cast<unsigned char>(j);
  capture_begin();
  mfm_io_wr(7, 0x20);
  mfm_io_wr(7, 0x30);
  mfm_io_wr(7, 0x50);
  std::string out = capture_end();
  EXPECT_EQ(out, "CMD=0x20 CYL=   0 SEC=  0 SC=  0 HD= 0 Sector id =     0 \n-RD-\n"
                 "CMD=0x30 CYL=   0 SEC=  0 SC=  0 HD= 0 Sector id =     0 \n"
                 "CMD=0x50 CYL=   0 SEC=  0 SC=  0 HD= 0 Sector id =     0 ");
  for (int j = 0; j < SECTOR; ++j) ASSERT_EQ(mfm_buffer[j], j);
  EXPECT_FALSE(mfm_write_pending);
  EXPECT_EQ(mfm_io_rd(7), 0x50);
  EXPECT_EQ(dir.read("img/ST419.mfm"), disk_image(4));
  EXPECT_EQ(mfm_sect, 0);
}

TEST_F(St419, RestoreWithoutImageIsFatal) {
  const std::string out = dir.file("stdout.txt");
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout)) std::exit(3);
        mfm_io_wr(7, 0x13);
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = read_file(out);
  EXPECT_NE(text.find("\nError code 41 : Error opening ST419 image\n"), std::string::npos) << text;
  EXPECT_NE(text.find("-- Vandrel : Fatal error --"), std::string::npos) << text;
}

TEST_F(St419, WriteSectorAfter256Bytes) {
  std::string image = disk_image(300);
  dir.write("img/ST419.mfm", image);
  restore();
  set_address(1, 2, 7);
  capture_begin();
  mfm_io_wr(7, 0x30);
  EXPECT_TRUE(mfm_write_pending);
  for (int j = 0; j < 255; ++j) mfm_io_wr(0, 0x100 | (255 - j)); // only the low byte counts
  std::string before_last = capture_end();
  EXPECT_EQ(before_last, "CMD=0x30 CYL=   1 SEC=  1 SC=  7 HD= 2 Sector id =   107 \n-WR-\n");
  EXPECT_EQ(dir.read("img/ST419.mfm"), image); // 255 bytes write nothing
  // The id is taken at the last byte: a register change moves the write.
  mfm_io_wr(3, 8);
  capture_begin();
  mfm_io_wr(0, 0);
  EXPECT_EQ(capture_end(), "Sector id =   108 \n-actual write-\n");
  EXPECT_FALSE(mfm_write_pending);
  for (int j = 0; j < SECTOR; ++j) image[264 * SECTOR + j] = static_cast<char>(255 - j);
  EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
  EXPECT_EQ(mfm_io_rd(7), 0x58);
  EXPECT_EQ(mfm_io_rd(7), 0x50);
}

TEST_F(St419, WriteBeyondEndExtendsFile) {
  dir.write("img/ST419.mfm", disk_image(2));
  restore();
  set_address(0, 0, 5);
  mfm_io_wr(7, 0x30);
  for (int j = 0; j < SECTOR; ++j) mfm_io_wr(0, 0xEE);
  std::string now = dir.read("img/ST419.mfm");
  ASSERT_EQ(now.size(), 6u * SECTOR);
  EXPECT_EQ(now.substr(5 * SECTOR), std::string(SECTOR, '\xEE'));
  EXPECT_TRUE(rec_textbox.empty());
}

// Ids off the drive (cylinder 306 and beyond, head 6 or 7, sector 32 and
// beyond) are a failed seek: a read leaves the buffer, a write and a format
// touch no sector of the file and never grow it.
TEST_F(St419, IdsOffTheDriveAreASeekError) {
  const std::string image = disk_image(400);
  dir.write("img/ST419.mfm", image);
  restore();
  const struct {
    int cyl, head, sec;
  } off[] = {{306, 0, 0}, {0xFFFF, 5, 31}, {0, 6, 0}, {2, 7, 31}, {0, 0, 32}, {1, 2, 0xFFFF}};
  const std::vector<std::string> seek_error = error_block(42, "Error in seek ", 0xFFFFFFFFu);
  for (const auto &o : off) {
    SCOPED_TRACE(std::to_string(o.cyl) + "/" + std::to_string(o.head) + "/" + std::to_string(o.sec));
    for (int j = 0; j < SECTOR; ++j) mfm_buffer[j] = 0x5A;
    set_address(o.cyl, o.head, o.sec);
    rec_clear();
    mfm_io_wr(7, 0x20);
    EXPECT_EQ(rec_textbox, seek_error);
    EXPECT_EQ(mfm_buffer[0], 0x5A);
    rec_clear();
    mfm_io_wr(7, 0x30);
    for (int j = 0; j < SECTOR; ++j) mfm_io_wr(0, 0xA5);
    EXPECT_EQ(rec_textbox, seek_error);
    if (o.sec < 32) {
      rec_clear();
      mfm_io_wr(7, 0x50); // every sector of the track is off the drive too
      EXPECT_EQ(rec_textbox.size(), 32 * seek_error.size());
    }
    EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
  }
  std::fflush(stdout);
}

// The drive has 306 cylinders: the last sector of cylinder 305 may be written
// into a shorter file, which then ends there; a file that already holds more
// cylinders offers them all.
TEST_F(St419, LastSectorOfTheDriveAndLargerFiles) {
  constexpr long cylinder_sectors = MFM_HEADS * MFM_SECTORS_PER_TRACK;
  dir.write("img/ST419.mfm", disk_image(8));
  restore();
  set_address(305, 5, 31);
  mfm_io_wr(7, 0x30);
  for (int j = 0; j < SECTOR; ++j) mfm_io_wr(0, 0x77);
  EXPECT_TRUE(rec_textbox.empty());
  std::FILE *f = std::fopen("img/ST419.mfm", "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 306L * cylinder_sectors * SECTOR);
  std::fclose(f);

  close_mfm_image();
  dir.write("img/ST419.mfm", disk_image(310 * cylinder_sectors));
  restore();
  set_address(309, 5, 31);
  mfm_io_wr(7, 0x20);
  EXPECT_TRUE(rec_textbox.empty());
  EXPECT_EQ(mfm_buffer[7], disk_byte(310 * cylinder_sectors - 1, 7));
  set_address(310, 0, 0);
  mfm_io_wr(7, 0x20);
  EXPECT_EQ(rec_textbox, error_block(42, "Error in seek ", 0xFFFFFFFFu));
  std::fflush(stdout);
}

// A file whose size is not a whole number of cylinders: its last, partial
// cylinder is one of the drive's.
TEST_F(St419, PartialLastCylinderCounts) {
  constexpr long cylinder_bytes = static_cast<long>(MFM_HEADS) * MFM_SECTORS_PER_TRACK * SECTOR;
  dir.mkdir("img");
  dir.write("img/ST419.mfm", "");
  ASSERT_EQ(truncate("img/ST419.mfm", 307 * cylinder_bytes + cylinder_bytes / 2), 0);
  restore();
  EXPECT_EQ(mfm_cylinders, 308);
  capture_begin();
  set_address(307, 0, 0);
  mfm_io_wr(7, 0x20);
  capture_end();
  EXPECT_TRUE(rec_textbox.empty()) << "cylinder 307 lies on the drive";
  set_address(308, 0, 0);
  capture_begin();
  mfm_io_wr(7, 0x20);
  capture_end();
  EXPECT_EQ(rec_textbox, error_block(42, "Error in seek ", 0xFFFFFFFFu));
}

TEST_F(St419, ReadPastEndOfFile) {
  dir.write("img/ST419.mfm", disk_image(10, 100));
  restore();
  struct {
    int sec;
    unsigned got;
  } cases[] = {{10, 100}, {20, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sec);
    rec_clear();
    for (auto &b : mfm_buffer) b = 0xAB;
    set_address(0, 0, c.sec);
    mfm_io_wr(7, 0x20);
    EXPECT_EQ(rec_textbox, error_block(43, "Error reading MFM-sector", c.got));
    if (c.got) {
      EXPECT_EQ(mfm_buffer[99], disk_byte(10, 99));
    }
    EXPECT_EQ(mfm_buffer[100], 0xAB); // what did not arrive stays as it was
  }
}

TEST_F(St419, FormatTrack) {
  std::string image = disk_image(70);
  dir.write("img/ST419.mfm", image);
  restore();
  for (int j = 0; j < SECTOR; ++j) mfm_buffer[j] = static_cast<unsigned char>(j ^ 0x3C);
  set_address(0, 1, 9);
  capture_begin();
  mfm_io_wr(7, 0x50);
  std::string out = capture_end();
  std::string want = "CMD=0x50 CYL=   0 SEC=  1 SC=  9 HD= 1 Sector id =    29 \n";
  for (int s = 0; s < 32; ++s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Sector id =  %4x \n-actual write-\n", 32 + s);
    want += buf;
  }
  want += "-FMT-\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(mfm_sect, 31);
  for (int s = 32; s < 64; ++s)
    for (int j = 0; j < SECTOR; ++j) image[s * SECTOR + j] = static_cast<char>(j ^ 0x3C);
  EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
}

TEST_F(St419, RegistersReadBackAsWritten) {
  const int values[] = {0xFFFF, 0x1234, 0x8001, 0x00FF, 0x7FFF};
  for (int reg = 2; reg <= 6; ++reg) {
    mfm_io_wr(reg, values[reg - 2]);
    EXPECT_EQ(mfm_io_rd(reg), values[reg - 2]);
  }
  EXPECT_EQ(mfm_sector_id(), ((0xFFLL * 256 + 0x8001) * 6 + 7) * 32 + 0x1234);
  mfm_io_wr(1, 0x55);
  EXPECT_EQ(mfm_io_rd(1), 0);
  // The guard for register numbers the bus cannot produce.
  EXPECT_EQ(mfm_io_rd(8), 0);
  EXPECT_EQ(rec_textbox, error_block(46, "Unknown WD1001  read operation", 8));
}

// More than 256 transfers without a command or status read stay inside the
// buffer: the extra reads give 0, the extra writes are dropped and do not write
// the sector a second time.
TEST_F(St419, TransfersPastTheBufferStayInside) {
  std::string image = disk_image(8);
  dir.write("img/ST419.mfm", image);
  restore();
  set_address(0, 0, 1);
  mfm_io_wr(7, 0x20);
  for (int j = 0; j < SECTOR; ++j) ASSERT_EQ(mfm_io_rd(0), disk_byte(1, j));
  for (int j = 0; j < 300; ++j) ASSERT_EQ(mfm_io_rd(0), 0);
  EXPECT_EQ(mfm_io_rd(7), 0x50);

  set_address(0, 0, 2);
  mfm_io_wr(7, 0x30);
  testing::internal::CaptureStdout();
  for (int j = 0; j < 600; ++j) mfm_io_wr(0, j < 256 ? 0x11 : 0x99);
  std::string out = capture_end();
  EXPECT_EQ(out, "Sector id =     2 \n-actual write-\n");
  EXPECT_EQ(mfm_buffer[0], 0x11);
  EXPECT_EQ(mfm_buffer[255], 0x11);
  for (int j = 0; j < SECTOR; ++j) image[2 * SECTOR + j] = 0x11;
  EXPECT_TRUE(dir.read("img/ST419.mfm") == image);
}

TEST_F(St419, SeekClearsPendingWriteAndRestoreReopens) {
  std::string image = disk_image(8);
  dir.write("img/ST419.mfm", image);
  restore();
  set_address(0, 0, 3);
  mfm_io_wr(7, 0x30);
  mfm_io_wr(7, 0x70);
  EXPECT_FALSE(mfm_write_pending);
  for (int j = 0; j < SECTOR; ++j) mfm_io_wr(0, 1);
  EXPECT_EQ(dir.read("img/ST419.mfm"), image);
  // Each restore closes and reopens the file; a close leaves it closed.
  std::FILE *before = mfm_image;
  restore();
  EXPECT_TRUE(sim_mfm_open);
  EXPECT_NE(mfm_image, nullptr);
  (void)before;
  close_mfm_image();
  EXPECT_FALSE(sim_mfm_open);
  EXPECT_EQ(mfm_image, nullptr);
  close_mfm_image();
}

// The controller through the I/O bus: a restore and a status read.
TEST_F(St419, ThroughTheBus) {
  dir.write("img/ST419.mfm", disk_image(8));
  dev_write(io_address(2, 7), 0x10);
  EXPECT_TRUE(sim_mfm_open);
  dev_write(io_address(2, 3), 4);
  dev_write(io_address(2, 7), 0x20);
  EXPECT_EQ(dev_read(io_address(2, 0)), disk_byte(4, 0));
  EXPECT_EQ(dev_read(io_address(2, 0)), disk_byte(4, 1));
  EXPECT_EQ(dev_read(io_address(2, 7)), 0x50);
  std::fflush(stdout);
}

} // namespace
