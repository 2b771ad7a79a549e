// Splitting images whose directories were not written by image generation:
// impossible lengths and page references, names that would leave the target
// directory, file numbers that differ from the entry's index, protected files.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "img_test_util.h"

namespace {

const char *const header = "@f-ID--TP--PR----------------NAME---------SIZE-----Created----------Modified---";

// Puts a file into the directories being crafted.
void set_file(int n, const char *name, int id, unsigned len_hi, unsigned len_lo, std::vector<unsigned> refs,
              unsigned protection = 0) {
  std::time_t t = 1356994740;
  dir_entry(n, 0, 0, &t, &t, false, false);
  put_word(fdir[n].b, 4, len_hi);
  put_word(fdir[n].b, 5, len_lo);
  put_word(fdir[n].b, 8, protection);
  for (size_t i = 0; i < refs.size(); ++i) put_word(fdir[n].b, 32 + static_cast<int>(i), refs[i]);
  name_entry(n, name, "", false, false, false);
  put_word(ndir[n].b, 13, static_cast<unsigned>(id));
}

void fill_page(int p, unsigned seed) {
  std::string b = pattern_bytes(PAGE_BYTES, seed);
  std::memcpy(DiskImage + static_cast<size_t>(p) * PAGE_BYTES, b.data(), PAGE_BYTES);
}

std::string rows_text(const std::vector<std::string> &log) {
  std::string s;
  for (auto &l : log)
    if (l.rfind("@f", 0) == 0 && l.rfind("@f@b", 0) != 0 && l != header) s += l + "\n";
  return s;
}

class DamagedImage : public ImgTest {
 protected:
  std::string image, out;
  std::vector<unsigned> huge_refs;

  void SetUp() override {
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
    for (int i = 0; i < PAGE_REFS; ++i) {
      fill_page(200 + i, 100 + static_cast<unsigned>(i));
      huge_refs.push_back((200u + static_cast<unsigned>(i)) * 13);
    }
    fill_page(300, 7);
    fill_page(4703, 8);
    set_file(9, "huge", 9, 0xFFFF, 0xFF, huge_refs);
    set_file(10, "holes", 10, 4 * PAGE_BYTES / 256, 0, {300 * 13, 0xEEE0, 0xFFFF, 0xEEDF});
    set_file(11, "../evil", 11, 0, 5, {300 * 13});
    set_file(12, "a/b", 12, 0, 5, {300 * 13});
    set_file(13, "a\\b", 13, 0, 5, {300 * 13});
    set_file(14, ".", 14, 0, 5, {300 * 13});
    set_file(15, "..", 15, 0, 5, {300 * 13});
    set_file(16, " hidden", 16, 0, 5, {300 * 13});
    set_file(20, "renumbered", 300, 0, 10, {4703 * 13});
    set_file(21, "locked", 21, 0, 3, {300 * 13}, 0x8000);
    std::memcpy(DiskImage + static_cast<size_t>(FDIR_PAGE) * PAGE_BYTES, fdir, FDIR_BYTES);
    std::memcpy(DiskImage + static_cast<size_t>(NDIR_PAGE) * PAGE_BYTES, ndir, NDIR_BYTES);
    add_interleave();
    ASSERT_TRUE(write_image(image.c_str()));
    rec_clear();
  }
};

} // namespace

TEST_F(DamagedImage, SplitStaysInsideTheDiskAndTheTargetDirectory) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(split_image_file(image.c_str(), out.c_str(), false)) << "refused names are a failure";
  testing::internal::GetCapturedStdout();

  std::string huge = tmp.read("target/huge");
  ASSERT_EQ(huge.size(), 196608u);
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(huge.substr(i * 2048, 2048), page_bytes(200 + i)) << i;
  EXPECT_EQ(log_count("@f@b  Length 16777215 above 196608 bytes, cut to 196608."), 1);

  std::string holes = tmp.read("target/holes");
  EXPECT_EQ(holes, page_bytes(300) + std::string(4096, '\0') + page_bytes(4703));
  EXPECT_EQ(log_count("@f@b  2 page(s) without a valid page reference written as zeros."), 1);

  for (const char *bad : {"../evil", "a/b", "a\\b", ".", "..", ""})
    EXPECT_EQ(log_count("@f@bCannot create file : " + out + "/" + bad), 1) << bad;
  EXPECT_FALSE(tmp.exists("evil"));
  EXPECT_FALSE(tmp.exists("target/a"));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(out.c_str(), names));
  EXPECT_EQ(names.size(), 4u) << "huge, holes, renumbered, locked and nothing else";

  // The ID column shows the entry's file number; the data follow the entry's index.
  EXPECT_EQ(tmp.read("target/renumbered"), page_bytes(4703, 10));
  EXPECT_EQ(tmp.read("target/locked"), page_bytes(300, 3));
  std::string rows = rows_text(rec_log);
  EXPECT_NE(rows.find("@f300   .   .               renumbered     10  "), std::string::npos) << rows;
  EXPECT_NE(rows.find("@f 21   .   P                   locked      3  "), std::string::npos) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);
  EXPECT_EQ(read_file(tmp.file("split_img.log")), rows);
}

TEST_F(DamagedImage, ListingWritesNothing) {
  testing::internal::CaptureStdout();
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
  EXPECT_EQ(names, (std::vector<std::string>{"damaged.img", "target"}));
  ASSERT_TRUE(list_directory(out.c_str(), names));
  EXPECT_TRUE(names.empty());
}
