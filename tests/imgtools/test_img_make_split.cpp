// Building an image from host files and splitting it back: the descriptors,
// name entries, page tables and log lines, and the round trip of every file.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "img_test_util.h"
#include "shell/settings.h"

namespace {

// The formatting pattern of logical sector s.
std::string formatted_sector(int s) {
  // Word 0 holds the sector number, word 127 its complement to 0xFFFF, and each word between holds
  // its own index, high byte first. Sector 1 starts with 00 01 and ends with FF FE. Bytes that no
  // file has overwritten can be recognised by this.
  std::string b(SECTOR_BYTES, '\0');
  for (int k = 0; k < 128; ++k) {
    unsigned v = k == 0 ? static_cast<unsigned>(s) : k == 127 ? 0xFFFFu - static_cast<unsigned>(s) : static_cast<unsigned>(k);
    b[2 * k] = static_cast<char>(v >> 8);
    b[2 * k + 1] = static_cast<char>(v & 0xFF);
  }
  return b;
}

// A page is eight consecutive sectors, so page 156 begins with the pattern of sector 1248.
std::string formatted_page(int p) {
  std::string b;
  for (int s = 0; s < 8; ++s) b += formatted_sector(p * 8 + s);
  return b;
}

// Cuts but does not pad, which suits host file names; a comparison with a name entry has to add
// the blanks itself.
std::string name24(const std::string &name) { return name.substr(0, 24); }

// The width of 24 is a minimum, so a longer name is printed in full here, although its entry in
// the image is cut.
std::string add_line(int fno, const std::string &name, long size) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "@fadd [%3.3d] %24s size %6ld", fno, name.c_str(), size);
  return buf;
}

std::string fix_line(const std::string &name, long size) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "@fadd [fix] %24s size %6ld", name.c_str(), size);
  return buf;
}

// Builds the expected listing row with the same days, minutes and prdat that the tools use. The
// columns matter to the tests: the number stands at offsets 2 to 4 and the type at offset 8.
std::string row(int id, char tp, char pr, const std::string &name, int size, std::time_t c, std::time_t m) {
  std::tm tc{}, tm{};
  // localtime_r writes to the caller's own structure, so the created and modified times cannot
  // overwrite each other.
  localtime_r(&c, &tc);
  localtime_r(&m, &tm);
  char cs[PRDAT_LEN], ms[PRDAT_LEN], buf[256];
  prdat(cs, days(tc), minutes(tc));
  prdat(ms, days(tm), minutes(tm));
  std::snprintf(buf, sizeof buf, "@f%3d   %c   %c %24s %6d  %s   %s", id, tp, pr, name.c_str(), size, cs, ms);
  return buf;
}

const char *const header = "@f-ID--TP--PR----------------NAME---------SIZE-----Created----------Modified---";

// The comparison is case sensitive: pc.bootfile is an ordinary file and gets an ordinary number.
bool is_pc_name(const std::string &n) {
  return n == "PC.BootFile" || n == "PC.BootFile.Back" || n == "PC.DumpFile" || n == "PC.Dump1File";
}

// Rows of the listing in the log, without the header and the closing lines.
std::vector<std::string> logged_rows() {
  std::vector<std::string> rows;
  int h = log_index(header);
  // Without a header the loop starts at the end of the log and the result is empty. Lines starting
  // with @f@b are messages, not rows, and the closing lines of a split have no @f at all.
  for (size_t i = h < 0 ? rec_log.size() : static_cast<size_t>(h) + 1; i < rec_log.size(); ++i)
    if (rec_log[i].rfind("@f", 0) == 0 && rec_log[i].rfind("@f@b", 0) != 0) rows.push_back(rec_log[i]);
  return rows;
}

} // namespace

// Fixture for the round trip. SetUp fills a source directory and remembers each file's bytes in
// files under its full host name; make and split then run the tools. The tests compare the result
// with files, with the log and with the global directory tables and disk image that a run leaves
// behind.
class MakeSplit : public ImgTest {
 protected:
  std::string src, out;
  std::map<std::string, std::string> files; // host name -> contents

  void put(const std::string &name, const std::string &bytes) {
    tmp.write("src/" + name, bytes);
    files[name] = bytes;
  }

  // The sizes are chosen for their edges: no page at all, one byte over a page (2049), and five
  // full pages plus ten bytes. The four boot and dump files include one too short and one too long
  // for its area. Two names lie at and above the 24-character limit.
  void SetUp() override {
    ImgTest::SetUp();
    src = tmp.file("src");
    out = tmp.file("out");
    tmp.mkdir("src");
    tmp.mkdir("out");
    tmp.write("ascii.def", "MOD\n");
    put("PC.BootFile", pattern_bytes(49152, 1));
    put("PC.BootFile.Back", pattern_bytes(1000, 2));  // short: the rest keeps the pattern
    put("PC.DumpFile", pattern_bytes(131072 + 500, 3)); // long: cut to its area
    put("PC.Dump1File", pattern_bytes(131072, 4));
    put("empty.dat", "");
    put("two049.bin", pattern_bytes(2049, 5));
    put("Prog.MOD", "MODULE Prog;\r\nBEGIN\r\nEND Prog.\r\n");
    put("A_Name_Longer_Than_24_Chars.txt", pattern_bytes(300, 6));
    put("Name_Of_24_Characters.tx", pattern_bytes(200, 9)); // fills its entry
    put("pc.bootfile", pattern_bytes(3000, 7));
    put("big.bin", pattern_bytes(5 * 2048 + 10, 8));
  }

  // The ordinary files in the order the listing returns them, with their numbers.
  std::vector<std::pair<int, std::string>> ordinary() {
    // The order comes from list_directory and is not sorted here. The numbers agree with those
    // make gives out only while the source directory stays unchanged between the two listings.
    std::vector<std::string> names;
    EXPECT_TRUE(list_directory(src.c_str(), names));
    std::vector<std::pair<int, std::string>> v;
    int fno = FIRST_ORDINARY_FILE;
    for (auto &n : names)
      if (!is_pc_name(n)) v.emplace_back(fno++, n);
    return v;
  }

  // Clears the recorded log first, so a test sees the lines of this run alone. Console output is
  // captured and dropped.
  bool make(bool fixlf) {
    rec_clear();
    testing::internal::CaptureStdout();
    bool ok = make_image(src.c_str(), tmp.file("disk.img").c_str(), fixlf);
    testing::internal::GetCapturedStdout();
    return ok;
  }

  // Works on the disk.img that make wrote, so make has to run first.
  bool split(bool fixlf) {
    rec_clear();
    testing::internal::CaptureStdout();
    bool ok = split_image_file(tmp.file("disk.img").c_str(), out.c_str(), fixlf);
    testing::internal::GetCapturedStdout();
    return ok;
  }
};

TEST_F(MakeSplit, BuildsTheFileSystem) {
  std::time_t stamp = 1330956420; // early March 2012
  // utime sets the access and modification times. The change time cannot be chosen and becomes the
  // present, so the two dates in this file's row differ and a swap of them would be noticed.
  struct utimbuf ut = {stamp, stamp};
  ASSERT_EQ(utime((src + "/two049.bin").c_str(), &ut), 0);

  ASSERT_TRUE(make(true));
  auto files_in_order = ordinary();

  // Log: formatting first, the fixed areas, the add lines, the closing lines.
  EXPECT_EQ(rec_log.front(), "@fFormatting virtual disk...");
  EXPECT_EQ(rec_log[rec_log.size() - 2], "@fWriting filedirectories into image...");
  EXPECT_EQ(rec_log.back(), "@fWriting image file " + tmp.file("disk.img"));
  // Only the short PC.BootFile.Back draws this line. The over-long PC.DumpFile is cut to its area
  // without one.
  EXPECT_EQ(log_count("@f@b  incorrect size read."), 1);
  // The logged size is that of the area, 49152, not the 1000 bytes found on the host.
  int back = log_index(fix_line("PC.BootFile.Back", 49152));
  ASSERT_GT(back, 0);
  EXPECT_EQ(rec_log[back - 1], "@f@b  incorrect size read.");
  for (auto n : {"PC.BootFile", "PC.DumpFile", "PC.Dump1File"}) EXPECT_EQ(log_count(fix_line(n, n[3] == 'B' ? 49152 : 131072)), 1) << n;
  EXPECT_EQ(log_count("@f@bRequired file missing : PC.BootFile"), 0);
  EXPECT_EQ(make_not_added, 0);

  std::string make_log;
  // Collects the pages of the ordinary files in file number order, to be compared as one sequence
  // after the loop.
  std::vector<int> page_seq;
  for (auto &[fno, name] : files_in_order) {
    const std::string &data = files[name];
    std::string line = add_line(fno, name, static_cast<long>(data.size()));
    EXPECT_EQ(log_count(line), 1) << line;
    // The one name that does not fit an entry is named with what it becomes
    // (one of exactly 24 characters fits).
    int at = log_index(line);
    // The bounds are tested first, so a missing add line or one at the very end counts as no
    // warning instead of reading outside the log.
    bool warned = at >= 0 && static_cast<size_t>(at) + 1 < rec_log.size() &&
                  rec_log[at + 1].rfind("@f@b  name ", 0) == 0;
    EXPECT_EQ(warned, name.size() > 24) << name;
    if (name.size() > 24) {
      EXPECT_EQ(rec_log[at + 1], "@f@b  name longer than 24 characters: the file will be called " + name24(name));
    }
    make_log += line + "\n";
    const FileDesc &d = fdir[fno];
    EXPECT_EQ(filesize(d), static_cast<int>(data.size())) << name;
    EXPECT_EQ(get_word(d.b, 1), static_cast<unsigned>(fno));
    EXPECT_EQ(get_word(d.b, 2), 1u) << "ordinary files carry no fixed mark";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ndir[fno].b), 24),
              (name24(name) + std::string(24, ' ')).substr(0, 24));
    EXPECT_EQ(get_word(ndir[fno].b, 13), static_cast<unsigned>(fno));
    EXPECT_EQ(get_word(ndir[fno].b, 14), 1u);
    // Rounds up to whole pages: 2049 bytes give 4096 / 2048 = 2, and an empty file gives 2047 /
    // 2048 = 0.
    int pages = static_cast<int>((data.size() + 2047) / 2048);
    for (int i = 0; i < PAGE_REFS; ++i) {
      unsigned ref = get_word(d.b, 32 + i);
      if (i < pages) {
        // This stops the test at once, since a reference that is not a multiple of 13 would yield
        // a wrong page number for the reads below.
        ASSERT_EQ(ref % 13, 0u);
        page_seq.push_back(static_cast<int>(ref / 13));
      } else {
        EXPECT_EQ(ref, 0xEEE0u) << name << " entry " << i;
      }
    }
    // Contents, page by page; a text file has its line ends converted.
    for (int i = 0; i < pages; ++i) {
      int p = static_cast<int>(get_word(d.b, 32 + i) / 13);
      std::string chunk = data.substr(static_cast<size_t>(i) * 2048, 2048);
      if (name == "Prog.MOD")
        for (char &c : chunk) c = c == '\n' ? '\x1E' : c == '\r' ? ' ' : c;
      EXPECT_EQ(page_bytes(p, chunk.size()), chunk) << name << " page " << i;
      // A file's last page is written only as far as its data goes. The second page of two049.bin
      // has one data byte, and the other 2047 keep the formatting pattern.
      EXPECT_EQ(page_bytes(p).substr(chunk.size()), formatted_page(p).substr(chunk.size())) << name;
    }
  }
  // The log file holds only the add lines of ordinary files, with their @f mark; the fixed files
  // and the warnings about long names are not in it.
  EXPECT_EQ(read_file(tmp.file("make_img.log")), make_log);

  // Pages are handed out upwards from 152, skipping the PC.BootFile.Back area.
  std::vector<int> want_seq;
  // The dump areas end at 88 + 64 = 152, and PC.BootFile.Back takes 24 pages from 156. The 13
  // pages needed here are therefore 152 to 155 and then 180 to 188.
  for (int p = 152; want_seq.size() < page_seq.size(); ++p)
    if (p < 156 || p >= 180) want_seq.push_back(p);
  EXPECT_EQ(page_seq, want_seq);
  // Only four pages lie before the gap, so a fifth is needed to show that the search jumps over
  // it.
  ASSERT_GE(page_seq.size(), 5u);

  // Fixed descriptors, name entries and areas.
  unsigned first_page[] = {2256, 4596, 2352, 4692, 0, 0, 156, 24, 88};
  int lengths[] = {196608, 196608, 24576, 24576, 0, 49152, 49152, 131072, 131072};
  for (int n = 0; n < 9; ++n) {
    EXPECT_EQ(filesize(fdir[n]), lengths[n]) << n;
    EXPECT_EQ(get_word(fdir[n].b, 2), n == 4 ? 1u : 0xFFFFu) << n;
    EXPECT_EQ(get_word(fdir[n].b, 32), n == 4 ? 0xEEE0u : first_page[n] * 13) << n;
    EXPECT_EQ(get_word(ndir[n].b, 14), n == 4 ? 1u : 0xFFFFu) << n;
    EXPECT_TRUE(file_exists(n)) << n;
  }
  EXPECT_EQ(page_bytes(0, 49152), files["PC.BootFile"]);
  EXPECT_EQ(page_bytes(156, 1000), files["PC.BootFile.Back"]);
  EXPECT_EQ(page_bytes(156).substr(1000), formatted_page(156).substr(1000));
  EXPECT_EQ(page_bytes(24, 131072), files["PC.DumpFile"].substr(0, 131072));
  EXPECT_EQ(page_bytes(88, 131072), files["PC.Dump1File"]);
  // Both copies in the image must equal the tables in memory, which shows that the directories
  // were written after the last file had been entered.
  EXPECT_EQ(page_bytes(2256, FDIR_BYTES), std::string(reinterpret_cast<char *>(fdir), FDIR_BYTES));
  EXPECT_EQ(page_bytes(4596, FDIR_BYTES), page_bytes(2256, FDIR_BYTES));
  EXPECT_EQ(page_bytes(2352, NDIR_BYTES), std::string(reinterpret_cast<char *>(ndir), NDIR_BYTES));
  EXPECT_EQ(page_bytes(4692, NDIR_BYTES), page_bytes(2352, NDIR_BYTES));

  // Split with FixLF: every file back, text with CR turned into a blank.
  ASSERT_TRUE(split(true));
  EXPECT_EQ(rec_log.front(), header);
  EXPECT_EQ(rec_log[rec_log.size() - 2], " Ready...");
  EXPECT_EQ(rec_log.back(), " Current image file has been splitted. ");
  for (auto &[fno, name] : files_in_order) {
    // The line feed survives, because it becomes 0x1E on the way in and is turned back on the way
    // out. The blank made from a carriage return stays: "Prog;" followed by CR LF returns as
    // "Prog; " and LF.
    std::string want = files[name];
    if (name == "Prog.MOD")
      for (char &c : want) c = c == '\r' ? ' ' : c;
    // The file comes back under the name in its entry, so A_Name_Longer_Than_24_Chars.txt is found
    // as A_Name_Longer_Than_24_Ch.
    EXPECT_EQ(read_file(out + "/" + name24(name)), want) << name;
  }
  EXPECT_EQ(read_file(out + "/PC.BootFile"), files["PC.BootFile"]);
  // The whole area of 49152 bytes is written out, the 1000 bytes of the source followed by the
  // formatting pattern, because the descriptor records the area and not the host file's size.
  EXPECT_EQ(read_file(out + "/PC.BootFile.Back"), page_bytes(156, 49152));
  EXPECT_EQ(read_file(out + "/PC.DumpFile"), files["PC.DumpFile"].substr(0, 131072));
  EXPECT_EQ(read_file(out + "/FS.FileDirectory").size(), 196608u);
  EXPECT_EQ(read_file(out + "/FS.NameDirectory.Back").size(), 24576u);
  EXPECT_TRUE(tmp.exists("out/FS.BadPages"));
  EXPECT_EQ(read_file(out + "/FS.BadPages"), "");

  std::vector<std::string> rows = logged_rows();
  // The nine fixed files come first in number order, then the ordinary ones.
  ASSERT_EQ(rows.size(), 9 + files_in_order.size());
  std::string split_log;
  for (auto &r : rows) split_log += r + "\n";
  EXPECT_EQ(read_file(tmp.file("split_img.log")), split_log);
  for (int n = 0; n < 9; ++n) EXPECT_EQ(std::atoi(rows[n].substr(2, 3).c_str()), n);
  // Rows: created is the host file's modification time, modified its change time.
  for (auto &[fno, name] : files_in_order) {
    if (name != "two049.bin" && name != "Prog.MOD") continue;
    struct stat st;
    ASSERT_EQ(stat((src + "/" + name).c_str(), &st), 0);
    if (name == "two049.bin") {
      ASSERT_EQ(st.st_mtime, stamp);
    }
    // The type column shows A for a name that matches a suffix in ascii.def and a dot otherwise.
    char tp = name == "Prog.MOD" ? 'A' : '.';
    EXPECT_EQ(log_count(row(fno, tp, '.', name, static_cast<int>(files[name].size()), st.st_mtime, st.st_ctime)), 1)
        << name;
  }
}

TEST_F(MakeSplit, WithoutFixLFEverythingIsCopiedByteForByte) {
  ASSERT_TRUE(make(false));
  auto files_in_order = ordinary();
  for (auto &[fno, name] : files_in_order) {
    if (name == "Prog.MOD") {
      EXPECT_EQ(page_bytes(static_cast<int>(get_word(fdir[fno].b, 32) / 13), files[name].size()), files[name]);
    }
  }
  // A copy is needed because the next make overwrites DiskImage.
  std::vector<unsigned char> first(DiskImage, DiskImage + DISK_BYTES);

  ASSERT_TRUE(split(false));
  for (auto &[fno, name] : files_in_order) EXPECT_EQ(read_file(out + "/" + name24(name)), files[name]) << name;
  // Offset 8 is the type column. Without FixLF even Prog.MOD is listed with a dot.
  for (auto &r : logged_rows()) EXPECT_EQ(r[8], '.') << r;

  // A second generation from the same directory differs only in the dates of the fixed files.
  ASSERT_TRUE(make(false));
  // The fixed files are stamped anew by each make, while ordinary files take their dates from the
  // host. The eight date bytes at offset 18 of the nine fixed descriptors are therefore carried
  // over, in both directory copies, and all other bytes must match.
  for (int n = 0; n < 9; ++n)
    for (int copy : {FDIR_PAGE, FDIR_BACK_PAGE})
      std::memcpy(first.data() + static_cast<size_t>(copy) * PAGE_BYTES + n * 256 + 18,
                  DiskImage + static_cast<size_t>(copy) * PAGE_BYTES + n * 256 + 18, 8);
  EXPECT_EQ(0, std::memcmp(first.data(), DiskImage, DISK_BYTES));
}

TEST_F(ImgTest, EmptySourceDirectory) {
  tmp.mkdir("src");
  tmp.write("ascii.def", "MOD\n");
  // The capture stays open over both the make and the split. Only one capture of stdout may be
  // active at a time, so none is started in between.
  testing::internal::CaptureStdout();
  // Missing boot and dump files are reported and counted, but do not make the run fail.
  ASSERT_TRUE(make_image(tmp.file("src").c_str(), tmp.file("e.img").c_str(), true));
  EXPECT_EQ(rec_log, (std::vector<std::string>{
                         "@fFormatting virtual disk...",
                         "@f@bRequired file missing : PC.BootFile",
                         "@f@b  file not added.",
                         "@f@bRequired file missing : PC.BootFile.Back",
                         "@f@b  file not added.",
                         "@f@bRequired file missing : PC.DumpFile",
                         "@f@b  file not added.",
                         "@f@bRequired file missing : PC.Dump1File",
                         "@f@b  file not added.",
                         "@fWriting filedirectories into image...",
                         "@fWriting image file " + tmp.file("e.img"),
                     }));
  EXPECT_EQ(read_file(tmp.file("make_img.log")), "");
  EXPECT_EQ(make_not_added, 4);
  // The PC descriptors and their pages are there, their names are not.
  EXPECT_EQ(filesize(fdir[5]), 49152);
  EXPECT_FALSE(file_exists(5));

  rec_clear();
  tmp.mkdir("out");
  ASSERT_TRUE(split_image_file(tmp.file("e.img").c_str(), tmp.file("out").c_str(), true));
  testing::internal::GetCapturedStdout();
  std::vector<std::string> rows = logged_rows();
  // Files 5 to 8 have a descriptor but no name, and a split passes over such entries, so only the
  // files numbered 0 to 4 are listed and written.
  ASSERT_EQ(rows.size(), 5u);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(std::atoi(rows[n].substr(2, 3).c_str()), n) << rows[n];
  std::vector<std::string> names;
  list_directory(tmp.file("out").c_str(), names);
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(ImgTest, UnlistableSourceDirectoryWritesNoImage) {
  testing::internal::CaptureStdout();
  std::string src = tmp.file("missing");
  EXPECT_FALSE(make_image(src.c_str(), tmp.file("x.img").c_str(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec_log.back(), "@f@bcannot open directory " + src);
  EXPECT_FALSE(tmp.exists("x.img"));
  // The log file is there even though the listing failed, so it is opened before the directory is
  // read.
  EXPECT_TRUE(tmp.exists("make_img.log"));
}

TEST_F(ImgTest, SplitOfAMissingImageGivesThreeLines) {
  tmp.write("ascii.def", "MOD\n");
  // The old contents show that a failed split still empties the log of an earlier one.
  tmp.write("split_img.log", "old");
  // The menu's split is given no image path; it joins SimDir and SimDskImg with a slash.
  std::snprintf(SimDir, SIM_NAME_LEN, "%s", tmp.file("img").c_str());
  std::snprintf(SimDskImg, SIM_NAME_LEN, "%s", "gone.img");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(split_image(tmp.path().c_str(), true));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec_log, (std::vector<std::string>{"@f@bImagefile " + tmp.file("img") + "/gone.img not found", " Ready...",
                                               " Current image file has been splitted. "}));
  EXPECT_EQ(read_file(tmp.file("split_img.log")), "");
}

TEST_F(ImgTest, SubdirectoryAndFifoLeaveAGapInTheNumbering) {
  tmp.mkdir("src/sub");
  tmp.mkdir("src/PC.DumpFile");
  tmp.write("src/a.txt", "aaa");
  tmp.write("src/b.txt", "bbbb");
  // Opening a fifo for reading normally waits for a writer, so it has to be turned away by its
  // type rather than by trying to read it.
  ASSERT_EQ(mkfifo(tmp.file("src/pipe").c_str(), 0600), 0);
  // A link to nothing is listed like any other name but cannot be examined, which gives the
  // system's own ENOENT text as the reason.
  ASSERT_EQ(symlink("nowhere", tmp.file("src/gone").c_str()), 0);
  std::vector<std::string> names;
  list_directory(tmp.file("src").c_str(), names);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(make_image(tmp.file("src").c_str(), tmp.file("x.img").c_str(), false));
  testing::internal::GetCapturedStdout();
  // Each is named with the reason and as not added.
  const std::map<std::string, std::string> why = {{"sub", "not a regular file"},
                                                  {"pipe", "not a regular file"},
                                                  {"PC.DumpFile", "not a regular file"},
                                                  {"gone", std::strerror(ENOENT)}};
  for (auto &[name, reason] : why) {
    int at = log_index("@f@b Problems accessing  " + name);
    ASSERT_GE(at, 0) << name;
    EXPECT_EQ(rec_log[at + 1], "@f@b  " + reason) << name;
    EXPECT_EQ(rec_log[at + 2], "@f@b  file not added.") << name;
  }
  int fno = FIRST_ORDINARY_FILE;
  for (const std::string &name : names) {
    // A boot or dump name does not use up an ordinary number, even when it is a directory.
    if (name == "PC.DumpFile") continue;
    if (why.count(name)) {
      EXPECT_FALSE(file_exists(fno)) << name;
    } else {
      EXPECT_EQ(log_count(add_line(fno, name, name == "a.txt" ? 3 : 4)), 1) << name;
      EXPECT_TRUE(file_exists(fno)) << name;
    }
    // A rejected entry still uses up its number, so the files after it are numbered by their place
    // in the listing and the skipped number stays empty.
    ++fno;
  }
  EXPECT_FALSE(file_exists(7)) << "a boot or dump file that could not be read is not named";
  EXPECT_EQ(make_not_added, 4 + 3) << "and the three missing boot and dump files";
}

TEST_F(ImgTest, OversizedHostFileIsLeftOut) {
  // The limit is 96 page references of 2048 bytes, 196608 in all. One file is a single byte over
  // it and the other exactly at it.
  tmp.write("src/huge.bin", std::string(196609, 'h'));
  tmp.write("src/full.bin", pattern_bytes(196608, 9));
  std::vector<std::string> names;
  list_directory(tmp.file("src").c_str(), names);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(make_image(tmp.file("src").c_str(), tmp.file("x.img").c_str(), false));
  testing::internal::GetCapturedStdout();
  // The listing may return the two files in either order. They have the numbers 9 and 10, which
  // add up to 19, so one gives the other.
  int huge = names[0] == "huge.bin" ? 9 : 10, full = 19 - huge;
  int at = log_index("@f@b  Max file size exceeded..");
  ASSERT_GE(at, 0);
  EXPECT_EQ(rec_log[at + 1], add_line(huge, "huge.bin", 196609));
  EXPECT_EQ(rec_log[at + 2], "@f@b  file not added.");
  EXPECT_EQ(make_not_added, 1 + 4) << "and the four missing boot and dump files";
  EXPECT_FALSE(file_exists(huge));
  EXPECT_EQ(filesize(fdir[huge]), 0);
  // The rejected file must leave no page reference behind in its descriptor.
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(get_word(fdir[huge].b, 32 + i), 0xEEE0u);
  // Exactly 96 pages still fit and fill the whole page table.
  EXPECT_TRUE(file_exists(full));
  // 768 * 256 + 0 = 196608, so the largest size fits the two size words.
  EXPECT_EQ(get_word(fdir[full].b, 4), 768u);
  EXPECT_EQ(get_word(fdir[full].b, 5), 0u);
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_NE(get_word(fdir[full].b, 32 + i), 0xEEE0u) << i;

  rec_clear();
  tmp.mkdir("out");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(split_image_file(tmp.file("x.img").c_str(), tmp.file("out").c_str(), false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tmp.read("out/full.bin"), tmp.read("src/full.bin"));
  EXPECT_FALSE(tmp.exists("out/huge.bin"));
}

TEST_F(ImgTest, ExhaustedPagesLeaveTheFileOut) {
  tmp.write("big.bin", pattern_bytes(5 * 2048, 1));
  tmp.write("one.bin", "1");
  tmp.write("none.bin", "");
  // add_unix_file is called directly here, so the test prepares the formatted image, page map,
  // cursor and empty directories itself.
  format_image();
  clear_page_map();
  std::memset(PageMap, 'x', DISK_PAGES);
  // Three free pages for a file that needs five: the shortage appears partway through the copy,
  // not at its start.
  PageMap[4000] = PageMap[4001] = PageMap[4002] = '.';
  nfp_cursor = 0;
  for (int n = 0; n < FILE_COUNT; ++n) {
    std::time_t t0 = 0;
    dir_entry(n, 0, 0, &t0, &t0, false, true);
    name_entry(n, "", "", false, false, true);
  }
  rec_clear();
  make_not_added = 0;
  const char *exhausted = "@f@b---Page table exhausted, no more room.---";
  add_unix_file(9, "big.bin", tmp.path().c_str(), false);
  EXPECT_EQ(rec_log, (std::vector<std::string>{add_line(9, "big.bin", 10240), exhausted, "@f@b  file not added."}));
  EXPECT_FALSE(file_exists(9));
  // The pages found before the shortage must not remain in the descriptor, or an empty entry would
  // point to data.
  for (int i = 0; i < PAGE_REFS; ++i) EXPECT_EQ(get_word(fdir[9].b, 32 + i), 0xEEE0u);

  rec_clear();
  // Even one page is no longer to be had. The cursor reached the end during the failed attempt,
  // and the search does not go back to lower pages.
  add_unix_file(10, "one.bin", tmp.path().c_str(), false);
  EXPECT_EQ(rec_log, (std::vector<std::string>{add_line(10, "one.bin", 1), exhausted, "@f@b  file not added."}));
  add_unix_file(11, "none.bin", tmp.path().c_str(), false);
  EXPECT_TRUE(file_exists(11)) << "a file without pages still fits";
  EXPECT_EQ(make_not_added, 2);
}

TEST_F(ImgTest, AtMost759OrdinaryFiles) {
  tmp.mkdir("src");
  // Empty files need no pages, so the run meets the limit on file numbers and not the one on disk
  // space. The numbers 9 to 767 give 759 places, and two of the 761 files are left over.
  for (int i = 0; i < 761; ++i) tmp.write("src/f" + std::to_string(i), "");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(make_image(tmp.file("src").c_str(), tmp.file("x.img").c_str(), false));
  testing::internal::GetCapturedStdout();
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.file("src").c_str(), names));
  int at = log_index("@f@bMax file count reached");
  ASSERT_GE(at, 0);
  EXPECT_EQ(rec_log[at - 1].substr(0, 12), "@fadd [767] ");
  // The two files never read are named as left out.
  EXPECT_EQ(rec_log[at + 1], "@f@b  not added : " + names[759]);
  EXPECT_EQ(rec_log[at + 2], "@f@b  not added : " + names[760]);
  EXPECT_EQ(rec_log[at + 3], "@fWriting filedirectories into image...");
  EXPECT_EQ(make_not_added, 2 + 4) << "and the four missing boot and dump files";
  int added = 0;
  for (auto &l : rec_log) added += l.rfind("@fadd [", 0) == 0;
  EXPECT_EQ(added, 759);
  // The condition holds for 0 to 4 and for 9 upwards, which must exist. Numbers 5 to 8 belong to
  // the missing boot and dump files and must not.
  for (int n = 0; n < FILE_COUNT; ++n) EXPECT_TRUE(n == 4 || n < 4 || n > 8 ? file_exists(n) : !file_exists(n)) << n;
}

// The menu's tools always load "ascii.def"; vandrel-img's only with --fixlf,
// so a missing file is no error where no text is converted.
TEST_F(ImgTest, CommandLineToolsReadAsciiDefOnlyWithFixLF) {
  tmp.mkdir("src");
  tmp.mkdir("out");
  tmp.write("src/Prog.MOD", "a\r\nb\n");
  std::string src = tmp.file("src"), image = tmp.file("x.img"), out = tmp.file("out");
  // The cases run in this order on one image path: the first makes the image that the split and
  // the listing then read. No ascii.def exists yet, so each attempt to load it shows up as error
  // 61.
  struct Case {
    const char *what;
    std::function<void()> run;
    bool error_61;
  } cases[] = {
      {"make_image_file", [&] { make_image_file(src.c_str(), image.c_str(), false); }, false},
      {"split_image_file", [&] { split_image_file(image.c_str(), out.c_str(), false); }, false},
      {"list_image_file", [&] { list_image_file(image.c_str(), false); }, false},
      {"make_image (menu)", [&] { make_image(src.c_str(), image.c_str(), false); }, true},
      {"split_image_file --fixlf", [&] { split_image_file(image.c_str(), out.c_str(), true); }, true},
      {"make_image_file --fixlf", [&] { make_image_file(src.c_str(), image.c_str(), true); }, true},
  };
  for (const Case &c : cases) {
    rec_clear();
    testing::internal::CaptureStdout();
    c.run();
    testing::internal::GetCapturedStdout();
    bool said = false;
    // The message is spread over several text box lines, so each is searched for the file name.
    for (const std::string &l : rec_textbox) said = said || l.find("ascii.def") != std::string::npos;
    EXPECT_EQ(said, c.error_61) << c.what;
  }

  // With --fixlf the table is used.
  tmp.write("ascii.def", "MOD\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(make_image_file(src.c_str(), image.c_str(), true));
  testing::internal::GetCapturedStdout();
  // The carriage return becomes a blank and both line feeds 0x1E, five bytes as before. The
  // literal is split because b is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(page_bytes(static_cast<int>(get_word(fdir[9].b, 32) / 13), 5), "a \x1e" "b\x1e");
}
