// The host file layer: directory listing, file status and paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/fs.h"
#include "support/scratch.h"

namespace {

TEST(HostFs, ListsEntriesWithoutDotsAndFailsOnMissingDirectory) {
  TempDir dir;
  dir.write("a.img", "1");
  dir.write("b.txt", "22");
  dir.mkdir("sub");
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.path().c_str(), names));
  // The names are sorted first, so the test does not depend on the order in which the listing
  // returns them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.img", "b.txt", "sub"}));
  // names still holds the three entries of the first listing here, so the empty check after this
  // call proves that a failed listing clears it.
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

TEST(HostFs, PathJoin) {
  EXPECT_EQ(path_join("img", "dsk_1.img"), "img/dsk_1.img");
  // A slash already at the end of the directory is not doubled, and an empty directory adds none,
  // which would turn the relative name into one at the root.
  EXPECT_EQ(path_join("img/", "dsk_1.img"), "img/dsk_1.img");
  EXPECT_EQ(path_join("", "dsk_1.img"), "dsk_1.img");
}

} // namespace
