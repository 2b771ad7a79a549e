// The image tools and an image in use: make does not write over an image that
// another program holds, and split does not take apart one whose holder may
// still have sectors to write; both name the holder.
#include <unistd.h>

#include "img_test_util.h"
#include "host/lock.h"

namespace {

TEST_F(ImgTest, ImageInUseIsNeitherWrittenNorSplit) {
  begin_crafted_image();
  crafted_file(FIRST_ORDINARY_FILE, "a.txt", "hello", 3000);
  ASSERT_TRUE(write_crafted_image(tmp.file("disk.img")));
  const std::string before = tmp.read("disk.img");
  tmp.mkdir("out");

  HostLock holder_lock;
  long holder = 0;
  ASSERT_EQ(lock_file(tmp.file("disk.img").c_str(), true, holder_lock, holder), LockResult::taken);
  const std::string in_use = "@f@bImage file " + tmp.file("disk.img") + " is in use by process " +
                             std::to_string(getpid());

  rec_clear();
  std::memset(DiskImageInterleaved, 0x77, DISK_BYTES);
  EXPECT_FALSE(write_image(tmp.file("disk.img").c_str()));
  EXPECT_EQ(rec_log, std::vector<std::string>{in_use});
  EXPECT_TRUE(tmp.read("disk.img") == before);

  // make says nothing of its work before it finds the image in use.
  rec_clear();
  tmp.write("src/b.txt", "made");
  EXPECT_FALSE(make_image_file(tmp.file("src").c_str(), tmp.file("disk.img").c_str(), false));
  EXPECT_EQ(rec_log, std::vector<std::string>{in_use});
  EXPECT_TRUE(tmp.read("disk.img") == before);

  rec_clear();
  EXPECT_FALSE(split_image_file(tmp.file("disk.img").c_str(), tmp.file("out").c_str(), false));
  EXPECT_EQ(rec_log, std::vector<std::string>{in_use});
  EXPECT_FALSE(tmp.exists("out/a.txt"));
  EXPECT_FALSE(tmp.exists("split_img.log"));

  // Free again, both work, and the written image is not left locked.
  unlock_file(holder_lock);
  EXPECT_TRUE(split_image_file(tmp.file("disk.img").c_str(), tmp.file("out").c_str(), false));
  EXPECT_EQ(tmp.read("out/a.txt"), "hello");
  EXPECT_TRUE(write_image(tmp.file("disk.img").c_str()));
  EXPECT_EQ(lock_file(tmp.file("disk.img").c_str(), true, holder_lock, holder), LockResult::taken);
  unlock_file(holder_lock);
}

} // namespace

namespace {

// An image whose in-place rewrite was cut short is not split: the log names
// the kept copy that holds its good contents.
TEST_F(ImgTest, ImageWithACutRewriteIsNotSplit) {
  begin_crafted_image();
  crafted_file(FIRST_ORDINARY_FILE, "a.txt", "hello", 3000);
  ASSERT_TRUE(write_crafted_image(tmp.file("disk.img")));
  tmp.write(".disk.img.new", tmp.read("disk.img"));
  tmp.mkdir("out");
  rec_clear();
  EXPECT_FALSE(split_image_file(tmp.file("disk.img").c_str(), tmp.file("out").c_str(), false));
  EXPECT_EQ(rec_log, std::vector<std::string>{"@f@b" + tmp.file(".disk.img.new") + " holds the good contents of " +
                                              tmp.file("disk.img") +
                                              ": its rewrite was cut short (Vandrel finishes it when it loads the image)"});
  EXPECT_FALSE(tmp.exists("out/a.txt"));
}

} // namespace
