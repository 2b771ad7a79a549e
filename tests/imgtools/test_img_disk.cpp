// Geometry, interleave, formatting pattern and image files of the image tools.
#include <cstring>

#include <cerrno>
#include <cstring>

#include "img_test_util.h"

// The cases fit one rule: within a 48-sector track, position r goes to r * 3 mod 47 below sector
// 1440 and to r * 12 mod 47 from there on, while position 47 stays put. Sector 16 gives 48 mod 47
// = 1. Sector 37630 is position 46 of the track at 37584, and 46 * 12 = 552 leaves 35, hence
// 37619.
TEST(SectXlate, MapsLogicalToControllerSectors) {
  struct { int j, linear; } cases[] = {
      {0, 0},         {1, 3},         {15, 45},       {16, 1},        {32, 2},
      {47, 47},       {48, 48},       {49, 51},       {1439, 1439},   {1440, 1440},
      {1441, 1452},   {1442, 1464},   {1443, 1476},   {1444, 1441},   {37631, 37631},
      {37630, 37619},
  };
  for (auto &c : cases) EXPECT_EQ(sect_xlate(c.j), c.linear) << "logical sector " << c.j;
}

// The factor changes between cylinders 14 and 15: the last cylinder of the
// boot and dump area is interleaved by 3, the first one after it by 12.
TEST(SectXlate, FactorChangesBetweenCylinders14And15) {
  // Each value is written as track start plus position. In the track at 1392 position 17 gives 51
  // - 47 = 4; in the track at 1440 position 5 gives 60 - 47 = 13.
  struct { int j, linear; } cases[] = {
      {1344 + 1, 1344 + 3},   {1392 + 1, 1392 + 3},   {1392 + 5, 1392 + 15},  {1392 + 16, 1392 + 1},
      {1392 + 17, 1392 + 4},  {1440 + 1, 1440 + 12},  {1440 + 5, 1440 + 13},  {1440 + 16, 1440 + 4},
      {1488 + 17, 1488 + 16},
  };
  for (auto &c : cases) EXPECT_EQ(sect_xlate(c.j), c.linear) << "logical sector " << c.j;
}

// Two logical sectors sharing one controller sector would overwrite each other when the image is
// interleaved, so each position of a track must be hit exactly once.
TEST(SectXlate, IsAPermutationOfEveryTrack) {
  for (int track = 0; track < DISK_SECTORS / TRACK_SECTORS; ++track) {
    bool seen[TRACK_SECTORS] = {};
    for (int r = 0; r < TRACK_SECTORS; ++r) {
      int k = sect_xlate(track * TRACK_SECTORS + r);
      ASSERT_EQ(k / TRACK_SECTORS, track) << "sector left its track";
      ASSERT_FALSE(seen[k % TRACK_SECTORS]) << "track " << track << " sector " << r;
      seen[k % TRACK_SECTORS] = true;
    }
  }
}

TEST(Interleave, RemoveUndoesAdd) {
  // The mixed pattern makes neighbouring sectors differ, so a sector put in the wrong place shows
  // up in the comparison.
  for (size_t i = 0; i < static_cast<size_t>(DISK_BYTES); ++i)
    DiskImage[i] = static_cast<unsigned char>((i * 7919u) >> 5 ^ i);
  std::vector<unsigned char> orig(DiskImage, DiskImage + DISK_BYTES);
  add_interleave();
  // Logical sector 1 sits at controller sector 3 of track 0.
  EXPECT_EQ(0, std::memcmp(DiskImageInterleaved + 3 * SECTOR_BYTES, orig.data() + SECTOR_BYTES, SECTOR_BYTES));
  // With the source cleared, the interleaved buffer is the one place the data can come back from.
  std::memset(DiskImage, 0, DISK_BYTES);
  remove_interleave();
  EXPECT_EQ(0, std::memcmp(DiskImage, orig.data(), DISK_BYTES));
}

TEST(FormatImage, WritesTheSectorPatternThenLogs) {
  rec_clear();
  // The 0xAA fill shows that formatting itself writes the bytes checked below, zeros included.
  std::memset(DiskImage, 0xAA, DISK_BYTES);
  format_image();
  ASSERT_EQ(rec_log, std::vector<std::string>{"@fFormatting virtual disk..."});
  const unsigned char *s0 = DiskImage;
  // The length 4 is given because the literal starts with zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s0), 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(s0[254], 0xFF);
  EXPECT_EQ(s0[255], 0xFF);
  // 37631 is 0x92FF, stored high byte first; the closing word is 0xFFFF - 0x92FF = 0x6D00.
  const unsigned char *last = DiskImage + static_cast<size_t>(37631) * SECTOR_BYTES;
  EXPECT_EQ(last[0], 0x92);
  EXPECT_EQ(last[1], 0xFF);
  EXPECT_EQ(last[254], 0x6D);
  EXPECT_EQ(last[255], 0x00);
  for (int s : {0, 0x1234, 37631}) {
    EXPECT_EQ(sector_word(s, 0), static_cast<unsigned>(s));
    for (int k = 1; k <= 126; ++k) ASSERT_EQ(sector_word(s, k), static_cast<unsigned>(k)) << s << ":" << k;
    EXPECT_EQ(sector_word(s, 127), 0xFFFFu - static_cast<unsigned>(s));
  }
  // After interleaving, each linear position names the logical sector stored there.
  add_interleave();
  EXPECT_EQ(get_word(DiskImageInterleaved + 1452 * SECTOR_BYTES, 0), 1441u);
}

class ImageFile : public ImgTest {};

TEST_F(ImageFile, MissingFileIsLoggedAndNothingRead) {
  // The marker bytes would change if a missing file still led to a clear or a partial read.
  std::memset(DiskImageInterleaved, 0x5A, 512);
  std::string path = tmp.file("nope.img");
  EXPECT_FALSE(read_image(path.c_str(), DiskImageInterleaved));
  EXPECT_EQ(rec_log, std::vector<std::string>{"@f@bImagefile " + path + " not found"});
  EXPECT_EQ(DiskImageInterleaved[0], 0x5A);
  EXPECT_EQ(DiskImageInterleaved[511], 0x5A);
}

TEST_F(ImageFile, ShortFileIsReadByteForByteAndTheRestZeroed) {
  // The line-end, 0x1A and zero bytes would reveal a read that translates text or stops at a
  // terminator. The total is 5 + 1000 + 3 = 1008 bytes.
  std::string bytes = std::string("\x0D\x0A\x1A\x00\xFF", 5) + pattern_bytes(1000, 3) + "\r\n\x1A";
  tmp.write("short.img", bytes);
  std::memset(DiskImageInterleaved, 0x77, DISK_BYTES);
  // A short file prints a message on standard output yet counts as success and leaves the log
  // empty, whereas a missing file fails and is logged.
  testing::internal::CaptureStdout();
  bool ok = read_image(tmp.file("short.img").c_str(), DiskImageInterleaved);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "-- Vandrel : Cannot read image file --\n\n");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(DiskImageInterleaved), bytes.size()), bytes);
  // Steps of 4099 sample the long tail cheaply; the last byte gets its own check because the steps
  // need not land on it.
  for (size_t i = bytes.size(); i < static_cast<size_t>(DISK_BYTES); i += 4099)
    ASSERT_EQ(DiskImageInterleaved[i], 0) << i;
  EXPECT_EQ(DiskImageInterleaved[DISK_BYTES - 1], 0);
  EXPECT_TRUE(rec_log.empty());
}

TEST_F(ImageFile, WriteThenReadGivesTheSameBytesAndNoTemporaryFile) {
  // 256 mod 251 is 5, so each sector starts 5 further on in the cycle than the one before, and
  // swapped neighbours cannot compare equal.
  for (size_t i = 0; i < static_cast<size_t>(DISK_BYTES); ++i) DiskImageInterleaved[i] = static_cast<unsigned char>(i % 251);
  std::string path = tmp.file("out.img");
  tmp.write("out.img", "old contents");
  ASSERT_TRUE(write_image(path.c_str()));
  EXPECT_EQ(rec_log, std::vector<std::string>{"@fWriting image file " + path});
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.path().c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"out.img"});

  std::vector<unsigned char> written(DiskImageInterleaved, DiskImageInterleaved + DISK_BYTES);
  std::memset(DiskImageInterleaved, 0, DISK_BYTES);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(read_image(path.c_str(), DiskImageInterleaved));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(0, std::memcmp(written.data(), DiskImageInterleaved, DISK_BYTES));
}

TEST_F(ImageFile, UnwritableTargetIsLoggedWithoutTheSuccessLine) {
  // The parent directory does not exist, so the write fails with ENOENT, and write_image must not
  // create that directory.
  std::string path = tmp.file("no-such-dir/out.img");
  EXPECT_FALSE(write_image(path.c_str()));
  EXPECT_EQ(rec_log, (std::vector<std::string>{"@f@bCannot write image file " + path,
                                               std::string("@f@b  ") + std::strerror(ENOENT)}));
  EXPECT_FALSE(tmp.exists("no-such-dir"));
}
