// Medos file system structures: descriptors, name entries, page map, dates,
// the suffix table and the line-end conversion.
#include <cstring>
#include <ctime>

#include "img_test_util.h"

namespace {

// The tm structure counts years from 1900 and months from 0, so December 2012 goes in as 112 and
// 11. Fields that are not passed in stay zero.
std::tm make_tm(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// The two bytes of a word in disk byte order, as they would be stored.
std::string stored(unsigned short w) { return std::string(reinterpret_cast<const char *>(&w), 2); }

// Takes all NAME_LEN bytes and expects no terminator, so the padding blanks are part of what a
// test compares.
std::string name_field(int n) { return std::string(reinterpret_cast<const char *>(ndir[n].b), NAME_LEN); }

} // namespace

// The date word is year * 512 + month * 32 + day, the time word hour * 60 + minute. For the first
// case that is 6144 + 384 + 31 = 0x199F and 1439 = 0x059F. The year 2000 is stored as 100 and
// printed as 00, while 2001 is stored as 1 and 1999 as 99.
TEST(DateWords, EncodeAndPrint) {
  struct {
    int y, mo, d, h, mi;
    unsigned date, time;
    const char *text;
  } cases[] = {
      {2012, 12, 31, 23, 59, 0x199F, 0x059F, "31.12.12 23:59"},
      {2012, 3, 5, 14, 7, 12 * 512 + 3 * 32 + 5, 14 * 60 + 7, " 5.03.12 14:07"},
      {2000, 1, 1, 0, 0, 100 * 512 + 32 + 1, 0, " 1.01.00 00:00"},
      {2001, 6, 15, 9, 5, 1 * 512 + 6 * 32 + 15, 545, "15.06.01 09:05"},
      {1999, 11, 30, 12, 0, 99 * 512 + 11 * 32 + 30, 720, "30.11.99 12:00"},
  };
  for (auto &c : cases) {
    std::tm t = make_tm(c.y, c.mo, c.d, c.h, c.mi);
    unsigned short date = days(t), time = minutes(t);
    // The expected bytes are put together high byte first by hand, so the comparison with the
    // word's bytes in memory holds whatever the host's own byte order is.
    std::string want_date{static_cast<char>(c.date >> 8), static_cast<char>(c.date & 0xFF)};
    std::string want_time{static_cast<char>(c.time >> 8), static_cast<char>(c.time & 0xFF)};
    EXPECT_EQ(stored(date), want_date) << c.text;
    EXPECT_EQ(stored(time), want_time) << c.text;
    char buf[PRDAT_LEN];
    prdat(buf, date, time);
    EXPECT_STREQ(buf, c.text);
  }
}

// With all bits set the fields leave the calendar, month 15 for instance. No particular text is
// expected, only that it ends within PRDAT_LEN bytes.
TEST(DateWords, DamagedWordsStayInsideTheBuffer) {
  char buf[PRDAT_LEN];
  prdat(buf, 0xFFFF, 0xFFFF);
  EXPECT_LT(std::strlen(buf), static_cast<size_t>(PRDAT_LEN));
}

class FileSystem : public ImgTest {};

TEST_F(FileSystem, DescriptorOfAnOrdinaryFile) {
  clear_page_map();
  std::time_t created = 1330956420, modified = 1356994740;
  // The file is neither fixed nor empty, so the call only fills the descriptor: no page is taken,
  // and the page map is still all dots at the end.
  dir_entry(42, 0, 1000, &created, &modified, false, false);
  const FileDesc &d = fdir[42];
  // Word 1 is the file number, and words 4 and 5 hold the size as quotient and remainder of 256: 3
  // * 256 + 232 = 1000.
  unsigned want[] = {0, 42, 1, 1, 3, 232, 0, 1, 0};
  for (int w = 0; w < 9; ++w) EXPECT_EQ(get_word(d.b, w), want[w]) << "word " << w;
  EXPECT_EQ(filesize(d), 1000);
  // Both results are copied at once because localtime may return the same static buffer each time;
  // kept as pointers, the two times could become one.
  const std::tm tc = *std::localtime(&created), tm = *std::localtime(&modified);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.b + 18), 8),
            stored(days(tc)) + stored(minutes(tc)) + stored(days(tm)) + stored(minutes(tm)));
  for (int w = 13; w <= 16; ++w) EXPECT_EQ(get_word(d.b, w), 0u);
  for (int w = 17; w <= 31; ++w) EXPECT_EQ(get_word(d.b, w), 0xFFFFu);
  // 0xEEE0 marks a page table entry with no page. The table starts at word 32 and runs to the end
  // of the 256-byte descriptor.
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(get_word(d.b, 32 + i), 0xEEE0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(PageMap), DISK_PAGES), std::string(DISK_PAGES, '.'));
}

TEST_F(FileSystem, FixedDescriptorFillsItsPagesAndThePageMap) {
  clear_page_map();
  std::time_t t = 0;
  // A fixed file gets consecutive pages from the given first page, here 196608 / 2048 = 96 of
  // them, and word 2 becomes 0xFFFF instead of 1.
  dir_entry(0, 2256, 196608, &t, &t, true, false);
  const FileDesc &d = fdir[0];
  EXPECT_EQ(get_word(d.b, 2), 0xFFFFu);
  EXPECT_EQ(get_word(d.b, 4), 768u);
  EXPECT_EQ(get_word(d.b, 5), 0u);
  EXPECT_EQ(get_word(d.b, 32), 29328u);
  // A page reference is the page number times 13, so page 2256 is stored as 29328.
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(get_word(d.b, 32 + i), (2256u + i) * 13) << i;
  // The pages on either side, 2255 and 2352, must stay free; an area one page too long or too
  // early would show here.
  EXPECT_EQ(PageMap[2255], '.');
  EXPECT_EQ(std::string(reinterpret_cast<char *>(PageMap) + 2256, 96), std::string(96, 'x'));
  EXPECT_EQ(PageMap[2352], '.');
}

TEST_F(FileSystem, EmptyDescriptorKeepsItsNumber) {
  // The descriptor is filled with junk first, so that a word which dir_entry leaves unset is
  // noticed. An empty descriptor differs from a used one in word 7 and in words 17 to 31, which
  // are zero.
  std::memset(fdir[7].b, 0x55, 256);
  std::time_t t0 = 0;
  dir_entry(7, 0, 0, &t0, &t0, false, true);
  const FileDesc &d = fdir[7];
  EXPECT_EQ(get_word(d.b, 1), 7u);
  EXPECT_EQ(get_word(d.b, 2), 1u);
  EXPECT_EQ(get_word(d.b, 3), 0u);
  EXPECT_EQ(get_word(d.b, 7), 0u);
  EXPECT_EQ(filesize(d), 0);
  for (int w = 17; w <= 31; ++w) EXPECT_EQ(get_word(d.b, w), 0u);
  EXPECT_EQ(get_word(d.b, 127), 0xEEE0u);
}

// A name is cut at 24 characters or padded with blanks to that width. Word 13 repeats the file
// number and word 14 is 1, or 0xFFFF for a fixed file. An empty entry has blanks and four zero
// words, and that is what makes file_exists false.
TEST_F(FileSystem, NameEntries) {
  name_entry(10, "ABCDEFGHIJKLMNOPQRSTUVWX", "", false, false, false); // exactly 24
  EXPECT_EQ(name_field(10), "ABCDEFGHIJKLMNOPQRSTUVWX");
  name_entry(11, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", false, false, false);
  EXPECT_EQ(name_field(11), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(get_word(ndir[11].b, 12), 1u);
  EXPECT_EQ(get_word(ndir[11].b, 13), 11u);
  EXPECT_EQ(get_word(ndir[11].b, 14), 1u);
  EXPECT_EQ(get_word(ndir[11].b, 15), 0u);
  EXPECT_TRUE(file_exists(11));

  name_entry(5, "PC.BootFile", "", false, true, false);
  EXPECT_EQ(name_field(5), "PC.BootFile             ");
  EXPECT_EQ(get_word(ndir[5].b, 14), 0xFFFFu);

  name_entry(12, "", "", false, false, true);
  EXPECT_EQ(name_field(12), std::string(24, ' '));
  for (int w = 12; w < 16; ++w) EXPECT_EQ(get_word(ndir[12].b, w), 0u);
  EXPECT_FALSE(file_exists(12));
}

TEST_F(FileSystem, CheckedNameOfAMissingFileKeepsTheOldEntry) {
  name_entry(6, "", "", false, false, true);
  // With the check switched on, the host directory is searched for the name first. A miss is
  // logged and the entry stays as it was, here the empty one from the call before.
  name_entry(6, "PC.BootFile.Back", tmp.path().c_str(), true, true, false);
  EXPECT_EQ(rec_log, std::vector<std::string>{"@f@bRequired file missing : PC.BootFile.Back"});
  EXPECT_FALSE(file_exists(6));
  tmp.write("PC.BootFile.Back", "x");
  rec_clear();
  name_entry(6, "PC.BootFile.Back", tmp.path().c_str(), true, true, false);
  EXPECT_TRUE(rec_log.empty());
  EXPECT_TRUE(file_exists(6));
}

// The search moves nfp_cursor upwards only and does not mark the page it finds. The caller has to
// mark it, or the next call returns the same page.
TEST_F(FileSystem, FreePageSearchAndExhaustion) {
  clear_page_map();
  nfp_cursor = 0;
  PageMap[0] = PageMap[1] = 'x';
  EXPECT_EQ(find_nfp(), 2);
  EXPECT_EQ(find_nfp(), 2) << "the cursor stays on a free page";
  PageMap[2] = 'x';
  PageMap[1] = '.'; // below the cursor: never looked at again
  EXPECT_EQ(find_nfp(), 3);
  // Fills pages 3 to DISK_PAGES - 2, which leaves the very last page as the only free one ahead of
  // the cursor.
  std::memset(PageMap + 3, 'x', DISK_PAGES - 4);
  EXPECT_EQ(find_nfp(), DISK_PAGES - 1);
  PageMap[DISK_PAGES - 1] = 'x';
  EXPECT_TRUE(rec_log.empty());
  // DISK_PAGES is the answer for a full disk, one past the last valid page, so it must not be used
  // as an index. Each failing call logs its own line.
  EXPECT_EQ(find_nfp(), DISK_PAGES);
  EXPECT_EQ(nfp_cursor, DISK_PAGES);
  EXPECT_EQ(find_nfp(), DISK_PAGES);
  EXPECT_EQ(rec_log, std::vector<std::string>(2, "@f@b---Page table exhausted, no more room.---"));
}

// Blanks, tabs and newlines all separate suffixes. A newline after the last one brings the message
// on stdout, yet the three suffixes already read are kept.
TEST_F(FileSystem, AsciiDefWithTrailingNewline) {
  tmp.write("ascii.def", "MOD\n def \tTXT\n");
  testing::internal::CaptureStdout();
  ReadAsciiDef();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-- Vandrel : Cannot read ascii def file --\n\n");
  ASSERT_EQ(ext, 3);
  EXPECT_STREQ(extension[0], "MOD");
  EXPECT_STREQ(extension[1], "def");
  EXPECT_STREQ(extension[2], "TXT");
}

TEST_F(FileSystem, AsciiDefWithoutTrailingNewlineAndTheLimits) {
  std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ .LONG";
  for (int i = 0; i < 60; ++i) text += " S" + std::to_string(i);
  tmp.write("ascii.def", text);
  testing::internal::CaptureStdout();
  ReadAsciiDef();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Cannot read ascii def file"), std::string::npos);
  // The table holds 50 suffixes: .LONG and then S0 to S48. The remaining eleven are dropped.
  ASSERT_EQ(ext, 50);
  // The over-long first token is left out whole; nothing of it spills.
  EXPECT_STREQ(extension[0], ".LONG");
  EXPECT_STREQ(extension[1], "S0");
  EXPECT_STREQ(extension[49], "S48");

  // A second read replaces the table instead of adding to it, so the count falls from 50 to 1.
  tmp.write("ascii.def", "MOD");
  testing::internal::CaptureStdout();
  ReadAsciiDef();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ext, 1);
}

TEST_F(FileSystem, MissingAsciiDefIsError61AndAnEmptyTable) {
  // A count left from an earlier read must be reset, or lookups would go on matching old suffixes.
  ext = 3;
  ReadAsciiDef();
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"", "=== Simulation error === ", "Err Code =  61", "Err Msg  : ",
                                                   "ascii.def definitions file not found"}));
  EXPECT_FALSE(FileNameLookup("Prog.MOD"));
}

TEST_F(FileSystem, TextFileNamesAreSuffixMatches) {
  tmp.write("ascii.def", "def\nMOD\nVERYLONGSUFFIX\n");
  testing::internal::CaptureStdout();
  ReadAsciiDef();
  testing::internal::GetCapturedStdout();
  // Case is ignored and no dot is needed, so PROGMOD matches MOD. The name must contain the whole
  // suffix: OD is shorter than MOD, and SUFFIX is only the tail of a longer table entry.
  struct { const char *name; bool text; } cases[] = {
      {"Storage.DEF", true}, {"Storage.DEFX", false}, {"Prog.MOD", true}, {"prog.mod", true},
      {"PROGMOD", true},     {"MOD", true},           {"OD", false},      {"SUFFIX", false},
      {"", false},
  };
  for (auto &c : cases) EXPECT_EQ(FileNameLookup(c.name), c.text) << c.name;
}

TEST(LineEnds, ConversionTable) {
  // Towards the image a line feed becomes 0x1E and a carriage return a blank; towards the host
  // only 0x1E changes back. A carriage return is therefore lost in a round trip. Without convert
  // every byte listed passes unchanged.
  struct { unsigned char c; bool convert, to_host; unsigned char out; } cases[] = {
      {0x0A, true, false, 0x1E}, {0x0D, true, false, 0x20}, {0x1E, true, false, 0x1E},
      {0x1E, true, true, 0x0A},  {0x0A, true, true, 0x0A},  {0x0D, true, true, 0x0D},
      {0x0A, false, false, 0x0A}, {0x0D, false, false, 0x0D}, {0x1E, false, true, 0x1E},
      {'A', true, false, 'A'},   {0xFF, true, true, 0xFF},
  };
  for (auto &c : cases) EXPECT_EQ(byt(c.c, c.convert, c.to_host), c.out) << int(c.c) << c.convert << c.to_host;
}

// The name is cut in place at the first blank, even one inside the name. A name of the full 24
// characters has no blank to stop at, so the buffer needs one more byte for the terminator.
TEST(Killspace, NameEndsAtItsFirstSpace) {
  char name[NAME_LEN + 1] = "My File.TXT             ";
  killspace(name);
  EXPECT_STREQ(name, "My");
  char full[NAME_LEN + 1] = "ABCDEFGHIJKLMNOPQRSTUVWX";
  killspace(full);
  EXPECT_STREQ(full, "ABCDEFGHIJKLMNOPQRSTUVWX");
}
