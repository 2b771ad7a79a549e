// The host file layer: directory listing and whole-file replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/host_fs.h"
#include "support/scratch.h"

namespace {

TEST(HostFs, ListsEntriesWithoutDotsAndFailsOnMissingDirectory) {
  TempDir dir;
  dir.write("a.img", "1");
  dir.write("b.txt", "22");
  dir.mkdir("sub");
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  // The order in which a host lists a directory is not fixed, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.img", "b.txt", "sub"}));
  // names still holds the three entries of the first call, so the empty check below shows that a
  // failed listing clears it.
  EXPECT_FALSE(list_directory(dir.file("absent").c_str(), names));
  EXPECT_TRUE(names.empty());
}

TEST(HostFs, FileStatusTellsFilesFromDirectories) {
  TempDir dir;
  dir.write("f", "12345");
  dir.mkdir("d");
  HostFileStatus f = file_status(dir.file("f").c_str());
  EXPECT_TRUE(f.exists && f.is_regular && !f.is_dir);
  EXPECT_EQ(f.size, 5u);
  HostFileStatus d = file_status(dir.file("d").c_str());
  EXPECT_TRUE(d.exists && d.is_dir && !d.is_regular);
  EXPECT_FALSE(file_status(dir.file("none").c_str()).exists);
}

TEST(HostFs, AtomicWriteReplacesWholeOrNotAtAll) {
  TempDir dir;
  dir.write("image", "old");
  // The length is passed explicitly: 9 bytes, without the terminating null.
  ASSERT_TRUE(write_file_atomically(dir.file("image").c_str(), "brand new", 9));
  EXPECT_EQ(dir.read("image"), "brand new");

  // A target that cannot be replaced leaves everything as it was and no stray file.
  dir.mkdir("blocked/child");
  // A directory with an entry in it cannot be replaced by a file, so this write has to fail.
  EXPECT_FALSE(write_file_atomically(dir.file("blocked").c_str(), "x", 1));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  std::sort(names.begin(), names.end());
  // A temporary left by the failed write would show up here as a third name.
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "image"}));
}

TEST(HostFs, DiscardedTemporaryLeavesNoTrace) {
  TempDir dir;
  std::string tmp;
  std::FILE *f = open_temp_beside(dir.file("target").c_str(), tmp);
  ASSERT_NE(f, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(tmp.rfind(dir.path(), 0), 0u); // in the same directory
  discard_temp(f, tmp);
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  EXPECT_TRUE(names.empty());
}

TEST(HostFs, PathJoin) {
  EXPECT_EQ(path_join("img", "dsk_1.img"), "img/dsk_1.img");
  EXPECT_EQ(path_join("img/", "dsk_1.img"), "img/dsk_1.img");
  // An empty directory adds no slash, which would turn the relative name into one at the root.
  EXPECT_EQ(path_join("", "dsk_1.img"), "dsk_1.img");
}

} // namespace
