// Tests of framefold: raw frames become one-bit BMPs in place, every other
// file (and every file that cannot be converted) stays exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "shell/version.h"
#include "tools/framefold/framefold.h"
#include "support/child.h"

namespace {

// Callback for nftw. std::remove deletes both files and empty directories, and its non-zero result
// on failure ends the walk at that entry.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return std::remove(path); }

// A scratch directory, removed with its contents at the end of the test.
struct TempDir {
  // Stays empty when mkdtemp fails; the destructor then has nothing to remove.
  std::string path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/framefold-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "";
  }
  ~TempDir() {
    if (!path.empty()) {
      // A test may have taken write permission from the directory (0555). Without restoring it, an
      // ordinary user could not unlink the entries inside.
      chmod(path.c_str(), 0700);
      // FTW_DEPTH visits the contents before their directory, so each directory is empty when its
      // turn comes. FTW_PHYS keeps the walk from following symbolic links out of the tree. At most
      // 16 descriptors are held open.
      nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// Returns void because the ASSERT macros need it: a failure records a fatal error and leaves this
// function, while the calling test goes on.
void write_bytes(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Returns "" for a file that cannot be opened as well as for an empty one, so tests compare a size
// or the contents to tell a missing frame from a good one.
std::string read_bytes(const std::string &path) {
  std::string out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Sorted, because readdir gives no particular order and the tests compare against fixed lists.
// Subdirectories are listed by name but not entered; a directory that cannot be opened gives an
// empty list.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the program with the given arguments; returns what it printed on
// standard output, and what on standard error in *err.
std::string run_framefold(const std::vector<std::string> &args, int *status = nullptr, std::string *err = nullptr) {
  std::vector<std::string> store = {"framefold"};
  store.insert(store.end(), args.begin(), args.end());
  // The pointers refer into the strings of store, so store must not grow or change once this
  // vector is being filled.
  std::vector<char *> argv;
  for (auto &s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = framefold_main(static_cast<int>(store.size()), argv.data());
  // Pushes text still in the stdio buffer to the redirected descriptor while the capture is on.
  std::fflush(stdout);
  if (status) *status = rc;
  // Fetched even when the caller passed no err: this call ends the capture, and GoogleTest allows
  // one stderr capture at a time, so the next run would otherwise abort.
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return testing::internal::GetCapturedStdout();
}

// Expected once at the end of standard output whenever file names are processed, even when the
// list is empty; a rejected option or --version prints no hint.
const std::string kHint = "Postprocess with :  ffmpeg -f image2  -r 20 -i vid/li%4d.bmp ./demo.mpg \n";

// Reads a little-endian field. The casts through unsigned char matter where char is signed, since
// a byte of 0x80 or more would extend its sign over the higher bits. For the landscape file size
// the bytes 3E DE 00 00 give 62 + 222 * 256 = 56894.
uint32_t le32(const std::string &s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint32_t le16(const std::string &s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// The BMP byte for a raw byte, worked out pixel by pixel: raw bit i (pixel i,
// 1 = ink) goes to BMP bit 7 - i, and ink is palette index 0.
unsigned char bmp_byte(unsigned char raw) {
  // Built without BitReverseTable, so it can check the converter independently. For raw 0x12,
  // pixels 1 and 4 are ink, so bits 0x40 and 0x08 stay clear and the result is 0xFF - 0x48 = 0xB7.
  unsigned char out = 0;
  for (int pixel = 0; pixel < 8; ++pixel) {
    bool ink = (raw >> pixel) & 1;
    if (!ink) out |= static_cast<unsigned char>(0x80 >> pixel);
  }
  return out;
}

// The numbers hang together: raw_size is row_bytes * rows, width is row_bytes * 8, height is rows,
// and file_size is raw_size plus the 62 header bytes. For landscape that is 96 * 592 = 56832 and
// 56832 + 62 = 56894.
struct Geometry {
  std::size_t raw_size;
  int row_bytes, rows;
  const unsigned char *hdr;
  uint32_t file_size, width, height;
};
const Geometry kLandscape{56832, 96, 592, bmp_ls_hdr, 56894, 768, 592};
const Geometry kPortrait{81664, 88, 928, bmp_pt_hdr, 81726, 704, 928};

// A raw frame whose rows are all different, so any row mix-up shows.
std::string patterned_frame(const Geometry &g) {
  std::string raw(g.raw_size, '\0');
  // The r >> 8 term separates rows that lie 256 apart, whose r * 7 parts agree modulo 256: row 0
  // starts with 0, row 256 with (1792 + 1) & 0xFF = 1.
  for (int r = 0; r < g.rows; ++r)
    for (int i = 0; i < g.row_bytes; ++i)
      raw[static_cast<std::size_t>(r) * g.row_bytes + i] = static_cast<char>((r * 7 + i * 13 + (r >> 8)) & 0xFF);
  return raw;
}

}  // namespace

TEST(FramefoldHeaders, FieldsOfBothModes) {
  for (const Geometry &g : {kLandscape, kPortrait}) {
    // The length is given explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    std::string h(reinterpret_cast<const char *>(g.hdr), BMP_HDR_SIZE);
    EXPECT_EQ(h.substr(0, 2), "BM");
    EXPECT_EQ(le32(h, 2), g.file_size);
    EXPECT_EQ(le32(h, 6), 0u);
    // Pixel data start after the 14-byte file header, the 40-byte info header and two 4-byte
    // palette entries: 14 + 40 + 8 = 62.
    EXPECT_EQ(le32(h, 10), 62u);
    EXPECT_EQ(le32(h, 14), 40u);
    EXPECT_EQ(le32(h, 18), g.width);
    // A positive height means the rows are stored bottom-up, which is why the tests expect the raw
    // rows in reverse order.
    EXPECT_EQ(le32(h, 22), g.height);
    EXPECT_EQ(le16(h, 26), 1u);
    EXPECT_EQ(le16(h, 28), 1u);
    EXPECT_EQ(le32(h, 30), 0u);
    EXPECT_EQ(le32(h, 34), g.raw_size);
    EXPECT_EQ(le32(h, 38), 2835u);
    EXPECT_EQ(le32(h, 42), 2835u);
    // Zero colours used means the full palette for the bit depth, here two entries, in agreement
    // with the pixel offset of 62.
    EXPECT_EQ(le32(h, 46), 0u);
    EXPECT_EQ(le32(h, 50), 0u);
    EXPECT_EQ(le32(h, 54), 0x00000000u);  // black
    EXPECT_EQ(le32(h, 58), 0x00FFFFFFu);  // white
    // BMP rows are padded to a multiple of 4 bytes. 768 / 8 = 96 and 704 / 8 = 88 already are
    // multiples, so the pixel data are as large as the raw frame.
    EXPECT_EQ(g.width / 8 * g.height, g.raw_size);
  }
}

TEST(FramefoldHeaders, BitReverseTableFollowsTheRule) {
  // The table must hold the plain reversal without the inversion: 0x01 maps to 0x80 here, while
  // the finished BMP byte is 0x7F.
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ((BitReverseTable[b] >> (7 - i)) & 1, (b >> i) & 1) << "byte " << b << " bit " << i;
  }
}

TEST(Framefold, AllZeroLandscapeBecomesAllWhiteBmp) {
  TempDir d;
  std::string frame = d.file("li0001.bmp");
  write_bytes(frame, std::string(56832, '\0'));
  // Starts at a value that is no expected exit status, so the check below shows that the run
  // really set it.
  int status = -1;
  std::string out = run_framefold({frame}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, frame + " w=768 h=592\n" + kHint);
  std::string bmp = read_bytes(frame);
  ASSERT_EQ(bmp.size(), 56894u);
  EXPECT_EQ(bmp.substr(0, 62), std::string(reinterpret_cast<const char *>(bmp_ls_hdr), 62));
  EXPECT_EQ(bmp.substr(62), std::string(56832, '\xFF'));
}

TEST(Framefold, ByteConversion) {
  // raw byte -> BMP byte: bits reversed, then inverted (ink becomes black, index 0)
  const struct { unsigned char raw, bmp; } cases[] = {
      {0x00, 0xFF}, {0xFF, 0x00}, {0x01, 0x7F}, {0x80, 0xFE}, {0x0F, 0x0F}, {0x03, 0x3F}, {0xA5, 0x5A}, {0x12, 0xB7},
  };
  TempDir d;
  std::string frame = d.file("f.raw");
  // The eight test bytes go to the start of the first 96-byte raw row, so they stay side by side
  // in a single BMP row.
  std::string raw(56832, '\0');
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) raw[i] = static_cast<char>(cases[i].raw);
  write_bytes(frame, raw);
  run_framefold({frame});
  std::string bmp = read_bytes(frame);
  ASSERT_EQ(bmp.size(), 56894u);
  // The first raw row is the last BMP row.
  std::size_t last_row = 62 + 591 * 96;
  // last_row is 62 + 56736 = 56798, so the cases are found at offsets 56798 to 56805.
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(bmp[last_row + i]), cases[i].bmp) << "raw " << int(cases[i].raw);
    // Also holds bmp_byte to the hand-worked table, since the row test below builds its expected
    // pixels with it.
    EXPECT_EQ(bmp_byte(cases[i].raw), cases[i].bmp);
  }
}

TEST(Framefold, RowsReversedInBothModes) {
  for (const Geometry &g : {kLandscape, kPortrait}) {
    // A new directory for each mode, so the listing at the end must hold exactly the one frame.
    TempDir d;
    std::string frame = d.file("li0007.bmp");
    std::string raw = patterned_frame(g);
    write_bytes(frame, raw);
    std::string out = run_framefold({frame});
    EXPECT_EQ(out, frame + " w=" + std::to_string(g.width) + " h=" + std::to_string(g.height) + "\n" + kHint);
    std::string bmp = read_bytes(frame);
    ASSERT_EQ(bmp.size(), g.file_size);
    EXPECT_EQ(bmp.substr(0, 62), std::string(reinterpret_cast<const char *>(g.hdr), 62));
    std::string expect;
    for (int r = g.rows - 1; r >= 0; --r)
      for (int i = 0; i < g.row_bytes; ++i)
        expect.push_back(static_cast<char>(bmp_byte(static_cast<unsigned char>(raw[static_cast<std::size_t>(r) * g.row_bytes + i]))));
    // Compared as a bool so that a mismatch does not print tens of thousands of binary bytes.
    EXPECT_TRUE(bmp.substr(62) == expect) << "pixel data differ for width " << g.width;
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"li0007.bmp"});  // no scratch file left
  }
}

TEST(Framefold, SecondRunAndOtherSizesLeaveFilesUnchanged) {
  TempDir d;
  std::string a = d.file("li0001.bmp"), b = d.file("li0002.bmp");
  write_bytes(a, patterned_frame(kLandscape));
  write_bytes(b, patterned_frame(kPortrait));
  int status = -1;
  run_framefold({a, b}, &status);
  EXPECT_EQ(status, 0);
  std::string bmp_a = read_bytes(a), bmp_b = read_bytes(b);
  ASSERT_EQ(bmp_a.size(), 56894u);
  ASSERT_EQ(bmp_b.size(), 81726u);

  // Converted frames are done: a second run over them succeeds.
  std::string err;
  EXPECT_EQ(run_framefold({a, b}, &status, &err),
            a + ": already converted, left unchanged\n" + b + ": already converted, left unchanged\n" + kHint);
  EXPECT_EQ(err, "");
  EXPECT_EQ(status, 0);

  // Files of other sizes, and one of a BMP's size that framefold did not write,
  // could not be converted.
  std::string odd = d.file("notes.txt"), empty = d.file("empty"), alike = d.file("alike.bmp");
  // One byte short of a landscape frame: the size has to match exactly.
  write_bytes(odd, std::string(56831, 'x'));
  write_bytes(empty, "");
  // The size of a converted landscape frame without its header, so size alone must not pass for
  // "already converted".
  write_bytes(alike, std::string(56894, 'B'));
  // Mixes a finished frame with three refused files: the finished one is reported on standard
  // output, the others on standard error in argument order, and any refusal makes the status 1.
  std::string out = run_framefold({a, odd, empty, alike}, &status, &err);
  EXPECT_EQ(out, a + ": already converted, left unchanged\n" + kHint);
  EXPECT_EQ(err, "framefold: " + odd + ": 56831 bytes is not a raw frame, left unchanged\n" + "framefold: " + empty +
                     ": 0 bytes is not a raw frame, left unchanged\n" + "framefold: " + alike +
                     ": 56894 bytes is not a raw frame, left unchanged\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(read_bytes(a) == bmp_a);
  EXPECT_TRUE(read_bytes(b) == bmp_b);
  EXPECT_EQ(read_bytes(odd), std::string(56831, 'x'));
  EXPECT_EQ(read_bytes(alike), std::string(56894, 'B'));
  EXPECT_EQ(list_dir(d.path),
            (std::vector<std::string>{"alike.bmp", "empty", "li0001.bmp", "li0002.bmp", "notes.txt"}));
}

TEST(Framefold, MissingNamesAreReportedAndTheHintAlwaysComes) {
  int status = -1;
  std::string err;
  EXPECT_EQ(run_framefold({}, &status, &err), kHint);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  TempDir d;
  std::string frame = d.file("li0001.bmp");
  write_bytes(frame, std::string(56832, '\0'));
  // The missing name comes first, so the frame is converted only if the run continues after a
  // failure.
  EXPECT_EQ(run_framefold({d.file("nothing-here.bmp"), frame}, &status, &err), frame + " w=768 h=592\n" + kHint);
  EXPECT_EQ(err, "framefold: " + d.file("nothing-here.bmp") + ": No such file or directory\n");
  EXPECT_EQ(status, 1) << "a named file could not be converted";
  EXPECT_EQ(read_bytes(frame).size(), 56894u) << "the others are converted all the same";
}

TEST(Framefold, CommandLine) {
  int status = -1;
  std::string err;
  std::string out = run_framefold({"--help"}, &status, &err);
  EXPECT_EQ(status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.rfind("Usage: framefold [FRAME]...\n", 0), 0u) << out;
  EXPECT_EQ(err, "");
  EXPECT_EQ(run_framefold({"-h"}, &status), out);
  EXPECT_EQ(run_framefold({"--version"}, &status, &err), "framefold (Vandrel) " VANDREL_VERSION_NUMBER "\n" VANDREL_VERSION_NOTICE);
  EXPECT_EQ(status, 0);

  TempDir d;
  std::string frame = d.file("li0001.bmp");
  write_bytes(frame, std::string(56832, '\0'));
  // The bad option stands before a valid frame. The size check after the loop shows that options
  // are judged before any file is touched.
  for (std::vector<std::string> args : {std::vector<std::string>{"--frobnicate", frame}, {"-x", frame}}) {
    EXPECT_EQ(run_framefold(args, &status, &err), "") << args[0];
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("Usage: framefold"), std::string::npos) << err;
  }
  EXPECT_EQ(read_bytes(frame).size(), 56832u) << "a wrong command line converts nothing";

  // After "--" every argument is a file name, even one that looks like an option.
  char old[4096];
  // The argument must begin with a dash, which an absolute path cannot do, so the test works from
  // inside the directory. The current directory belongs to the whole process and is put back
  // before the results are checked.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  write_bytes("-f.bmp", std::string(81664, '\0'));
  out = run_framefold({"--", "-f.bmp"}, &status, &err);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(out, "-f.bmp w=704 h=928\n" + kHint);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_bytes(d.file("-f.bmp")).size(), 81726u);
}

TEST(Framefold, UserFileNamedDummySurvives) {
  TempDir d;
  ASSERT_EQ(mkdir(d.file("vid").c_str(), 0755), 0);
  // This file lies in the current directory and also beside li0002.bmp, so a scratch file of that
  // fixed name in either place would overwrite it.
  write_bytes(d.file("dummy"), "my notes");
  write_bytes(d.file("vid/li0001.bmp"), std::string(56832, '\0'));
  write_bytes(d.file("li0002.bmp"), std::string(81664, '\0'));
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  std::string out = run_framefold({"vid/li0001.bmp", "li0002.bmp"});
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(out, "vid/li0001.bmp w=768 h=592\nli0002.bmp w=704 h=928\n" + kHint);
  EXPECT_EQ(read_bytes(d.file("dummy")), "my notes");
  EXPECT_EQ(read_bytes(d.file("vid/li0001.bmp")).size(), 56894u);
  EXPECT_EQ(read_bytes(d.file("li0002.bmp")).size(), 81726u);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"dummy", "li0002.bmp", "vid"}));
  EXPECT_EQ(list_dir(d.file("vid")), std::vector<std::string>{"li0001.bmp"});
}

namespace {

// Must differ from framefold's own statuses (0, 1 and 2 in these tests) and from the set-up
// failures 3, 4 and 5 below, so that a test skips for this reason alone.
constexpr int kCannotDrop = 77;

// Runs framefold on one frame in a child process without root's privileges
// (root could read and write anything), in directory cwd, with its output
// going to out_path (standard error to out_path + ".err") and, when
// fsize_limit is not 0, files limited to that many bytes. Returns the child's
// exit status: framefold's, or kCannotDrop when privileges could not be
// dropped here.
int run_restricted(const std::string &frame, const std::string &out_path, const std::string &cwd = "/",
                   rlim_t fsize_limit = 0) {
  // Text left in the buffer would be copied into the child by fork and written out a second time.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Output is opened before privileges are dropped: a directory from mkdtemp has mode 0700, and
    // the restricted user could not create files in it.
    if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(3);
    if (!std::freopen((out_path + ".err").c_str(), "w", stderr)) _exit(3);
    if (chdir(cwd.c_str()) != 0) _exit(4);
    if (fsize_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      struct rlimit lim = {fsize_limit, fsize_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(5);
    }
    // The group goes first, because after setuid the process may no longer change it. A run that
    // is not root needs no drop, as file permissions already bind it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDrop);
    std::vector<char> name(frame.begin(), frame.end());
    name.push_back('\0');
    char prog[] = "framefold";
    char *argv[] = {prog, name.data(), nullptr};
    int status = framefold_main(2, argv);
    // _exit does not flush stdio buffers, so the output would be lost without these calls. _exit
    // is used so that the exit handlers inherited from the test program do not run in the child.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  if (!wait_child(pid, 60000, &status)) return -1;
  // Death by a signal is reported as in a shell, for example 128 + 9 = 137 for SIGKILL, and so
  // does not look like one of framefold's statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Framefold, UnreadableFrameIsLeftAsItWas) {
  TempDir d;
  // Opens the 0700 directory to the restricted user, so the frame's own mode is what causes the
  // failure.
  ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
  std::string frame = d.file("li0001.bmp");
  std::string raw = patterned_frame(kLandscape);
  write_bytes(frame, raw);
  ASSERT_EQ(chmod(frame.c_str(), 0000), 0);
  // Output goes to a second directory, which leaves the frame's directory listing free of anything
  // but framefold's own files.
  TempDir o;
  int rc = run_restricted(frame, o.file("out"));
  if (rc == kCannotDrop) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(rc, 1);
  // The size line appears although the frame cannot be opened: it is printed before the open is
  // tried.
  EXPECT_EQ(read_bytes(o.file("out")), frame + " w=768 h=592\n" + kHint);
  EXPECT_EQ(read_bytes(o.file("out.err")), "framefold: " + frame + ": cannot open (Permission denied), left unchanged\n");
  // Without root, the test itself could not read the frame back at mode 0000.
  ASSERT_EQ(chmod(frame.c_str(), 0644), 0);
  EXPECT_TRUE(read_bytes(frame) == raw);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"li0001.bmp"});
}

TEST(Framefold, FrameInReadOnlyDirectoryIsLeftAsItWas) {
  TempDir d;
  std::string frame = d.file("li0001.bmp");
  std::string raw = patterned_frame(kPortrait);
  write_bytes(frame, raw);
  // The frame itself is readable and writable, which leaves the directory's mode as the obstacle.
  ASSERT_EQ(chmod(frame.c_str(), 0666), 0);
  ASSERT_EQ(chmod(d.path.c_str(), 0555), 0);
  TempDir o;
  int rc = run_restricted(frame, o.file("out"));
  if (rc == kCannotDrop) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(read_bytes(o.file("out")), frame + " w=704 h=928\n" + kHint);
  EXPECT_EQ(read_bytes(o.file("out.err")),
            "framefold: " + frame + ": cannot create a scratch file (Permission denied), left unchanged\n");
  EXPECT_TRUE(read_bytes(frame) == raw);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"li0001.bmp"});
}

TEST(Framefold, ScratchFileLivesBesideTheFrame) {
  // The current directory cannot be written; the frame's own directory can.
  TempDir cwd, d;
  // A scratch file made in the current directory would fail here and turn the status into 1.
  ASSERT_EQ(chmod(cwd.path.c_str(), 0555), 0);
  ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
  std::string frame = d.file("li0003.bmp");
  write_bytes(frame, std::string(56832, '\0'));
  ASSERT_EQ(chmod(frame.c_str(), 0666), 0);
  TempDir o;
  int rc = run_restricted(frame, o.file("out"), cwd.path);
  if (rc == kCannotDrop) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_bytes(o.file("out")), frame + " w=768 h=592\n" + kHint);
  EXPECT_EQ(read_bytes(o.file("out.err")), "");
  EXPECT_EQ(read_bytes(frame).size(), 56894u);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"li0003.bmp"});
  EXPECT_TRUE(list_dir(cwd.path).empty());
}

TEST(Framefold, FailedWriteLeavesFrameAndNoScratch) {
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
  std::string frame = d.file("li0004.bmp");
  std::string raw = patterned_frame(kLandscape);
  write_bytes(frame, raw);
  ASSERT_EQ(chmod(frame.c_str(), 0666), 0);  // the restricted user may write the frame
  TempDir o;
  ASSERT_EQ(chmod(o.path.c_str(), 0777), 0);
  // Files may not grow past 20,000 bytes: the BMP cannot be written whole.
  int rc = run_restricted(frame, o.file("out"), "/", 20000);
  if (rc == kCannotDrop) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(read_bytes(o.file("out")), frame + " w=768 h=592\n" + kHint);
  EXPECT_EQ(read_bytes(o.file("out.err")),
            "framefold: " + frame + ": cannot write the BMP (File too large), left unchanged\n");
  EXPECT_TRUE(read_bytes(frame) == raw);
  // The partly written scratch file must be gone as well, not just the frame intact.
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"li0004.bmp"});
}
