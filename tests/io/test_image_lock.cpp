// One owner per disk image: the lock a loaded cartridge holds, what a second
// user of the same image does (write-back off, a rescued copy of what it
// wrote, or a take-over when the first has gone and left the file alone),
// write-back only of an image with written sectors, and the ST419's lock.
// Two real processes (fork) share one image in both orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io_test_util.h"
#include "host/lock.h"
#include "support/scratch.h"
#include "support/child.h"

namespace {

std::string pattern_image() {
  std::string s(DSK_IMAGE_BYTES, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
  return s;
}

// Sector k of the cartridge filled with byte b, as the controller's write command does.
void write_sector(long k, char b) {
  std::memset(sector_buffer, b, sizeof sector_buffer);
  long cylinder = k / (2 * DSK_SECTORS_PER_TRACK);
  int head = static_cast<int>((k / DSK_SECTORS_PER_TRACK) % 2);
  track_hi = static_cast<uint16_t>(((cylinder >> 8) & 1) | (head << 1));
  track_lo = static_cast<uint16_t>(cylinder & 0xFF);
  sector = static_cast<uint16_t>(k % DSK_SECTORS_PER_TRACK);
  do_dsk_cmd(DSK_CMD_WRITE);
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

class ImageLock : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir;
  std::string original = pattern_image();
  std::string path;

  void SetUp() override {
    lock_by_note_only(GetParam());
    set_defaults();
    reset_io_state();
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.path().c_str());
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "t.img");
    dir.write("t.img", original);
    path = dir.file("t.img");
    SimDskWrtBk = true;
  }
  void TearDown() override {
    reset_io_state();
    set_defaults();
    lock_by_note_only(false);
  }
  std::string expect_sector(std::string image, long k, char b) {
    image.replace(static_cast<size_t>(k) * 256, 256, 256, b);
    return image;
  }
};

// Write-back rewrites only an image that the Lilith wrote to: an unchanged one
// left alone cannot undo what another program wrote meanwhile.
TEST_P(ImageLock, UnwrittenImageIsNeverWrittenBack) {
  ino_t before = inode_of(path);
  open_dsk_image();
  ASSERT_TRUE(SimDskRead);
  EXPECT_TRUE(close_dsk_image());
  EXPECT_EQ(rec_textbox.back(), "Disk image not written: no sector was written since it was loaded.");
  EXPECT_EQ(inode_of(path), before) << "the file was replaced";

  open_dsk_image();
  EXPECT_TRUE(close_dsk_at_exit());
  EXPECT_FALSE(SimDskRead);
  EXPECT_EQ(inode_of(path), before) << "the file was replaced at the exit";

  open_dsk_image();
  write_sector(7, 'w');
  EXPECT_TRUE(close_dsk_image());
  EXPECT_EQ(rec_textbox.back(), "Disk image written.");
  EXPECT_TRUE(slurp(path) == expect_sector(original, 7, 'w'));
}

// The loaded image is locked: another user finds it in use, named by its
// process, until the image is closed.
TEST_P(ImageLock, LoadedImageIsLockedUntilClosed) {
  open_dsk_image();
  HostLock other;
  long holder = 0;
  EXPECT_EQ(lock_file(path.c_str(), true, other, holder), LockResult::busy);
  EXPECT_EQ(holder, static_cast<long>(getpid()));
  EXPECT_EQ(lock_file(path.c_str(), false, other, holder), LockResult::busy) << "a reader is kept out too";
  close_dsk_image();
  EXPECT_EQ(lock_file(path.c_str(), true, other, holder), LockResult::taken);
  unlock_file(other);
  EXPECT_FALSE(dir.exists(".t.img.lock")) << "the note goes with the lock";
}

// A second user loads the image with write-back off and says so; what it
// wrote goes to a new file beside the image, never over the first one's.
TEST_P(ImageLock, SecondUserNeverWritesTheImage) {
  HostLock first;
  long holder = 0;
  ASSERT_EQ(lock_file(path.c_str(), true, first, holder), LockResult::taken);
  testing::internal::CaptureStderr();
  open_dsk_image();
  std::string err = testing::internal::GetCapturedStderr();
  const std::string who = "process " + std::to_string(getpid());
  ASSERT_TRUE(SimDskRead);
  EXPECT_TRUE(has_line(rec_textbox, "Disk image in use by " + who + ": write-back is off for it."));
  EXPECT_EQ(err, "-- Vandrel : Disk image " + path + " is in use by " + who + ": loaded with write-back off --\n");

  write_sector(100, 's');
  testing::internal::CaptureStderr();
  EXPECT_TRUE(close_dsk_image());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(slurp(path) == original);
  EXPECT_EQ(rec_textbox.back(),
            "Disk image not written: in use by " + who + "; saved as " + dir.file("t.rescued.img") + ".");
  EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == expect_sector(original, 100, 's'));
  unlock_file(first);
}

// A second user whose copy cannot be saved beside the image (its directory
// gone) keeps the image loaded, and a later close saves it; at the exit the
// current directory takes the copy.
TEST_P(ImageLock, SecondUsersSectorsStayLoadedWhileNoCopyCanBeSaved) {
  HostLock first;
  long holder = 0;
  ASSERT_EQ(lock_file(path.c_str(), true, first, holder), LockResult::taken);
  const std::string who = "process " + std::to_string(getpid());
  const std::string moved = dir.path() + "-moved";
  for (bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "at the exit" : "closed in the window");
    testing::internal::CaptureStderr();
    open_dsk_image();
    write_sector(100, 's');
    ASSERT_EQ(std::rename(dir.path().c_str(), moved.c_str()), 0);
    TempDir here;
    if (at_exit) {
      ScopedChdir cd(here.path());
      EXPECT_TRUE(close_dsk_at_exit());
    } else {
      EXPECT_FALSE(close_dsk_image());
      EXPECT_TRUE(SimDskRead) << "the sectors written were dropped";
      EXPECT_EQ(rec_textbox.back(), "Disk image not written: in use by " + who + "; cannot save it beside: " +
                                        std::strerror(ENOENT) + "; it stays loaded.");
    }
    ASSERT_EQ(std::rename(moved.c_str(), dir.path().c_str()), 0);
    if (at_exit) {
      EXPECT_FALSE(SimDskRead);
      EXPECT_TRUE(here.read("t.rescued.img") == expect_sector(original, 100, 's'));
    } else {
      EXPECT_TRUE(close_dsk_image());
      EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == expect_sector(original, 100, 's'));
      std::remove(dir.file("t.rescued.img").c_str());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(slurp(path) == original);
  }
  unlock_file(first);
}

// The first user has gone and left the file as it was: the second one's
// write-back then takes the image over. Had the first written it, the second
// saves its sectors beside it.
TEST_P(ImageLock, SecondUserTakesOverOnlyAnUnchangedFile) {
  for (bool first_writes : {false, true}) {
    SCOPED_TRACE(first_writes ? "the first wrote the file" : "the first left it alone");
    dir.write("t.img", original);
    std::remove(dir.file("t.rescued.img").c_str());
    HostLock first;
    long holder = 0;
    ASSERT_EQ(lock_file(path.c_str(), true, first, holder), LockResult::taken);
    testing::internal::CaptureStderr();
    open_dsk_image();
    write_sector(200, 't');
    std::string changed = expect_sector(original, 5, 'f');
    if (first_writes) {
      std::FILE *f = std::fopen(path.c_str(), "r+b"); // in place, as a file with other links is written
      ASSERT_NE(f, nullptr);
      std::fwrite(changed.data(), 1, changed.size(), f);
      std::fclose(f);
    }
    unlock_file(first);
    close_dsk_at_exit();
    testing::internal::GetCapturedStderr();
    if (first_writes) {
      EXPECT_TRUE(slurp(path) == changed);
      EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == expect_sector(original, 200, 't'));
    } else {
      EXPECT_TRUE(slurp(path) == expect_sector(original, 200, 't'));
      EXPECT_FALSE(dir.exists("t.rescued.img"));
    }
  }
}

// The lock holds the file that was loaded: an image put in its place since
// (another cartridge moved there) is not overwritten by the write-back; the
// sectors go to the rescue copy and the message says why.
TEST_P(ImageLock, AnImageReplacedSinceItsLoadIsNotOverwritten) {
  if (GetParam()) {
    GTEST_SKIP() << "a note alone cannot tell one file from another";
  }
  open_dsk_image();
  write_sector(9, 'r');
  const std::string other(DSK_IMAGE_BYTES, 'o');
  dir.write("other.img", other);
  ASSERT_EQ(std::rename(dir.file("other.img").c_str(), path.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(close_dsk_image());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "Disk image not written: the file was replaced since it was loaded; saved as " +
                           dir.file("t.rescued.img") + ".";
  EXPECT_EQ(rec_textbox.back(), line);
  EXPECT_EQ(err, "-- Vandrel : " + line + " --\n");
  EXPECT_TRUE(slurp(path) == other);
  EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == expect_sector(original, 9, 'r'));
  // The same at the program's end.
  std::remove(dir.file("t.rescued.img").c_str());
  dir.write("t.img", original);
  open_dsk_image();
  write_sector(9, 'r');
  dir.write("other.img", other);
  ASSERT_EQ(std::rename(dir.file("other.img").c_str(), path.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(close_dsk_at_exit());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(slurp(path) == other);
  EXPECT_TRUE(slurp(dir.file("t.rescued.img")) == expect_sector(original, 9, 'r'));
}

// Whatever sits where the lock note goes, a FIFO above all, the load neither
// waits on it nor writes into it.
TEST_P(ImageLock, AFifoWhereTheNoteGoesNeverBlocks) {
  ASSERT_EQ(mkfifo(dir.file(".t.img.lock").c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  open_dsk_image();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(SimDskRead);
  // By the note alone a note that is no file keeps everybody out; the lock
  // itself needs no note.
  EXPECT_EQ(has_line(rec_textbox, "Disk image in use by another process: write-back is off for it."), GetParam());
  testing::internal::CaptureStderr();
  close_dsk_image();
  testing::internal::GetCapturedStderr();
  struct stat st;
  ASSERT_EQ(lstat(dir.file(".t.img.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The ST419 disk of a second user is opened read-only: its writes fail as a
// drive's would (error 44) and the file keeps the first user's sectors.
TEST_P(ImageLock, St419OfASecondUserIsReadOnly) {
  dir.mkdir("img");
  std::string disk(306 * 6 * 32 * 256, '\x11');
  dir.write("img/ST419.mfm", disk);
  ScopedChdir here(dir.path());
  HostLock first;
  long holder = 0;
  ASSERT_EQ(lock_file(MFM_IMAGE_PATH, true, first, holder), LockResult::taken);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  do_mfm_cmd(1);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string who = "process " + std::to_string(getpid());
  EXPECT_EQ(err, "-- Vandrel : ST419 image in use by " + who + ": opened read-only. --\n");
  EXPECT_TRUE(has_line(rec_textbox, "ST419 image in use by " + who + ": opened read-only."));
  std::memset(mfm_buffer, 0x22, sizeof mfm_buffer);
  mfm_io_wr(7, 0x30);
  for (int i = 0; i < 256; ++i) mfm_io_wr(0, 0x22);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(rec_textbox, "Error writing MFM-sector"));
  close_mfm_image();
  EXPECT_TRUE(slurp("img/ST419.mfm") == disk);
  unlock_file(first);

  // Free again, the disk opens for writing and holds the lock itself.
  testing::internal::CaptureStdout();
  do_mfm_cmd(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lock_file(MFM_IMAGE_PATH, true, first, holder), LockResult::busy);
  close_mfm_image();
}

// A rewrite of the image cut short during its in-place copy (an image with
// several hard links) is finished at the next load from the kept copy; when it
// cannot be, the load is refused and the kept copy named.
TEST_P(ImageLock, LoadFinishesACutRewriteOrNamesTheGoodCopy) {
  ASSERT_EQ(link(path.c_str(), dir.file("other-name.img").c_str()), 0);
  std::string good = expect_sector(original, 9, 'g');
  dir.write(".t.img.new", good);
  std::FILE *f = std::fopen(path.c_str(), "r+b"); // the copy got as far as sector 9's first half
  ASSERT_NE(f, nullptr);
  std::fwrite(good.data(), 1, 9 * 256 + 128, f);
  std::fclose(f);
  open_dsk_image();
  ASSERT_TRUE(SimDskRead);
  EXPECT_TRUE(has_line(rec_textbox, "Finished the interrupted rewrite of " + path + " from " +
                                        dir.file(".t.img.new") + "."));
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES) == good);
  EXPECT_TRUE(slurp(dir.file("other-name.img")) == good);
  EXPECT_FALSE(dir.exists(".t.img.new"));
  close_dsk_image();

  // The copy fails again (a file-size limit): nothing is loaded, and the kept
  // copy, named, stays.
  dir.write(".t.img.new", original);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  rec_clear();
  testing::internal::CaptureStderr();
  open_dsk_image();
  std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(SimDskRead);
  const std::string line = dir.file(".t.img.new") + " holds the good contents of " + path +
                           ": its interrupted rewrite cannot be finished (" + std::strerror(EFBIG) + ").";
  EXPECT_TRUE(has_line(rec_textbox, line));
  EXPECT_TRUE(has_line(rec_textbox, "Cannot open disk image"));
  EXPECT_EQ(err, "-- Vandrel : " + line + " --\n");
  EXPECT_TRUE(slurp(dir.file(".t.img.new")) == original);
}

INSTANTIATE_TEST_SUITE_P(Locks, ImageLock, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "NoteOnly" : "Ofd"; });

// Two processes on one image, in both orders of who writes: the first to load
// owns the image. What either wrote is in the image afterwards, whoever ends first.
class TwoProcesses : public ::testing::Test {
 protected:
  TempDir dir;
  std::string original = pattern_image();
  void SetUp() override {
    set_defaults();
    reset_io_state();
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.path().c_str());
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "t.img");
    dir.write("t.img", original);
    SimDskWrtBk = true;
  }
  void TearDown() override {
    reset_io_state();
    set_defaults();
  }
};

void send(int fd) {
  char c = 'x';
  if (write(fd, &c, 1) != 1) _exit(3);
}
void receive(int fd) {
  char c;
  if (read(fd, &c, 1) != 1) _exit(3);
}

TEST_F(TwoProcesses, NothingIsLostInEitherOrder) {
  for (bool first_writes : {true, false}) {
    SCOPED_TRACE(first_writes ? "the first writes a sector" : "the second writes a sector");
    dir.write("t.img", original);
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) { // the first Vandrel: loads, (writes,) waits, exits
      open_dsk_image();
      if (!SimDskRead) _exit(4);
      if (first_writes) write_sector(300, 'A');
      send(to_parent[1]);
      receive(to_child[0]);
      _exit(close_dsk_at_exit() ? 0 : 5);
    }
    receive(to_parent[0]);
    testing::internal::CaptureStderr();
    open_dsk_image(); // the second, while the first holds the image
    ASSERT_TRUE(SimDskRead);
    if (!first_writes) write_sector(400, 'B');
    send(to_child[1]);
    int status = 0;
    ASSERT_TRUE(wait_child(child, 60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(close_dsk_at_exit());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is in use by process " + std::to_string(child) + ": loaded with write-back off"),
              std::string::npos)
        << err;
    std::string want = original;
    want.replace(first_writes ? 300 * 256 : 400 * 256, 256, 256, first_writes ? 'A' : 'B');
    EXPECT_TRUE(slurp(dir.file("t.img")) == want);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  }
}

} // namespace
