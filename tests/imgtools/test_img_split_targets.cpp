// What one split may write over: names that collide once cut at a blank or at
// 24 characters, the image being split, the split's own log and files reached
// through symbolic links in the target. Nothing is ever written twice; make
// names in its log what such names become.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>

#include "img_test_util.h"
#include "support/child.h"

namespace {

std::vector<std::string> sorted_names(const std::string &dir) {
  std::vector<std::string> names;
  list_directory(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  return names;
}

bool quiet_make(const std::string &src, const std::string &image) {
  testing::internal::CaptureStdout();
  bool ok = make_image(src.c_str(), image.c_str(), false);
  testing::internal::GetCapturedStdout();
  return ok;
}

bool quiet_split(const std::string &image, const std::string &target) {
  rec_clear();
  testing::internal::CaptureStdout();
  bool ok = split_image_file(image.c_str(), target.c_str(), false);
  testing::internal::GetCapturedStdout();
  return ok;
}

const char *const fs_files[] = {"FS.BadPages", "FS.FileDirectory", "FS.FileDirectory.Back", "FS.NameDirectory",
                                "FS.NameDirectory.Back"};

} // namespace

// Four files in, four files out: the later of two colliding names gets "~2".
TEST_F(ImgTest, CollidingNamesAreAllKeptBySplit) {
  const std::map<std::string, std::string> in = {{"report draft", "first draft"},
                                                 {"report final", "final text"},
                                                 {"abcdefghijklmnopqrstuvwx_one", "one"},
                                                 {"abcdefghijklmnopqrstuvwx_two", "two"}};
  tmp.mkdir("src");
  tmp.mkdir("out");
  for (auto &[name, data] : in) tmp.write("src/" + name, data);
  ASSERT_TRUE(quiet_make(tmp.file("src"), tmp.file("disk.img")));
  EXPECT_EQ(log_count("@f@b  name with a blank: the file will be called report"), 2);
  EXPECT_EQ(log_count("@f@b  name longer than 24 characters: the file will be called abcdefghijklmnopqrstuvwx"), 2);
  EXPECT_EQ(make_not_added, 4) << "only the four boot and dump files";

  // The listing order decides which of a pair comes first.
  std::vector<std::string> order;
  ASSERT_TRUE(list_directory(tmp.file("src").c_str(), order));
  std::map<std::string, std::string> want; // host name -> data
  for (const std::string &name : order) {
    std::string called = name.substr(0, std::min(name.find(' '), size_t{24}));
    want[want.count(called) ? called + "~2" : called] = in.at(name);
  }

  for (int round = 0; round < 2; ++round) { // a second split into the same directory gives the same files
    ASSERT_TRUE(quiet_split(tmp.file("disk.img"), tmp.file("out"))) << round;
    std::vector<std::string> expect_names(std::begin(fs_files), std::end(fs_files));
    for (auto &[host, data] : want) {
      expect_names.push_back(host);
      EXPECT_EQ(tmp.read("out/" + host), data) << host << " round " << round;
    }
    std::sort(expect_names.begin(), expect_names.end());
    EXPECT_EQ(sorted_names(tmp.file("out")), expect_names) << round;
    for (const char *called : {"report", "abcdefghijklmnopqrstuvwx"})
      EXPECT_EQ(log_count(std::string("@f@b  ") + called + " was already written by this split: this file is written as " +
                          called + "~2"),
                1)
          << called;
  }
}

// Split into the directory of the image, which is also where its log goes.
TEST_F(ImgTest, SplitBesideTheImageKeepsTheImageAndItsLog) {
  tmp.mkdir("src");
  tmp.write("src/disk.img", "a Lilith file named like the image");
  tmp.write("src/split_img.log", "a Lilith file named like the log");
  tmp.write("src/plain", "plain");
  std::string image = tmp.file("disk.img");
  ASSERT_TRUE(quiet_make(tmp.file("src"), image));
  std::string image_bytes = tmp.read("disk.img");
  ASSERT_EQ(image_bytes.size(), static_cast<size_t>(DISK_BYTES));

  // Once with no log yet, once with the log of the first run in place.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(quiet_split(image, tmp.path())) << round;
    EXPECT_TRUE(tmp.read("disk.img") == image_bytes) << "the image was replaced, round " << round;
    EXPECT_EQ(tmp.read("disk.img~2"), "a Lilith file named like the image");
    EXPECT_EQ(tmp.read("split_img.log~2"), "a Lilith file named like the log");
    EXPECT_EQ(tmp.read("plain"), "plain");
    std::string log = tmp.read("split_img.log");
    EXPECT_NE(log.find(" disk.img "), std::string::npos) << "the log holds the listing: " << log;
    EXPECT_EQ(log_count("@f@b  disk.img is the image being split: this file is written as disk.img~2"), 1);
    EXPECT_EQ(log_count("@f@b  split_img.log is the split's own log: this file is written as split_img.log~2"), 1);
  }
}

// A symbolic link in the target never leads a file of the split onto another
// one it wrote, onto the image or onto its log.
TEST_F(ImgTest, LinksInTheTargetNeverLeadBackToWhatTheSplitKeeps) {
  tmp.mkdir("out");
  std::string image = tmp.file("disk.img");
  begin_crafted_image();
  crafted_file(9, "real", "real data", 200);
  crafted_file(10, "to_real", "to_real data", 201);
  crafted_file(11, "to_image", "to_image data", 202);
  crafted_file(12, "to_log", "to_log data", 203);
  ASSERT_TRUE(write_crafted_image(image));
  tmp.write("split_img.log", "an earlier log");
  ASSERT_EQ(symlink("real", tmp.file("out/to_real").c_str()), 0);
  ASSERT_EQ(symlink(image.c_str(), tmp.file("out/to_image").c_str()), 0);
  ASSERT_EQ(symlink(tmp.file("split_img.log").c_str(), tmp.file("out/to_log").c_str()), 0);
  std::string image_bytes = tmp.read("disk.img");

  ASSERT_TRUE(quiet_split(image, tmp.file("out")));
  EXPECT_EQ(tmp.read("out/real"), "real data");
  EXPECT_TRUE(tmp.read("disk.img") == image_bytes);
  for (const char *name : {"to_real", "to_image", "to_log"}) {
    EXPECT_EQ(tmp.read(std::string("out/") + name + "~2"), std::string(name) + " data") << name;
    char target[512];
    EXPECT_GT(readlink(tmp.file(std::string("out/") + name).c_str(), target, sizeof target), 0)
        << name << " is still the user's link";
  }
  EXPECT_EQ(log_count("@f@b  to_real was already written by this split: this file is written as to_real~2"), 1);
  EXPECT_EQ(log_count("@f@b  to_image is the image being split: this file is written as to_image~2"), 1);
  EXPECT_EQ(log_count("@f@b  to_log is the split's own log: this file is written as to_log~2"), 1);
  EXPECT_NE(tmp.read("split_img.log").find("to_log"), std::string::npos) << "the new log replaced the old one";
}

// A host name that would be empty once cut at its first blank is left out.
TEST_F(ImgTest, NameBeginningWithABlankIsNotAdded) {
  tmp.mkdir("src");
  tmp.write("src/ leading", "unreachable");
  ASSERT_TRUE(quiet_make(tmp.file("src"), tmp.file("disk.img")));
  int at = log_index("@fadd [009]                  leading size     11");
  ASSERT_GE(at, 0);
  EXPECT_EQ(rec_log[at + 1], "@f@b  name begins with a blank: the file would have no name");
  EXPECT_EQ(rec_log[at + 2], "@f@b  file not added.");
  EXPECT_FALSE(file_exists(9));
  EXPECT_EQ(get_word(fdir[9].b, 32), static_cast<unsigned>(NIL_PAGE_REF));
  EXPECT_EQ(make_not_added, 5);
}

namespace {

constexpr int kCannotDrop = 77;

// Runs body in a child process and returns its exit status (kCannotDrop when
// the child was to give up root and could not).
int in_child(const std::function<int()> &body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(4);
    rec_clear();
    _exit(body());
  }
  int status = 0;
  if (!wait_child(pid, 60000, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether the log names path as failed with line, followed by err's reason.
bool failed_with_reason(const std::string &line, int err) {
  int at = log_index(line);
  return at >= 0 && static_cast<size_t>(at) + 1 < rec_log.size() &&
         rec_log[at + 1] == std::string("@f@b  ") + std::strerror(err);
}

} // namespace

// A host file that cannot be created or written is named with the host's
// reason, and the split goes on with the next one.
TEST_F(ImgTest, FilesThatCannotBeWrittenAreNamedWithTheReason) {
  tmp.mkdir("out/sub/inner");
  tmp.mkdir("big");
  tmp.mkdir("ro");
  begin_crafted_image();
  crafted_file(9, "sub", "sub data", 200);
  crafted_file(10, "fine", "fine data", 201);
  crafted_file(11, "large", std::string(2000, 'L'), 202);
  std::string image = tmp.file("disk.img");
  ASSERT_TRUE(write_crafted_image(image));

  // A directory where the file should go.
  EXPECT_FALSE(quiet_split(image, tmp.file("out")));
  EXPECT_TRUE(failed_with_reason("@f@bCannot create file : " + tmp.file("out/sub"), EISDIR));
  EXPECT_EQ(tmp.read("out/fine"), "fine data");

  // A file size limit: the temporary file cannot take the data.
  EXPECT_EQ(in_child([&] {
              std::signal(SIGXFSZ, SIG_IGN);
              struct rlimit lim = {1000, 1000};
              if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 5;
              bool ok = split_image_file(image.c_str(), tmp.file("big").c_str(), false);
              return !ok && failed_with_reason("@f@bCannot write file : " + tmp.file("big/large"), EFBIG) ? 0 : 3;
            }),
            0);
  EXPECT_EQ(tmp.read("big/fine"), "fine data");
  EXPECT_FALSE(tmp.exists("big/large"));

  // A directory the user may not write to; root may write anywhere, so the
  // child gives up root first.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  ASSERT_EQ(chmod(tmp.file("ro").c_str(), 0555), 0);
  int rc = in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kCannotDrop;
    bool ok = split_image_file(image.c_str(), tmp.file("ro").c_str(), false);
    return !ok && failed_with_reason("@f@bCannot create file : " + tmp.file("ro/fine"), EACCES) ? 0 : 3;
  });
  if (rc == kCannotDrop) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(rc, 0);
}

// A symbolic link in the target is never written through, whatever it leads
// to: a file outside, nothing (a file would be created outside), a directory.
TEST_F(ImgTest, SplitNeverWritesThroughALinkInTheTarget) {
  tmp.mkdir("out");
  tmp.mkdir("outside");
  tmp.write("outside/victim", "the user's file");
  std::string image = tmp.file("disk.img");
  begin_crafted_image();
  crafted_file(9, "to_file", "split data 1", 200);
  crafted_file(10, "dangling", "split data 2", 201);
  crafted_file(11, "to_dir", "split data 3", 202);
  crafted_file(12, "plain", "split data 4", 203);
  ASSERT_TRUE(write_crafted_image(image));
  ASSERT_EQ(symlink(tmp.file("outside/victim").c_str(), tmp.file("out/to_file").c_str()), 0);
  ASSERT_EQ(symlink(tmp.file("outside/created").c_str(), tmp.file("out/dangling").c_str()), 0);
  ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("out/to_dir").c_str()), 0);

  EXPECT_FALSE(quiet_split(image, tmp.file("out")));
  EXPECT_EQ(tmp.read("out/plain"), "split data 4");
  EXPECT_EQ(tmp.read("outside/victim"), "the user's file");
  EXPECT_FALSE(tmp.exists("outside/created"));
  EXPECT_EQ(sorted_names(tmp.file("outside")), std::vector<std::string>{"victim"});
  for (const char *name : {"to_file", "dangling", "to_dir"}) {
    struct stat st;
    ASSERT_EQ(lstat(tmp.file(std::string("out/") + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is still the user's link";
    int at = log_index("@f@bCannot create file : " + tmp.file("out") + "/" + name);
    ASSERT_GE(at, 0) << name;
    EXPECT_EQ(rec_log[at + 1], "@f@b  a symbolic link: not followed") << name;
  }
  EXPECT_EQ(sorted_names(tmp.file("out")), (std::vector<std::string>{"dangling", "plain", "to_dir", "to_file"}))
      << "no temporary file is left";
}
