// Tests of the MD120 cartridge controller: sector arithmetic, the registers and
// the status word, buffer pointers and byte order, lazy loading, write-back and
// its failures, and addresses beyond the cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "io_test_util.h"
#include "host/fs.h"
#include "host/lock.h"
#include "host/paths.h"
#include "shell/host_ui.h"
#include "support/scratch.h"

namespace {

// Byte j of sector k of the fixture image; high and low bytes of a word differ.
unsigned char fixture_byte(long k, int j) {
  return static_cast<unsigned char>((k * 31 + j * 7 + (k >> 8) + (j & 1) * 0x55) & 0xFF);
}

// The fixture is built once; a test gets a copy of its first bytes.
std::string fixture_image(size_t bytes = DSK_IMAGE_BYTES) {
  static const std::string full = [] {
    std::string s(DSK_IMAGE_BYTES, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(fixture_byte(static_cast<long>(i / 256), i % 256));
    return s;
  }();
  return full.substr(0, bytes);
}

int fixture_word(long k, int i) { return (fixture_byte(k, 2 * i) << 8) | fixture_byte(k, 2 * i + 1); }

class Md120 : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    set_defaults();
    reset_io_state();
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.path().c_str());
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "t.img");
    SimShowDisk = false;
  }
  void TearDown() override {
    reset_io_state();
    set_defaults();
  }

  void address(int cyl, int head, int sec) {
    dsk_io_wr(2, ((cyl >> 8) & 1) | (head << 1));
    dsk_io_wr(3, cyl & 0xFF);
    sector = static_cast<uint16_t>(sec);
  }
  void read_sector(int cyl, int head, int sec) {
    address(cyl, head, 0);
    dsk_io_wr(4, 0x80 | sec);
  }
  void write_sector(int cyl, int head, int sec) {
    address(cyl, head, 0);
    dsk_io_wr(4, 0x40 | sec);
  }
  std::vector<int> read_words(int n) {
    dsk_io_wr(1, DSK_CMD_RESET_POINTERS);
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(dsk_io_rd(0));
    return v;
  }
  // Fills the buffer through the data register so that word i holds w(i).
  template <class F> void fill_buffer(F w) {
    dsk_io_wr(1, DSK_CMD_RESET_POINTERS);
    for (int i = 0; i < 128; ++i) dsk_io_wr(0, w((i + 124) % 128));
  }
  std::vector<int> fixture_words(long k) {
    std::vector<int> v;
    for (int i = 0; i < 128; ++i) v.push_back(fixture_word(k, i));
    return v;
  }
};

TEST_F(Md120, SectorArithmeticTable) {
  dir.write("t.img", fixture_image());
  SimShowDisk = true;
  struct {
    int track_hi, track_lo, sector_reg;
    long k;
    const char *shown;
  } cases[] = {
      {0, 0, 0x80, 0, "ShowDisk:0,0,0"},
      {3, 135, 0x80 | 47, 37631, "ShowDisk:391,1,47"}, // last sector of the file
      {3, 0x10, 0x85, 26165, "ShowDisk:272,1,5"},
      {2, 0, 0x81, 49, "ShowDisk:0,1,1"},
      {0, 0, 0x80 | 48, 48, "ShowDisk:0,0,48"},         // 48-63 run on linearly
      {0x1FE, 0x1FF, 0x80 | 63, 24591, "ShowDisk:255,1,63"}, // only 8 bits kept
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.k);
    rec_clear();
    dsk_io_wr(2, c.track_hi);
    dsk_io_wr(3, c.track_lo);
    dsk_io_wr(4, c.sector_reg);
    EXPECT_EQ(sector, c.sector_reg & 0x3F);
    // The address is shown before the command runs (and loads the image).
    ASSERT_FALSE(rec_calls.empty());
    EXPECT_EQ(rec_calls.front(), c.shown);
    EXPECT_EQ(read_words(128), fixture_words(c.k));
  }
}

TEST_F(Md120, StatusWord) {
  struct {
    bool on, wrpt;
    int status;
  } cases[] = {{true, false, 0xC4}, {true, true, 0xCC}, {false, false, 0x44}, {false, true, 0x4C}};
  for (const auto &c : cases) {
    SimDskOn = c.on;
    SimDskWrpt = c.wrpt;
    Dsk_intr = 1;
    EXPECT_EQ(dsk_io_rd(1), c.status);
    EXPECT_EQ(Dsk_intr, 0);
  }
  // Neither status reads nor address writes load the image.
  dsk_io_wr(2, 1);
  dsk_io_wr(3, 2);
  EXPECT_FALSE(SimDskRead);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(Md120, UndefinedRegistersAndCommands) {
  for (int r = 2; r < 8; ++r) {
    rec_clear();
    EXPECT_EQ(dsk_io_rd(r), 0);
    EXPECT_EQ(rec_textbox, error_block(36, "Unknown disk read operation", r));
  }
  for (int r = 5; r < 8; ++r) {
    rec_clear();
    dsk_io_wr(r, 0x80);
    EXPECT_EQ(rec_textbox, error_block(37, "Unknown disk write operation", r));
  }
  struct {
    int reg, value;
    unsigned data;
  } cmds[] = {{4, 0x05, 0}, {4, 0xC5, 0xC0}, {1, 0x99, 0x99}, {1, 0, 0}, {1, 3, 3}, {1, 0x41, 0x41}};
  for (const auto &c : cmds) {
    rec_clear();
    dsk_io_wr(c.reg, c.value);
    EXPECT_EQ(rec_textbox, error_block(35, "Unknown disk command", c.data));
  }
  EXPECT_EQ(sector, 5); // the sector register was written before the command
  EXPECT_FALSE(SimDskRead);
  // Commands 4 and 6 do nothing at all.
  rec_clear();
  dsk_io_wr(1, DSK_CMD_CLEAR_INVALID);
  dsk_io_wr(1, DSK_CMD_RESET_FAULT);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(Md120, PointerResetAndByteOrder) {
  dsk_io_wr(1, DSK_CMD_RESET_POINTERS);
  EXPECT_EQ(rd_ptr, 0);
  EXPECT_EQ(wr_ptr, 124);
  for (int i = 0; i < 8; ++i) dsk_io_wr(0, 0x1100 * (i + 1) + 0x22);
  // Words 124-127, then 0-3, each high byte first in the buffer's memory.
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(sector_buffer);
  const int order[] = {124, 125, 126, 127, 0, 1, 2, 3};
  for (int i = 0; i < 8; ++i) {
    int v = 0x1100 * (i + 1) + 0x22;
    EXPECT_EQ(bytes[2 * order[i]], (v >> 8) & 0xFF) << i;
    EXPECT_EQ(bytes[2 * order[i] + 1], v & 0xFF) << i;
  }
  // Reads start at word 0 and do not move the write pointer.
  std::vector<int> words;
  for (int i = 0; i < 8; ++i) words.push_back(dsk_io_rd(0));
  EXPECT_EQ(words, (std::vector<int>{0x5522, 0x6622, 0x7722, 0x8822, 0, 0, 0, 0}));
  EXPECT_EQ(wr_ptr, 4);
  EXPECT_EQ(rd_ptr, 8);
}

// Reads without a reset wrap around the buffer; writes wrap at 128.
TEST_F(Md120, DataTransfersStayInsideBuffer) {
  fill_buffer([](int i) { return i * 3 + 1; });
  std::vector<int> got = read_words(300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(got[i], (i % 128) * 3 + 1) << i;
  rd_ptr = 0xFFFF;
  dsk_io_rd(0);
  EXPECT_EQ(rd_ptr, 0);
  wr_ptr = 127;
  dsk_io_wr(0, 9);
  EXPECT_EQ(wr_ptr, 0);
}

TEST_F(Md120, LazyLoadOnFirstCommand) {
  dir.write("t.img", fixture_image());
  dsk_io_rd(1);
  EXPECT_FALSE(SimDskRead);
  read_sector(1, 0, 2);
  EXPECT_TRUE(SimDskRead);
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"Image : " + dir.path() + "/t.img", "Disk image opened."}));
  EXPECT_EQ(dsk_image_path(), dir.path() + "/t.img");
  EXPECT_EQ(read_words(128), fixture_words(98));
  rec_clear();
  read_sector(0, 0, 0);
  EXPECT_TRUE(rec_textbox.empty()); // loaded once
  // The open command loads too.
  reset_io_state();
  dsk_io_wr(1, DSK_CMD_OPEN);
  EXPECT_TRUE(SimDskRead);
  EXPECT_EQ(rec_textbox.size(), 2u);
}

TEST_F(Md120, MissingImageGoesOffLineAndRetries) {
  ScopedChdir cd(dir.path());
  set_defaults(); // img/dsk_1.img, which does not exist here
  fill_buffer([](int i) { return i; });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    rec_clear();
    dsk_io_wr(4, 0x80);
    // The file is named whole with the system's reason and the sizes, before the error block.
    std::vector<std::string> want = {"Image : img/dsk_1.img",
                                     current_directory() + "/img/dsk_1.img cannot be opened (No such file or "
                                                           "directory): expected 9633792 bytes, found none"};
    std::vector<std::string> err = error_block(31, "Cannot open disk image", 0);
    want.insert(want.end(), err.begin(), err.end());
    EXPECT_EQ(rec_textbox, want);
    EXPECT_NE(std::find(rec_calls.begin(), rec_calls.end(), "ShowOnline:0"), rec_calls.end());
    EXPECT_FALSE(SimDskOn);
    EXPECT_FALSE(SimDskRead);
    EXPECT_EQ(dsk_io_rd(1), 0x44);
  }
  // Once the file is there the next command loads it.
  dir.write("img/dsk_1.img", fixture_image());
  rec_clear();
  dsk_io_wr(4, 0x40);
  EXPECT_TRUE(SimDskRead);
  EXPECT_EQ(rec_textbox.back(), "Disk image opened.");
}

// A directory with an image's name is no image.
TEST_F(Md120, DirectoryIsNoImage) {
  dir.mkdir("d.img");
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "d.img");
  SimDskWrtBk = true;
  dsk_io_wr(1, DSK_CMD_OPEN);
  EXPECT_FALSE(SimDskRead);
  EXPECT_FALSE(SimDskOn);
  std::vector<std::string> err = error_block(31, "Cannot open disk image", 0);
  err.insert(err.begin(), dir.file("d.img") + " cannot be opened (Is a directory): expected 9633792 bytes, found none");
  EXPECT_EQ(std::vector<std::string>(rec_textbox.begin() + 1, rec_textbox.end()), err);
}

// A short image loads as far as it goes, named with its size: the rest of
// the cartridge reads as zeros.
TEST_F(Md120, ShortImageIsNamedWithItsSize) {
  dir.write("short.img", fixture_image().substr(0, 1048576));
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "short.img");
  testing::internal::CaptureStderr();
  dsk_io_wr(1, DSK_CMD_OPEN);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SimDskRead);
  const std::string line = dir.file("short.img") +
                           " is short: expected 9633792 bytes, found 1048576; the rest of the cartridge reads as zeros";
  EXPECT_EQ(rec_textbox.back(), line);
  EXPECT_EQ(err, "-- Vandrel : " + line + " --\n");
  read_sector(100, 0, 0); // beyond the first megabyte
  EXPECT_EQ(read_words(4), (std::vector<int>{0, 0, 0, 0}));
}

#ifndef _WIN32
// A FIFO or a device with an image's name is no image either: it is refused
// like a missing file, without waiting for a writer or reading a device's
// endless bytes. Run in a child with an alarm, so a blocking open fails the
// test instead of hanging it.
TEST_F(Md120, FifoOrDeviceIsNoImage) {
  ASSERT_EQ(mkfifo(dir.file("fifo.img").c_str(), 0600), 0);
  const struct {
    const char *dir, *name;
  } cases[] = {{nullptr, "fifo.img"}, {"/dev", "zero"}, {"/dev", "null"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(5);
          if (c.dir) std::snprintf(SimDir, sizeof SimDir, "%s", c.dir);
          std::snprintf(SimDskImg, sizeof SimDskImg, "%s", c.name);
          SimDskWrtBk = false; // never replace a device node, whatever happens
          rec_clear();
          dsk_io_wr(1, DSK_CMD_OPEN);
          std::string whole = std::string(SimDir) + "/" + c.name;
          if (whole[0] != '/') whole = current_directory() + "/" + whole;
          std::vector<std::string> want(1, std::string("Image : ") + SimDir + "/" + c.name);
          want.push_back(whole + " cannot be opened (not a regular file): expected 9633792 bytes, found none");
          std::vector<std::string> err = error_block(31, "Cannot open disk image", 0);
          want.insert(want.end(), err.begin(), err.end());
          _exit(!SimDskRead && !SimDskOn && rec_textbox == want ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
#endif

TEST_F(Md120, WriteBackOffDropsChanges) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = false;
  fill_buffer([](int i) { return 0xA500 + i; });
  write_sector(10, 1, 3);
  read_sector(10, 1, 3);
  EXPECT_EQ(read_words(2), (std::vector<int>{0xA500, 0xA501}));
  DiskOn(false);
  EXPECT_FALSE(SimDskRead);
  EXPECT_EQ(std::find(rec_textbox.begin(), rec_textbox.end(), "Disk image written."), rec_textbox.end());
  SimDskOn = true;
  read_sector(10, 1, 3);
  EXPECT_EQ(read_words(128), fixture_words((10 * 2 + 1) * 48 + 3));
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
}

TEST_F(Md120, WriteBackOnChangesOnlyThatSector) {
  std::string image = fixture_image();
  dir.write("t.img", image);
  SimDskWrtBk = true;
  fill_buffer([](int i) { return 0xC300 + i; });
  write_sector(391, 1, 47);
  DiskOn(false);
  EXPECT_EQ(rec_textbox.back(), "Disk image written.");
  for (int i = 0; i < 128; ++i) {
    image[9633536 + 2 * i] = static_cast<char>(0xC3);
    image[9633536 + 2 * i + 1] = static_cast<char>(i);
  }
  std::string now = slurp(dir.file("t.img"));
  EXPECT_EQ(now.size(), DSK_IMAGE_BYTES);
  EXPECT_TRUE(now == image);
  // Write protection shows only in the status; the write still goes through.
  SimDskOn = true;
  SimDskWrpt = true;
  fill_buffer([](int) { return 0x0102; });
  write_sector(0, 0, 0);
  close_dsk_image();
  EXPECT_EQ(slurp(dir.file("t.img")).substr(0, 4), std::string("\x01\x02\x01\x02"));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"t.img"}); // no temporary left behind
}

// The menu may name another directory or image while one is loaded: write-back
// still goes to the file the image came from.
TEST_F(Md120, WriteBackGoesToLoadedPath) {
  dir.write("t.img", fixture_image());
  SimDskWrtBk = true;
  fill_buffer([](int) { return 0x7E7E; });
  write_sector(0, 0, 1);
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "other.img");
  std::snprintf(SimDir, sizeof SimDir, "%s", "no/such/dir");
  close_dsk_image();
  EXPECT_EQ(rec_textbox.back(), "Disk image written.");
  EXPECT_FALSE(dir.exists("other.img"));
  EXPECT_EQ(slurp(dir.file("t.img")).substr(256, 2), "\x7E\x7E");
}

// A failed write-back: the error block, then the line saying the image stays loaded.
std::vector<std::string> kept_block() {
  std::vector<std::string> lines = error_block(32, "Cannot write disk image", 0);
  lines.push_back(DSK_KEPT_MSG);
  return lines;
}

TEST_F(Md120, WriteBackFailureKeepsOriginal) {
  const std::string original = fixture_image();
  dir.write("img/t.img", original);
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.path().c_str());
  SimDskWrtBk = true;
  fill_buffer([](int) { return 0xDEAD; });
  write_sector(5, 0, 5);
  // The directory disappears and a plain file takes its name: nothing can be
  // created there.
  ASSERT_EQ(std::rename(dir.file("img").c_str(), dir.file("moved").c_str()), 0);
  dir.write("img", "x");
  rec_clear();
  EXPECT_FALSE(close_dsk_image()) << "the sector is not in the file";
  EXPECT_EQ(rec_textbox, kept_block());
  EXPECT_TRUE(slurp(dir.file("moved/t.img")) == original);
  EXPECT_EQ(slurp(dir.file("img")), "x");

  // The image stays loaded with its new sector; once the directory is back,
  // the next close writes it.
  EXPECT_TRUE(SimDskRead);
  EXPECT_EQ(std::string(dsk_image_path()), dir.path() + "/img/t.img");
  ASSERT_EQ(std::remove(dir.file("img").c_str()), 0);
  ASSERT_EQ(std::rename(dir.file("moved").c_str(), dir.file("img").c_str()), 0);
  rec_clear();
  EXPECT_TRUE(close_dsk_image());
  EXPECT_EQ(rec_textbox, std::vector<std::string>{"Disk image written."});
  EXPECT_FALSE(SimDskRead);
  EXPECT_EQ(std::string(dsk_image_path()), "") << "no image loaded";
  const long off = ((5L * 2 + 0) * 48 + 5) * 256;
  EXPECT_EQ(slurp(dir.file("img/t.img")).substr(off, 2), "\xDE\xAD");
}

#ifndef _WIN32
// A write that fails half way (here: the file-size limit, as a full disk would)
// leaves the image file as it was and no temporary file behind.
TEST_F(Md120, WriteBackFailingMidwayKeepsOriginal) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = true;
  fill_buffer([](int) { return 0xBEEF; });
  write_sector(0, 0, 0);
  rec_clear();

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  close_dsk_image();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(rec_textbox, kept_block());
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  // No temporary file; the image is still loaded, so its lock note is there.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".t.img.lock", "t.img"}));
}

// A file the user has made read-only is not replaced by write-back, although a
// rename in its writable directory would be allowed. Run in a child process
// without root's privileges, which would override the file's permissions.
TEST_F(Md120, WriteBackRespectsReadOnlyFile) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = true;
  write_sector(0, 0, 0);
  rec_clear();
  const std::string path = dir.file("t.img");
  EXPECT_EXIT(
      {
        if (chmod(dir.path().c_str(), 0777) != 0 || chmod(path.c_str(), 0444) != 0) _exit(3);
        if (geteuid() == 0 && setuid(65534) != 0) _exit(4);
        close_dsk_image();
        bool reported = rec_textbox == kept_block();
        bool kept = slurp(path) == original;
        _exit(reported && kept ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(slurp(path) == original);
}
#endif

// ---- The last close, at the program's end -------------------------------------

// The fixture image with sector k changed as write_marked_sector() changes it.
std::string image_with_marked_sector(long k) {
  std::string image = fixture_image();
  for (int i = 0; i < 128; ++i) {
    image[k * 256 + 2 * i] = static_cast<char>(0xE7);
    image[k * 256 + 2 * i + 1] = static_cast<char>(i);
  }
  return image;
}

std::string not_written_line(const std::string &path) {
  return "-- Vandrel : Changes to disk image " + path +
         " were not written: write-back is off (turn on Disk -> WrBack to keep them) --\n"
         "-- Vandrel : A run keeps them with write-back on: vandrel --set DskWrtBk=Y, or DskWrtBk = Y in "
         "vandrel.ini --\n";
}

class Md120Exit : public Md120 {
 protected:
  static constexpr long kMarked = (3 * 2 + 1) * 48 + 7;
  void write_marked_sector() {
    fill_buffer([](int i) { return 0xE700 + i; });
    write_sector(3, 1, 7);
  }
  // close_dsk_at_exit() with its standard error captured.
  bool exit_close(std::string &err) {
    testing::internal::CaptureStderr();
    bool kept = close_dsk_at_exit();
    err = testing::internal::GetCapturedStderr();
    return kept;
  }
};

// Without write-back, sectors written since loading are dropped; the program's
// end says so once, whether the window loop closed the image already or not.
TEST_F(Md120Exit, WithoutWriteBackWrittenSectorsAreNamedOnce) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  const std::string line = not_written_line(dir.path() + "/t.img");
  const struct {
    bool write, closed_before;
    std::string want;
  } cases[] = {{false, true, ""}, {false, false, ""}, {true, true, line}, {true, false, line}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.write) + std::to_string(c.closed_before));
    reset_io_state();
    read_sector(0, 0, 0);
    if (c.write) write_marked_sector();
    if (c.closed_before) close_dsk_image();
    std::string err;
    EXPECT_TRUE(exit_close(err));
    EXPECT_EQ(err, c.want);
    EXPECT_FALSE(SimDskRead);
    EXPECT_TRUE(exit_close(err));
    EXPECT_EQ(err, "") << "said once";
  }
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
  // A write-back that worked leaves nothing to say.
  SimDskWrtBk = true;
  write_marked_sector();
  std::string err;
  EXPECT_TRUE(exit_close(err));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(slurp(dir.file("t.img")) == image_with_marked_sector(kMarked));
}

// The image's directory has gone: nothing can be saved beside it, so the image
// goes to the current directory under a name that replaces no file there.
TEST_F(Md120Exit, FailedWriteBackSavesTheImageInTheCurrentDirectory) {
  dir.write("img/t.img", fixture_image());
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.path().c_str());
  SimDskWrtBk = true;
  write_marked_sector();
  ASSERT_EQ(std::rename(dir.file("img").c_str(), dir.file("moved").c_str()), 0);
  dir.write("img", "x");
  close_dsk_image(); // the window loop's close fails and keeps the image
  ASSERT_TRUE(SimDskRead);

  TempDir here;
  here.write("t.rescued.img", "an older copy");
  ScopedChdir cd(here.path());
  std::string err;
  EXPECT_FALSE(exit_close(err));
  // The host's reason for a name below a file (POSIX: ENOTDIR, Windows: ENOENT).
  errno = 0;
  std::FILE *below_a_file = std::fopen(dir.file("img/t.img").c_str(), "rb");
  const std::string reason = std::strerror(errno);
  ASSERT_EQ(below_a_file, nullptr);
  EXPECT_EQ(err, "-- Vandrel : Cannot write disk image " + dir.path() + "/img/t.img: " + reason + " --\n" +
                     "-- Vandrel : Cannot save disk image beside it: " + reason + " --\n" +
                     "-- Vandrel : Disk image saved as ./t.rescued-2.img --\n");
  EXPECT_TRUE(here.read("t.rescued-2.img") == image_with_marked_sector(kMarked));
  EXPECT_EQ(here.read("t.rescued.img"), "an older copy");
  EXPECT_TRUE(slurp(dir.file("moved/t.img")) == fixture_image());
  EXPECT_TRUE(SimDskRead) << "the image stays loaded: a later close may still write it";
}

#ifndef _WIN32
// A read-only image: the write-back is refused, and the image is saved beside
// it. Run as an ordinary user, whom the file's permissions bind.
TEST_F(Md120Exit, FailedWriteBackSavesTheImageBesideTheOriginal) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = true;
  write_marked_sector();
  const std::string err_path = dir.file("stderr.txt");
  EXPECT_EXIT(
      {
        if (chmod(dir.path().c_str(), 0777) != 0 || chmod(dir.file("t.img").c_str(), 0444) != 0) _exit(3);
        if (!std::freopen(err_path.c_str(), "wb", stderr)) _exit(4);
        if (geteuid() == 0 && setuid(65534) != 0) _exit(5);
        close_dsk_image();
        _exit(close_dsk_at_exit() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(err_path), "-- Vandrel : Cannot write disk image " + dir.path() + "/t.img: " +
                                     std::strerror(EACCES) + " --\n-- Vandrel : Disk image saved as " +
                                     dir.path() + "/t.rescued.img --\n");
  EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == image_with_marked_sector(kMarked));
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
}

// Where no copy fits anywhere (here: a file-size limit), every failure is
// named, no partial copy is left, and the loss is said.
TEST_F(Md120Exit, NowhereToSaveSaysTheChangesAreLost) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = true;
  write_marked_sector();
  TempDir here;
  ScopedChdir cd(here.path());

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  bool kept = exit_close(err);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(kept);
  const std::string reason = std::strerror(EFBIG);
  EXPECT_EQ(err, "-- Vandrel : Cannot write disk image " + dir.path() + "/t.img: " + reason + " --\n" +
                     "-- Vandrel : Cannot save disk image beside it: " + reason + " --\n" +
                     "-- Vandrel : Cannot save disk image in the current directory: " + reason + " --\n" +
                     "-- Vandrel : The sectors written since the image was loaded are lost --\n");
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"t.img"});
  ASSERT_TRUE(list_directory(here.path().c_str(), names));
  EXPECT_TRUE(names.empty());
}
#endif

// ---- Sectors written while write-back is off, kept after all -------------------

class Md120Unsaved : public Md120 {
 protected:
  void SetUp() override {
    Md120::SetUp();
    dir.write("t.img", fixture_image());
    SimDskWrtBk = false;
  }
  // Writes sector k (counted as the image holds them), each word marking it.
  void write_k(long k) {
    fill_buffer([k](int i) { return static_cast<int>((k * 131 + i) & 0xFFFF); });
    write_sector(static_cast<int>(k / 96), static_cast<int>(k / 48 % 2), static_cast<int>(k % 48));
  }
};

// Each sector written counts once, wherever its bit lies in the map.
TEST_F(Md120Unsaved, CountsEachSectorWrittenOnce) {
  const struct {
    std::vector<long> written;
    int count;
  } cases[] = {{{}, 0},           {{7}, 1},         {{6, 7}, 2},   {{0, 7, 8, 15}, 4},
               {{3, 3, 3}, 1},    {{5, 6, 7, 5}, 3}, {{DSK_SECTORS - 1}, 1},
               {{1, 2, 4, 8, 16, 32, 64, 128}, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    reset_io_state();
    read_sector(0, 0, 0);
    for (long k : c.written) write_k(k);
    EXPECT_EQ(dsk_unsaved_sectors(), c.count);
  }
  // An image loaded after one whose sectors were dropped starts with none.
  DiskOn(false);
  SimDskOn = true;
  write_k(300);
  EXPECT_EQ(dsk_unsaved_sectors(), 1);
  // With write-back on, a close keeps them: nothing is unsaved.
  SimDskWrtBk = true;
  EXPECT_EQ(dsk_unsaved_sectors(), 0);
  SimDskWrtBk = false;
  close_dsk_image();
  EXPECT_EQ(dsk_unsaved_sectors(), 0) << "no image loaded";
}

// Written to the image or saved beside it, the sectors are kept: nothing is
// unsaved until the next write, which counts alone, and the loaded image's sum
// is that of its file as it now is.
TEST_F(Md120Unsaved, KeptSectorsLeaveNothingUnsaved) {
  for (bool to_image : {true, false}) {
    SCOPED_TRACE(to_image ? "write to the image" : "save a copy");
    reset_io_state();
    dir.write("t.img", fixture_image());
    std::remove(dir.file("t.rescued.img").c_str());
    write_k(7);
    write_k(300);
    ASSERT_EQ(dsk_unsaved_sectors(), 2);
    const std::string in_memory(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES);
    std::string line;
    ASSERT_TRUE(dsk_keep_unsaved(to_image, line)) << line;
    const std::string image_path = dir.path() + "/t.img", copy_path = dir.path() + "/t.rescued.img";
    EXPECT_EQ(line, to_image ? "Disk image written to " + image_path + "." : "Disk image saved as " + copy_path + ".");
    EXPECT_TRUE(slurp(image_path) == (to_image ? in_memory : fixture_image()));
    EXPECT_EQ(dir.exists("t.rescued.img"), !to_image);
    if (!to_image) {
      EXPECT_TRUE(slurp(copy_path) == in_memory);
    }
    EXPECT_EQ(dsk_loaded_sum, dsk_file_sum(image_path.c_str()));
    EXPECT_TRUE(SimDskRead);
    EXPECT_EQ(dsk_unsaved_sectors(), 0);
    EXPECT_TRUE(dsk_keep_unsaved(to_image, line));
    EXPECT_EQ(line, "No sector was written since the image was loaded.");
    write_k(8);
    EXPECT_EQ(dsk_unsaved_sectors(), 1) << "the sectors kept are not counted again";
  }
}

#ifndef _WIN32
// A keep that cannot be done says why and keeps nothing away: the sectors stay
// unsaved and the image loaded, and once the obstacle has gone the keep works.
// The obstacles: another process holds the image (here: another lock of this
// one), or the image's directory has become a file.
TEST_F(Md120Unsaved, AFailedKeepLeavesTheSectorsUnsaved) {
  const std::string image = dir.path() + "/img/t.img", no_dir = std::strerror(ENOTDIR);
  const std::string in_use = "Disk image " + image + " not written: in use by process " + std::to_string(getpid()) + ".";
  const struct {
    bool to_image, held;
    std::string line;
  } cases[] = {
      {true, true, in_use},
      {true, false, "Cannot write disk image " + image + ": " + no_dir + "."},
      {false, false, "Cannot save disk image beside " + image + ": " + no_dir + "."},
  };
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.path().c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    reset_io_state();
    dir.write("img/t.img", fixture_image());
    HostLock other;
    long holder = 0;
    if (c.held) {
      ASSERT_EQ(lock_file(image.c_str(), true, other, holder), LockResult::taken);
    }
    testing::internal::CaptureStderr();
    write_k(7);
    write_k(300);
    testing::internal::GetCapturedStderr();
    if (!c.held) {
      ASSERT_EQ(std::rename(dir.file("img").c_str(), dir.file("moved").c_str()), 0);
      dir.write("img", "a file where the directory was");
    }
    std::string line;
    EXPECT_FALSE(dsk_keep_unsaved(c.to_image, line));
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(SimDskRead);
    EXPECT_EQ(dsk_unsaved_sectors(), 2);
    if (c.held) {
      unlock_file(other);
    } else {
      ASSERT_EQ(std::remove(dir.file("img").c_str()), 0);
      ASSERT_EQ(std::rename(dir.file("moved").c_str(), dir.file("img").c_str()), 0);
    }
    EXPECT_TRUE(slurp(image) == fixture_image()) << "the image file is as it was";
    EXPECT_TRUE(dsk_keep_unsaved(c.to_image, line)) << line;
    EXPECT_EQ(dsk_unsaved_sectors(), 0);
    std::remove(dir.file("img/t.rescued.img").c_str());
  }
}
#endif

TEST_F(Md120, ShortImageLoadsAsFarAsItGoes) {
  dir.write("t.img", fixture_image());
  read_sector(0, 0, 5); // the full image is in memory now
  reset_io_state();
  dir.write("short.img", fixture_image(1000));
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "short.img");
  read_sector(0, 0, 3);
  std::vector<int> w = read_words(128);
  for (int i = 0; i < 128; ++i) {
    int off = 3 * 256 + 2 * i;
    int want = off + 1 < 1000 ? fixture_word(3, i) : 0;
    ASSERT_EQ(w[i], want) << i;
  }
  read_sector(0, 0, 5); // beyond the file: zero, nothing of the earlier image
  EXPECT_EQ(read_words(128), std::vector<int>(128, 0));
}

TEST_F(Md120, AddressesBeyondTheCartridge) {
  const std::string original = fixture_image();
  dir.write("t.img", original);
  SimDskWrtBk = true;
  struct {
    int cyl, head, sec;
  } outside[] = {{391, 1, 48}, {391, 1, 63}, {392, 0, 0}, {511, 1, 63}};
  for (const auto &o : outside) {
    fill_buffer([](int) { return 0x5A5A; });
    write_sector(o.cyl, o.head, o.sec);
    read_sector(o.cyl, o.head, o.sec);
    EXPECT_EQ(read_words(128), std::vector<int>(128, 0));
  }
  close_dsk_image();
  EXPECT_TRUE(slurp(dir.file("t.img")) == original);
}

// The controller driven through the I/O bus, as the firmware does it.
TEST_F(Md120, ThroughTheBus) {
  dir.write("t.img", fixture_image());
  dev_write(io_address(1, 2), 0);
  dev_write(io_address(1, 3), 7);
  dev_write(io_address(1, 4), 0x80 | 9);
  dev_write(io_address(1, 1), DSK_CMD_RESET_POINTERS);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(dev_read(io_address(1, 0)), fixture_word(7 * 2 * 48 + 9, i)) << i;
  EXPECT_EQ(dev_read(io_address(1, 1)), 0xC4);
}

} // namespace
