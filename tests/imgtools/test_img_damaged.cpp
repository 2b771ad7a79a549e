// Splitting images whose directories were not written by image generation:
// impossible lengths and page references, names that would leave the target
// directory, file numbers that differ from the entry's index, protected files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "img_test_util.h"

namespace {

// The title row of a listing. It starts with "@f" like the file rows, so rows_text has to drop it
// by comparing the whole line.
const char *const header = "@f-ID--TP--PR----------------NAME---------SIZE-----Created----------Modified---";

// Puts a file into the directories being crafted.
void set_file(int n, const char *name, int id, unsigned len_hi, unsigned len_lo, std::vector<unsigned> refs,
              unsigned protection = 0) {
  std::time_t t = 1356994740;
  // dir_entry and name_entry lay down an ordinary entry first; the put_word calls then overwrite
  // single words with values that may be impossible, so they have to come after.
  dir_entry(n, 0, 0, &t, &t, false, false);
  // The length is split over two words: len_hi counts units of 256 bytes and len_lo adds the rest.
  // 0xFFFF and 0xFF make 65535 * 256 + 255 = 16777215 bytes.
  put_word(fdir[n].b, 4, len_hi);
  put_word(fdir[n].b, 5, len_lo);
  put_word(fdir[n].b, 8, protection);
  // Page references start at word 32, one word each, and hold the page number times 13: page 300
  // is stored as 3900.
  for (size_t i = 0; i < refs.size(); ++i) put_word(fdir[n].b, 32 + static_cast<int>(i), refs[i]);
  name_entry(n, name, "", false, false, false);
  // The file number in the name entry is set apart from the index n, so that the two can disagree.
  put_word(ndir[n].b, 13, static_cast<unsigned>(id));
}

void fill_page(int p, unsigned seed) {
  // A seed of its own gives each page its own bytes, so a page copied from the wrong place shows
  // up in the comparison.
  std::string b = pattern_bytes(PAGE_BYTES, seed);
  std::memcpy(DiskImage + static_cast<size_t>(p) * PAGE_BYTES, b.data(), PAGE_BYTES);
}

// Joins the file rows of a log, each with its newline, leaving out the title row and the "@f@b"
// messages. The result can be compared with split_img.log as a whole, and its newlines count the
// rows.
std::string rows_text(const std::vector<std::string> &log) {
  std::string s;
  for (auto &l : log)
    if (l.rfind("@f", 0) == 0 && l.rfind("@f@b", 0) != 0 && l != header) s += l + "\n";
  return s;
}

// Builds an image by hand for each test: four entries that can be saved in spite of odd lengths,
// references, numbers or protection, and six whose names must be refused.
class DamagedImage : public ImgTest {
 protected:
  std::string image, out;
  std::vector<unsigned> huge_refs;

  void SetUp() override {
    // This override hides the base SetUp, which clears the recorded log, so it is called here.
    ImgTest::SetUp();
    image = tmp.file("damaged.img");
    tmp.mkdir("target");
    out = tmp.file("target");
    format_image();
    std::time_t t0 = 0;
    for (int n = 0; n < FILE_COUNT; ++n) {
      dir_entry(n, 0, 0, &t0, &t0, false, true);
      name_entry(n, "", "", false, false, true);
    }
    // The two directories' own descriptors, which make it a Medos image.
    dir_entry(0, FDIR_PAGE, FDIR_BYTES, &t0, &t0, true, true);
    dir_entry(2, NDIR_PAGE, NDIR_BYTES, &t0, &t0, true, true);
    for (int i = 0; i < PAGE_REFS; ++i) {
      fill_page(200 + i, 100 + static_cast<unsigned>(i));
      // Every reference slot gets a valid page, from 200 up, so "huge" can be cut only by the
      // number of slots and not by a bad reference.
      huge_refs.push_back((200u + static_cast<unsigned>(i)) * 13);
    }
    fill_page(300, 7);
    // The disk has 9633792 / 2048 = 4704 pages, so 4703 is the last one.
    fill_page(4703, 8);
    set_file(9, "huge", 9, 0xFFFF, 0xFF, huge_refs);
    // Four pages long, 32 * 256 = 8192 bytes. 0xEEE0 is 4704 * 13, the first reference past the
    // disk, and 0xFFFF lies further out; both are invalid. 0xEEDF is 4703 * 13 + 12, which rounds
    // down to the last page and is still valid.
    set_file(10, "holes", 10, 4 * PAGE_BYTES / 256, 0, {300 * 13, 0xEEE0, 0xFFFF, 0xEEDF});
    set_file(11, "../evil", 11, 0, 5, {300 * 13});
    set_file(12, "a/b", 12, 0, 5, {300 * 13});
    set_file(13, "a\\b", 13, 0, 5, {300 * 13});
    set_file(14, ".", 14, 0, 5, {300 * 13});
    set_file(15, "..", 15, 0, 5, {300 * 13});
    // With a leading space the name comes out empty, so the split reports it as the target
    // directory, a slash and nothing after it.
    set_file(16, " hidden", 16, 0, 5, {300 * 13});
    // Entry 20 carries file number 300, which is also far from its index, so a mix-up of the two
    // would show in the row or in the data.
    set_file(20, "renumbered", 300, 0, 10, {4703 * 13});
    set_file(21, "locked", 21, 0, 3, {300 * 13}, 0x8000);
    // set_file changed only fdir and ndir, so both are copied into the disk buffer once all
    // entries are set. The interleave follows last, because the pages above were placed by their
    // plain page numbers.
    std::memcpy(DiskImage + static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES, fdir, FDIR_BYTES);
    std::memcpy(DiskImage + static_cast<size_t>(NDIR_PAGE) * PAGE_BYTES, ndir, NDIR_BYTES);
    add_interleave();
    ASSERT_TRUE(write_image(image.c_str()));
    // Drops whatever was logged while building, so that the tests count only lines of the call
    // they make.
    rec_clear();
  }
};

} // namespace

TEST_F(DamagedImage, SplitStaysInsideTheDiskAndTheTargetDirectory) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(split_image_file(image.c_str(), out.c_str(), false)) << "refused names are a failure";
  testing::internal::GetCapturedStdout();

  std::string huge = tmp.read("target/huge");
  // This has to be an ASSERT: in a shorter string the substr calls below could start past the end
  // and throw. 196608 is 96 references of 2048 bytes.
  ASSERT_EQ(huge.size(), 196608u);
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(huge.substr(i * 2048, 2048), page_bytes(200 + i)) << i;
  EXPECT_EQ(log_count("@f@b  Length 16777215 above 196608 bytes, cut to 196608."), 1);

  std::string holes = tmp.read("target/holes");
  // The two bad references become 4096 zero bytes instead of being skipped, so the last page keeps
  // its offset of 6144 in the file.
  EXPECT_EQ(holes, page_bytes(300) + std::string(4096, '\0') + page_bytes(4703));
  EXPECT_EQ(log_count("@f@b  2 page(s) without a valid page reference written as zeros."), 1);

  for (const char *bad : {"../evil", "a/b", "a\\b", ".", "..", ""})
    EXPECT_EQ(log_count("@f@bCannot create file : " + out + "/" + bad), 1) << bad;
  // "../evil" would have landed in the scratch directory beside target, and "a/b" would have
  // needed a directory "a" inside it.
  EXPECT_FALSE(tmp.exists("evil"));
  EXPECT_FALSE(tmp.exists("target/a"));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(out.c_str(), names));
  EXPECT_EQ(names.size(), 4u) << "huge, holes, renumbered, locked and nothing else";

  // The ID column shows the entry's file number; the data follow the entry's index.
  EXPECT_EQ(tmp.read("target/renumbered"), page_bytes(4703, 10));
  EXPECT_EQ(tmp.read("target/locked"), page_bytes(300, 3));
  std::string rows = rows_text(rec_log);
  // The row shows the stored number 300, while the data check above shows that the file came from
  // entry 20's own reference.
  EXPECT_NE(rows.find("@f300   .   .               renumbered     10  "), std::string::npos) << rows;
  EXPECT_NE(rows.find("@f 21   .   P                   locked      3  "), std::string::npos) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);
  // The log file lands in the current directory, which the fixture has made the scratch directory.
  // It holds the file rows alone, without title or messages.
  EXPECT_EQ(read_file(tmp.file("split_img.log")), rows);
}

TEST_F(DamagedImage, ListingWritesNothing) {
  testing::internal::CaptureStdout();
  // Listing fails for the same unusable names as the split, although it creates no file.
  EXPECT_FALSE(list_image_file(image.c_str(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec_log.front(), header);
  EXPECT_EQ(rec_log.back(), " Ready...");
  EXPECT_EQ(log_count("@f@bUnusable file name : ../evil"), 1);
  EXPECT_EQ(std::count(rec_log.begin(), rec_log.end(), std::string(" Current image file has been splitted. ")), 0);
  std::string rows = rows_text(rec_log);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.path().c_str(), names));
  std::sort(names.begin(), names.end());
  // No split_img.log may appear either: the scratch directory holds just what SetUp put there.
  EXPECT_EQ(names, (std::vector<std::string>{"damaged.img", "target"}));
  ASSERT_TRUE(list_directory(out.c_str(), names));
  EXPECT_TRUE(names.empty());
}

namespace {

// No log line may carry a byte that a terminal would act on or that is not ASCII.
std::string raw_bytes_in_log() {
  // Returns the offending lines themselves, one copy for each bad byte, so that a failed
  // comparison with "" prints them.
  std::string bad;
  for (const std::string &l : rec_log)
    for (unsigned char c : l)
      if (c < 0x20 || c >= 0x7F) bad += l + "\n";
  return bad;
}

} // namespace

// Names holding control characters: refused by the split with its usual
// line, shown escaped everywhere; a name with other non-ASCII bytes is written.
TEST_F(ImgTest, ControlCharactersInNamesAreShownEscapedAndNeverWritten) {
  tmp.mkdir("out");
  std::string image = tmp.file("names.img");
  // Bytes below 0x20, 0x7F and 0x80 to 0x9F get a name refused; from 0xA0 on it is written, though
  // still shown escaped. The "csi" literal is split after \x9b because a hex escape would swallow
  // the digit 1 that follows.
  struct Case {
    const char *name, *shown;
    bool refused;
  } cases[] = {
      {"new\nline", "new\\nline", true},  {"esc\x1b[2J", "esc\\x1B[2J", true}, {"tab\tname", "tab\\tname", true},
      {"cr\rx", "cr\\rx", true},          {"del\x7f", "del\\x7F", true},       {"csi\x9b" "1m", "csi\\x9B1m", true},
      {"apc\x9f", "apc\\x9F", true},      {"pad\x80", "pad\\x80", true},       {"nbsp\xa0", "nbsp\\xA0", false},
      {"caf\xe9", "caf\\xE9", false},     {"plain", "plain", false},
  };
  begin_crafted_image();
  int n = 9;
  for (const Case &c : cases) {
    // Entry n stores its data at page 200 + n, so the files do not overlap, and the data repeat
    // the name, which ties each written file to its entry.
    crafted_file(n, c.name, std::string("data of ") + c.name, 200 + n);
    ++n;
  }
  ASSERT_TRUE(write_crafted_image(image));

  rec_clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(split_image_file(image.c_str(), tmp.file("out").c_str(), false)) << "refused names are a failure";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(raw_bytes_in_log(), "");
  std::vector<std::string> written;
  for (const Case &c : cases) {
    if (c.refused) {
      EXPECT_EQ(log_count("@f@bCannot create file : " + tmp.file("out") + "/" + c.shown), 1) << c.shown;
    } else {
      // The raw name is kept, not the shown one: escaping is for the logs, and the file on the
      // host carries the original bytes.
      written.push_back(c.name);
      EXPECT_EQ(tmp.read(std::string("out/") + c.name), std::string("data of ") + c.name) << c.shown;
      int rows = 0;
      for (const std::string &l : rec_log) rows += l.find(std::string(" ") + c.shown + " ") != std::string::npos;
      EXPECT_EQ(rows, 1) << "a listing row for " << c.shown;
    }
  }
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.file("out").c_str(), names));
  std::sort(names.begin(), names.end());
  std::sort(written.begin(), written.end());
  // Equal sorted lists mean that every accepted name was written and that no refused one left a
  // file, not even under its escaped name.
  EXPECT_EQ(names, written);
  // The log file is checked apart from the recorded lines; a newline is allowed here only as the
  // end of a line.
  for (unsigned char c : read_file(tmp.file("split_img.log")))
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "raw byte " << static_cast<int>(c) << " in split_img.log";

  rec_clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(list_image_file(image.c_str(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(raw_bytes_in_log(), "");
  for (const Case &c : cases) {
    if (c.refused) {
      EXPECT_EQ(log_count(std::string("@f@bUnusable file name : ") + c.shown), 1) << c.shown;
    }
  }
}

// Host names reach the log of make escaped as well.
TEST_F(ImgTest, MakeShowsHostNamesEscaped) {
  tmp.mkdir("src");
  tmp.write("src/two\nlines", "x");
  testing::internal::CaptureStdout();
  make_image(tmp.file("src").c_str(), tmp.file("x.img").c_str(), false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(raw_bytes_in_log(), "");
  // In the log the newline is a backslash and an "n", so the entry stays on one line; the size is
  // that of the single byte "x".
  EXPECT_EQ(log_count("@fadd [009]               two\\nlines size      1"), 1);
  EXPECT_EQ(read_file(tmp.file("make_img.log")), "@fadd [009]               two\\nlines size      1\n");
}

// Only a regular file is an image: a directory or a device is reported like a
// missing image, and nothing is read from it.
TEST_F(ImgTest, ImagePathThatIsNotARegularFileIsNotFound) {
  tmp.mkdir("dir.img");
  tmp.mkdir("out");
  // /dev/zero has no end, so a tool that read it to the end would never come back.
  for (std::string path : {tmp.file("dir.img"), std::string("/dev/null"), std::string("/dev/zero")}) {
    rec_clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(list_image_file(path.c_str(), false)) << path;
    EXPECT_FALSE(split_image_file(path.c_str(), tmp.file("out").c_str(), false)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing was read from " << path;
    // The listing gives the first two lines and the split the other three: its closing line comes
    // even when the image is not found.
    EXPECT_EQ(rec_log, (std::vector<std::string>{"@f@bImagefile " + path + " not found", " Ready...",
                                                 "@f@bImagefile " + path + " not found", " Ready...",
                                                 " Current image file has been splitted. "}));
    std::vector<std::string> names;
    ASSERT_TRUE(list_directory(tmp.file("out").c_str(), names));
    EXPECT_TRUE(names.empty()) << path;
  }
}

// A FIFO would block the open for ever; the child is stopped by an alarm if it does.
TEST_F(ImgTest, ImagePathThatIsAFifoDoesNotBlock) {
  std::string fifo = tmp.file("pipe.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tmp.mkdir("out");
  auto child = [&] {
    // If the open hangs, SIGALRM kills the child after ten seconds. A death by signal is not an
    // exit with code 0, so the test fails instead of hanging.
    alarm(10);
    if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(4);
    rec_clear();
    bool listed = list_image_file(fifo.c_str(), false);
    bool split = split_image_file(fifo.c_str(), tmp.file("out").c_str(), false);
    bool said = log_count("@f@bImagefile " + fifo + " not found") == 2;
    // The child has to end here, as EXPECT_EXIT fails when its statement returns. Code 3 means a
    // wrong result, 4 that stdout could not be redirected.
    std::_Exit(!listed && !split && said ? 0 : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// What is not a whole Medos image is said to be so; a listing follows only
// when there is a file directory to list.
TEST_F(ImgTest, ListOfWhatIsNotAMedosImageSaysSo) {
  begin_crafted_image();
  crafted_file(9, "kept", "kept data", 200);
  ASSERT_TRUE(write_crafted_image(tmp.file("good.img")));
  std::string good = tmp.read("good.img");
  tmp.write("long.img", good + "x");
  // The right size but no directory, so the size alone must not pass for a Medos image.
  tmp.write("zeros.img", std::string(DISK_BYTES, '\0'));
  tmp.write("short.img", pattern_bytes(1000, 3));
  tmp.mkdir("out");
  struct Case {
    const char *file;
    // The end of the expected size message, or null where the size is right.
    const char *size_line;
    bool has_dir;
  } cases[] = {
      {"good.img", nullptr, true},
      {"long.img", "9633793 bytes, not 9633792", true},
      {"zeros.img", nullptr, false},
      {"short.img", "1000 bytes, not 9633792", false},
  };
  for (const Case &c : cases) {
    std::string path = tmp.file(c.file);
    rec_clear();
    testing::internal::CaptureStdout();
    bool listed = list_image_file(path.c_str(), false);
    testing::internal::GetCapturedStdout();
    bool whole = c.size_line == nullptr && c.has_dir;
    EXPECT_EQ(listed, whole) << c.file;
    EXPECT_EQ(log_count("@f@b" + path + " is not a Medos image: " + (c.size_line ? c.size_line : "")),
              c.size_line ? 1 : 0)
        << c.file;
    // The two complaints are independent: long.img gets only the one about size, zeros.img only
    // this one, and short.img both.
    EXPECT_EQ(log_count("@f@b" + path + " is not a Medos image: no file directory at page 2256"), c.has_dir ? 0 : 1)
        << c.file;
    // A wrong size does not stop the listing: long.img returns false and still shows the title and
    // the row of "kept".
    EXPECT_EQ(log_index(header) >= 0, c.has_dir) << c.file;
    EXPECT_EQ(rows_text(rec_log).find(" kept ") != std::string::npos, c.has_dir) << c.file;
    EXPECT_EQ(rec_log.back(), " Ready...") << c.file;
  }

  // The split still saves what it can from an image of the wrong size, and says it failed.
  rec_clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(split_image_file(tmp.file("long.img").c_str(), tmp.file("out").c_str(), false));
  testing::internal::GetCapturedStdout();
  // The surplus byte of long.img lies behind the last page, so the file comes out whole.
  EXPECT_EQ(tmp.read("out/kept"), "kept data");
}
