// Tests of Trackhound against the simulated disk-reader interface: record
// streams played through the parallel-port handshake, checked on the console,
// in the log and in the image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/trackhound/th_port_sim.h"
#include "tools/trackhound/trackhound.h"
#include "shell/version.h"
#include "support/child.h"

namespace {

// Callback for nftw. std::remove deletes files as well as empty directories, so one call serves
// both, and its non-zero result on failure stops the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return std::remove(path); }

// A scratch directory that is the current directory while the test runs.
struct WorkDir {
  std::string path;
  std::string old;
  WorkDir() {
    // mkdtemp writes the final name into this array, so it has to be a writable buffer and not a
    // string literal.
    char tmpl[] = "/tmp/trackhound-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "";
    char buf[4096];
    // The old directory has to be read before chdir below, because the destructor goes back to it.
    if (getcwd(buf, sizeof buf)) old = buf;
    // An empty path is the sign of failure for both later users: SetUp refuses to run the test,
    // and the destructor removes nothing.
    if (!path.empty() && chdir(path.c_str()) != 0) path.clear();
  }
  ~WorkDir() {
    // The directory is left before it is deleted, so the process does not stay in a directory that
    // no longer exists.
    if (!old.empty() && chdir(old.c_str()) != 0) std::perror("chdir");
    // FTW_DEPTH visits the contents before their directory, which remove needs, as it only deletes
    // empty directories. FTW_PHYS keeps the walk from following symbolic links out of the scratch
    // tree.
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

// A file that cannot be opened gives the same empty string as an empty file. Tests that must tell
// the two apart also check the size, the directory listing or the result of a removal.
std::string read_bytes(const std::string &path) {
  std::string out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// ASSERT_NE returns from the enclosing function, which must therefore be void. A failure here
// marks the test as failed but does not stop its body.
void write_bytes(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<std::string> list_cwd() {
  std::vector<std::string> names;
  if (DIR *d = opendir(".")) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives names in no particular order, so they are sorted to be comparable with fixed
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The interface's transfer checksum, as the reader documents it.
int checksum(const std::string &data) {
  int c = 0;
  for (unsigned char b : data) c = (c * 4 + b) % 13000;
  return c;
}

std::string hex(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

std::string hex4(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%4.4x", v);
  return b;
}

// Builds a sector that depends on the seed: seed 1 starts 31, 38, 45. As 7 is odd, the 256 bytes
// take each value once, so every such sector contains a ";" and a zero byte. A reader that ended
// the data at ";" instead of after 256 bytes would fail these tests.
std::string sector_data(int seed) {
  std::string d(256, '\0');
  for (int i = 0; i < 256; ++i) d[i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return d;
}

// The tag carries its own trailing space, and the identifier is hex without padding, so hdr(0x0a)
// gives "SCT a 0000;".
std::string hdr(int id, const std::string &status = "0000", const char *tag = "SCT ") {
  return tag + hex(id) + " " + status + ";";
}
std::string dta(const std::string &data) { return "DTA " + data + ";"; }
std::string crc(int v) { return "CRC " + hex(v) + ";"; }
// A sector as the interface sends it when all is well.
std::string sector(int id, const std::string &data, const char *tag = "SCT ") {
  return hdr(id, "0000", tag) + dta(data) + crc(checksum(data));
}
// The end record and the one byte that the program takes after the image.
const std::string kEnd = "END;!";

// Console and log lines of a sector that arrived complete.
std::string con_line(int c, int id, int r, int t, const char *status = "0000") {
  char b[128];
  std::snprintf(b, sizeof b, "Cnt= %4.4x  Sect= %4.4x %s  R=%4.4x T=%4.4x  %s\n", c, id, status, r, t,
                r == t ? "OK" : "ER");
  return b;
}
// Same values as con_line, with the log's shorter labels. The two layouts are compared exactly, so
// a change of spacing in either output fails the tests.
std::string log_line(int c, int id, int r, int t, const char *status = "0000") {
  char b[128];
  std::snprintf(b, sizeof b, "C) %4.4x S) %4.4x %s  R=%4.4x T=%4.4x  %s\n", c, id, status, r, t,
                r == t ? "OK" : "ER");
  return b;
}

// Console text before the first record for the base name "disk". It ends without a newline, so the
// first sector line continues on the same line.
const std::string kStart = "logging into disk.log\nAny key to start...Started...";
const std::string kClose =
    "Generating non-interleaved image disk.img_ni\nPostprocess with ./pagesmith -parchk \nImage has been written";
// 37632 sectors (0x9300) of 256 bytes make 9633792 bytes. The highest valid identifier is
// therefore 0x92ff, and the image has this size however few sectors arrive.
const std::size_t kImageSize = 37632u * 256u;

struct RunResult {
  int rc;
  std::string out, err;
};

// Runs the program against the simulated interface, which answers at reader_base.
RunResult run_trackhound(const std::string &stream, std::vector<std::string> args = {"disk"},
                         unsigned short reader_base = LPT_DEFAULT_BASE) {
  sim_reader_load(stream);
  sim_reader_base = reader_base;
  std::vector<std::string> store = {"Trackhound"};
  store.insert(store.end(), args.begin(), args.end());
  // The pointers refer into the strings of store, so store must be complete before this loop and
  // stay unchanged until the program returns. The null pointer that follows ends argv as in a
  // normal main.
  std::vector<char *> argv;
  for (auto &s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  // A temporary file with one newline stands in for the keyboard, so the "Any key to start" prompt
  // does not wait for a person.
  std::FILE *keys = std::tmpfile();
  if (keys) {
    std::fputs("\n", keys);
    std::rewind(keys);
  }
  // Text still buffered from earlier would otherwise be written out during the capture and appear
  // in r.out.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunResult r;
  r.rc = trackhound_main(static_cast<int>(store.size()), argv.data(), keys);
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  if (keys) std::fclose(keys);
  return r;
}

// Sector n occupies bytes n*256 to n*256+255. substr throws when the image is shorter than the
// start, which is why many tests assert the full size first.
std::string image_sector(const std::string &image, int id) { return image.substr(static_cast<std::size_t>(id) * 256, 256); }

class Trackhound : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test creates or removes
    // files in the directory it was started from.
    ASSERT_FALSE(dir.path.empty());
    // The simulator's switches are globals that outlive a test. They are set back here so that a
    // delay or refusal chosen by one test does not reach the next.
    sim_reader_delay = 0;
    sim_refuse_perm_on = sim_refuse_perm_off = false;
  }
  // Checks that the whole stream was taken, including the byte after "END;", with nothing read
  // past it, and that port access was requested and given back once. The counts concern the latest
  // run: tests with several runs call this after each and still expect 1.
  void expect_clean_handshake(const std::string &stream) {
    EXPECT_EQ(sim_protocol_errors, 0) << sim_first_error;
    EXPECT_EQ(sim_bytes_taken, stream.size());
    EXPECT_EQ(sim_overrun, 0u);
    EXPECT_EQ(sim_perm_on_calls, 1);
    EXPECT_EQ(sim_perm_off_calls, 1);
  }
  // A member of the fixture, so each test gets a fresh directory before SetUp, and it is removed
  // when the fixture is destroyed.
  WorkDir dir;
};

}  // namespace

TEST_F(Trackhound, WrongCommandLineGivesTheUsageWithoutTouchingThePort) {
  // In turn: no name, two names, an unknown option, an option without its value, a value that is
  // no number, address zero, and an address without a disk name.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {}, {"a", "b"}, {"--frobnicate", "disk"}, {"--port"}, {"--port", "xyz", "disk"}, {"--port", "0", "disk"},
           {"--port", "0x3BC"}}) {
    RunResult r = run_trackhound(kEnd, args);
    EXPECT_EQ(r.rc, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage : Trackhound <dskname>\n"), std::string::npos) << r.err;
    EXPECT_FALSE(sim_port_touched);
    EXPECT_EQ(sim_perm_on_calls, 0);
    EXPECT_TRUE(list_cwd().empty());
  }
  // 0x10000 is one more than a 16-bit address can hold. rfind with position 0 matches only at the
  // start, so this message has to come before the usage text.
  RunResult r = run_trackhound(kEnd, {"--port", "0x10000", "disk"});
  EXPECT_EQ(r.err.rfind("Trackhound: invalid port address '0x10000'\n", 0), 0u) << r.err;
}

// --help and --version answer on standard output; neither is taken as a disk name.
TEST_F(Trackhound, HelpAndVersion) {
  for (const char *opt : {"--help", "-h"}) {
    RunResult r = run_trackhound(kEnd, {opt});
    EXPECT_EQ(r.rc, 0) << opt;
    EXPECT_EQ(r.out.rfind("Usage : Trackhound <dskname>\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--port ADDR"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(sim_port_touched);
    EXPECT_TRUE(list_cwd().empty()) << "no files named after the option";
  }
  RunResult r = run_trackhound(kEnd, {"--version"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "Trackhound (Vandrel) " VANDREL_VERSION_NUMBER "\n" VANDREL_VERSION_NOTICE);
  EXPECT_FALSE(sim_port_touched);
}

// An interface at another base is reached with --port, before or after the name.
TEST_F(Trackhound, PortOptionMovesEveryAccess) {
  std::string d = sector_data(30);
  std::string stream = sector(0, d) + kEnd;
  // 632 is 0x278 in decimal, so both number bases and both spellings of the option are covered.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "0x278", "disk"}, {"disk", "--port=632"}}) {
    // Without the removal, files left by the first round could satisfy the checks of the second.
    std::remove("disk.log");
    std::remove("disk.img_ni");
    RunResult r = run_trackhound(stream, args, 0x278);
    EXPECT_EQ(r.rc, 0) << r.err;
    expect_clean_handshake(stream);
    EXPECT_EQ(image_sector(read_bytes("disk.img_ni"), 0), d);
  }
}

TEST(TrackhoundChecksum, ExamplesOfTheInterface) {
  unsigned char zeros[256] = {}, ones[256], ramp[256];
  for (int i = 0; i < 256; ++i) {
    ones[i] = 0xFF;
    ramp[i] = static_cast<unsigned char>(i);
  }
  // These fixed results check the program's own function without relying on the checksum helper
  // above, so an error shared by both would still show.
  EXPECT_EQ(sect_checksum(zeros), 0);
  EXPECT_EQ(sect_checksum(ones), 6075);
  EXPECT_EQ(sect_checksum(ramp), 6703);
}

TEST_F(Trackhound, MissingSectorsReportedAndImageAtTheRightOffsets) {
  sim_reader_delay = 3;  // the interface answers a few polls late
  std::string d0 = sector_data(1), d1 = sector_data(2), d4 = sector_data(3);
  std::string stream = sector(0, d0) + sector(1, d1) + sector(4, d4) + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 0);
  int c0 = checksum(d0), c1 = checksum(d1), c4 = checksum(d4);
  // Sectors 2 and 3 are reported when the header of 4 arrives. The missing ones move the count
  // along, so the third sector received is shown with count 4, not 2.
  EXPECT_EQ(r.out, kStart + con_line(0, 0, c0, c0) + con_line(1, 1, c1, c1) + "ERR :missing sector 2\n" +
                       "ERR :missing sector 3\n" + con_line(4, 4, c4, c4) + kClose);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes("disk.log"), log_line(0, 0, c0, c0) + log_line(1, 1, c1, c1) + "ERR :missing sector 2\n" +
                                        "ERR :missing sector 3\n" + log_line(4, 4, c4, c4));
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 0), d0);
  EXPECT_EQ(image_sector(image, 1), d1);
  EXPECT_EQ(image_sector(image, 4), d4);
  // Everything but sectors 0, 1 and 4: bytes 512 to 1023 are sectors 2 and 3, and byte 1280 starts
  // sector 5. Sectors that never arrived must read as zeros.
  std::string rest = image.substr(256 * 2, 256 * 2) + image.substr(256 * 5);
  EXPECT_EQ(rest.find_first_not_of('\0'), std::string::npos);
  expect_clean_handshake(stream);
  // The first control values are compared literally, so a change in their order or value fails
  // here even if the data still arrives.
  EXPECT_EQ(sim_control_start, "F6 F7 F7 FF F7 FF F7 FF ");
  EXPECT_EQ(list_cwd(), (std::vector<std::string>{"disk.img_ni", "disk.log"}));
}

TEST_F(Trackhound, CheckOffRecordsStopTheMissingSectorReport) {
  // After either record the jumps from 0 to 0x0a and 0x14 give no missing-sector lines, and the
  // count just goes 0, 1, 2. RST also leaves a message, whose console form has no newline and
  // whose log form is spelled differently.
  const struct { std::string record, console, log; } cases[] = {
      {"CK0;", "", ""},
      {"RST;", "Error reset", "ERRor reset\n"},
  };
  for (const auto &k : cases) {
    std::string d = sector_data(5);
    int c = checksum(d);
    std::string stream = sector(0, d) + k.record + sector(0x0a, d) + sector(0x14, d) + kEnd;
    RunResult r = run_trackhound(stream);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, kStart + con_line(0, 0, c, c) + k.console + con_line(1, 0x0a, c, c) + con_line(2, 0x14, c, c) +
                         kClose)
        << k.record;
    EXPECT_EQ(read_bytes("disk.log"), log_line(0, 0, c, c) + k.log + log_line(1, 0x0a, c, c) + log_line(2, 0x14, c, c));
    expect_clean_handshake(stream);
  }
}

TEST_F(Trackhound, AlternativeTagsActLikeTheirTwins) {
  std::string d0 = sector_data(7), d3 = sector_data(8);
  // The run with the usual tags supplies the expected output, which is read before the second run
  // overwrites the files.
  RunResult plain = run_trackhound(sector(0, d0) + sector(3, d3) + "END;!");
  std::string plain_log = read_bytes("disk.log"), plain_img = read_bytes("disk.img_ni");
  std::string stream = sector(0, d0, "[CT ") + sector(3, d3, "[CT ") + " ND;!";
  RunResult alt = run_trackhound(stream);
  EXPECT_EQ(alt.rc, 0);
  EXPECT_EQ(alt.out, plain.out);
  // Makes sure the headers really were understood: two runs that both ignored them could also
  // agree.
  EXPECT_NE(alt.out.find("ERR :missing sector 2\n"), std::string::npos);
  EXPECT_EQ(read_bytes("disk.log"), plain_log);
  // A plain comparison in EXPECT_TRUE keeps a failure from printing two images of over 9 MB.
  EXPECT_TRUE(read_bytes("disk.img_ni") == plain_img);
  EXPECT_EQ(image_sector(plain_img, 3), d3);
  expect_clean_handshake(stream);
}

TEST_F(Trackhound, SyncErrorsResynchronise) {
  std::string d0 = sector_data(9), d1 = sector_data(10), d2 = sector_data(11);
  int c0 = checksum(d0), c1 = checksum(d1), c2 = checksum(d2);
  // An unknown tag loses everything up to the next ";"; a data record that is
  // not closed by ";" loses just that byte.
  std::string stream = sector(0, d0) + "XY1 lost text, SCT 5 0000;" + sector(1, d1) + hdr(2) + "DTA " + d2 + "X" +
                       crc(c2) + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 0);
  // The bad tag is shown with all four of its characters, including the space. For sector 2 the
  // words "Sync error" stand in the middle of the line, because the header is printed before the
  // data's closing byte is checked.
  EXPECT_EQ(r.out, kStart + con_line(0, 0, c0, c0) + "Sync error - XY1 \nResyncing..." + con_line(1, 1, c1, c1) +
                       "Cnt= 0002  Sect= 0002 0000 Sync error R=" + hex4(c2) + " T=" + hex4(c2) + "  OK\n" + kClose);
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 2), d2);
  // The "SCT 5" inside the lost text must not be taken as a header, so sector 5 stays zero.
  EXPECT_EQ(image_sector(image, 5), std::string(256, '\0'));
  expect_clean_handshake(stream);
}

TEST_F(Trackhound, ChecksumsOnTheWireAndMismatch) {
  std::string ones(256, '\xFF'), ramp(256, '\0'), bad = sector_data(12);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<char>(i);
  int cb = checksum(bad);
  // The first three checksums are literals: 0x17bb is 6075 and 0x1a2f is 6703. The last has its
  // lowest bit flipped, so it differs from the true one whatever the data.
  std::string stream = hdr(0) + dta(std::string(256, '\0')) + crc(0) + hdr(1) + dta(ones) + crc(0x17bb) + hdr(2) +
                       dta(ramp) + crc(0x1a2f) + hdr(3, "00FF") + dta(bad) + crc(cb ^ 1) + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kStart + con_line(0, 0, 0, 0) + con_line(1, 1, 6075, 0x17bb) + con_line(2, 2, 6703, 0x1a2f) +
                       con_line(3, 3, cb, cb ^ 1, "00FF") + kClose);
  EXPECT_NE(read_bytes("disk.log").find(log_line(3, 3, cb, cb ^ 1, "00FF")), std::string::npos);
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 1), ones);
  EXPECT_EQ(image_sector(image, 3), bad);  // a mismatch is only reported
  expect_clean_handshake(stream);
}

TEST_F(Trackhound, RepeatedSectorKeepsItsLastData) {
  std::string first = sector_data(13), second = sector_data(14), early = sector_data(15);
  int c1 = checksum(first), c2 = checksum(second), ce = checksum(early);
  // Data before any header goes to sector 0; a repeated identifier is not missing.
  std::string stream = dta(early) + crc(ce) + sector(1, first) + sector(1, second) + kEnd;
  RunResult r = run_trackhound(stream);
  // The early data has no header, so its line starts at " R=" and it does not advance the count.
  // Sector 0 is still reported missing, although its data is in the image, because the report goes
  // by headers.
  EXPECT_EQ(r.out, kStart + " R=" + hex4(ce) + " T=" + hex4(ce) + "  OK\n" + "ERR :missing sector 0\n" +
                       con_line(1, 1, c1, c1) + con_line(2, 1, c2, c2) + kClose);
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 0), early);
  EXPECT_EQ(image_sector(image, 1), second);
}

TEST_F(Trackhound, IdentifiersOutsideTheDiskAreDropped) {
  std::string d = sector_data(16), last = sector_data(17);
  int c = checksum(d), cl = checksum(last);
  std::string ok = " R=" + hex4(c) + " T=" + hex4(c) + "  OK\n";
  // 0x9300 is the first identifier past the end, and the 19-digit one does not fit 64 bits. The
  // data and checksum after each bad header must still be consumed, or the following records would
  // be read out of step. CK0 comes before the last sector because the jump to 0x92ff would
  // otherwise give thousands of missing-sector lines.
  std::string stream = sector(0, d) + sector(0x9300, d) + sector(1, d) + "SCT 123456789abcdef0123 0000;" + dta(d) +
                       crc(c) + "SCT -5 0000;" + dta(d) + crc(c) + "SCT zz;" + dta(d) + crc(c) + "CK0;" +
                       sector(0x92ff, last) + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 0);
  const std::string beyond = "ERR :sector 37632 beyond the end of the disk, its data dropped\n";
  // The largest 64-bit value: an identifier that is too long is held at this limit and does not
  // wrap round to a sector inside the disk.
  const std::string huge = "ERR :sector 18446744073709551615 beyond the end of the disk, its data dropped\n";
  // The unreadable headers print no count but still use one up: the line before them has 3, they
  // take 4 and 5, and the last sector shows 6.
  EXPECT_EQ(r.out, kStart + con_line(0, 0, c, c) + beyond + con_line(1, 0x9300, c, c) + con_line(2, 1, c, c) + huge +
                       "Cnt= 0003  Sect= ffffffffffffffff 0000 " + ok +
                       "ERR :unreadable sector header \"-5 0000\", its data dropped\n" + ok +
                       "ERR :unreadable sector header \"zz\", its data dropped\n" + ok + con_line(6, 0x92ff, cl, cl) +
                       kClose);
  EXPECT_EQ(read_bytes("disk.log"), log_line(0, 0, c, c) + beyond + log_line(1, 0x9300, c, c) +
                                        log_line(2, 1, c, c) + huge + "C) 0003 S) ffffffffffffffff 0000 " + ok +
                                        "ERR :unreadable sector header \"-5 0000\", its data dropped\n" + ok +
                                        "ERR :unreadable sector header \"zz\", its data dropped\n" + ok +
                                        log_line(6, 0x92ff, cl, cl));
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 0), d);
  EXPECT_EQ(image_sector(image, 1), d);
  EXPECT_EQ(image_sector(image, 0x92ff), last);
  // Starts after sector 1 and ends just before 0x92ff, so dropped data that landed anywhere
  // between would be found.
  std::string between = image.substr(2 * 256, (0x92ff - 2) * 256);
  EXPECT_EQ(between.find_first_not_of('\0'), std::string::npos);
  expect_clean_handshake(stream);
}

TEST_F(Trackhound, OverlongRecordTextIsCutNotOverflowed) {
  std::string d = sector_data(18);
  int c = checksum(d);
  // CK0 comes first so that starting at sector 7 gives no missing-sector lines. The true checksum
  // digits follow 600 zeros and fall past the cut, which is why T is 0000 and the result ER. The
  // cut text must still be read up to its ";", as the handshake check at the end confirms.
  std::string stream = "CK0;SCT 7 " + std::string(1000, 'S') + ";" + dta(d) + "CRC " + std::string(600, '0') +
                       hex(c) + ";" + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 0);
  // 255 characters of text are kept: "7 " and 253 of the status word; of the
  // checksum record only zeros.
  EXPECT_EQ(r.out, kStart + "Cnt= 0000  Sect= 0007 " + std::string(253, 'S') + "  R=" + hex4(c) + " T=0000  ER\n" +
                       kClose);
  EXPECT_EQ(image_sector(read_bytes("disk.img_ni"), 7), d);
  expect_clean_handshake(stream);
}

TEST_F(Trackhound, BaseNameIsTheFirstWordOfAtMost72Characters) {
  std::string longname(80, 'a');
  const struct { std::string arg, base; } cases[] = {
      {"disk1 extra words", "disk1"},
      {longname, std::string(72, 'a')},
  };
  for (const auto &k : cases) {
    // A stream with only the end record still yields a full-size image and an empty log.
    std::string stream = kEnd;
    RunResult r = run_trackhound(stream, {k.arg});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "logging into " + k.base + ".log\n");
    EXPECT_NE(r.out.find("Generating non-interleaved image " + k.base + ".img_ni\n"), std::string::npos);
    EXPECT_EQ(read_bytes(k.base + ".img_ni").size(), kImageSize);
    EXPECT_EQ(read_bytes(k.base + ".log"), "");
    // Besides making room for the next case, a successful removal proves that the file exists; for
    // the log, the empty read above would not.
    EXPECT_EQ(std::remove((k.base + ".img_ni").c_str()), 0);
    EXPECT_EQ(std::remove((k.base + ".log").c_str()), 0);
  }
}

TEST_F(Trackhound, ExistingFilesAreOverwritten) {
  // Both old files differ in length from the new ones, so leftovers of the old content would show
  // in the exact comparisons below.
  write_bytes("disk.log", "old log text that is longer than the new one\n");
  write_bytes("disk.img_ni", std::string(1000, 'x'));
  std::string d = sector_data(19);
  int c = checksum(d);
  RunResult r = run_trackhound(sector(0, d) + kEnd);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(read_bytes("disk.log"), log_line(0, 0, c, c));
  std::string image = read_bytes("disk.img_ni");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_EQ(image_sector(image, 0), d);
  EXPECT_EQ(list_cwd(), (std::vector<std::string>{"disk.img_ni", "disk.log"}));
}

TEST_F(Trackhound, PortRefusedAtTheStart) {
  sim_refuse_perm_on = true;
  RunResult r = run_trackhound(sector(0, sector_data(20)) + kEnd);
  EXPECT_EQ(r.rc, 1);
  // The log's name is announced before port access is requested, but neither the prompt nor any
  // file comes before that request succeeds.
  EXPECT_EQ(r.out, "logging into disk.log\n");
  EXPECT_EQ(r.err, "ioperm: Operation not permitted\n");
  EXPECT_EQ(sim_bytes_taken, 0u);
  EXPECT_TRUE(list_cwd().empty());
}

TEST_F(Trackhound, PortRefusedAtTheEndAfterTheImageIsWritten) {
  sim_refuse_perm_off = true;
  std::string d = sector_data(21);
  std::string stream = sector(0, d) + kEnd;
  RunResult r = run_trackhound(stream);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "ioperm: Operation not permitted\n");
  // Giving back the port comes between the "Postprocess" line and the final message, so a refusal
  // there loses only the message. The image is already complete.
  EXPECT_EQ(r.out.find("Image has been written"), std::string::npos);
  EXPECT_NE(r.out.find("Postprocess with ./pagesmith -parchk \n"), std::string::npos);
  EXPECT_EQ(image_sector(read_bytes("disk.img_ni"), 0), d);
  EXPECT_EQ(sim_bytes_taken, stream.size());
}

TEST_F(Trackhound, FilesThatCannotBeCreatedStopTheRunBeforeReading) {
  // No such directory: the image cannot be made, nothing is created.
  RunResult r = run_trackhound(sector(0, sector_data(22)) + kEnd, {"nodir/disk"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "logging into nodir/disk.log\nAny key to start...Started...");
  // The message begins with a newline because the console line ending in "Started..." is still
  // open.
  EXPECT_EQ(r.err, "\nTrackhound: cannot create the image file nodir/disk.img_ni: No such file or directory\n");
  EXPECT_EQ(sim_bytes_taken, 0u);
  // Access to the port was already granted at this point, so the failing path has to give it back
  // too.
  EXPECT_EQ(sim_perm_off_calls, 1);
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_error;
  EXPECT_TRUE(list_cwd().empty());

  // The log's name is taken by a directory: the image's temporary file goes again.
  ASSERT_EQ(mkdir("disk.log", 0755), 0);
  r = run_trackhound(sector(0, sector_data(22)) + kEnd);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, kStart);
  EXPECT_EQ(r.err, "\nTrackhound: cannot create the log file disk.log: Is a directory\n");
  EXPECT_EQ(sim_bytes_taken, 0u);
  EXPECT_EQ(sim_perm_off_calls, 1);
  EXPECT_EQ(list_cwd(), std::vector<std::string>{"disk.log"});
}

TEST_F(Trackhound, ImageThatCannotBeWrittenIsReported) {
  // Nothing can replace a directory: that is known before the first byte is read.
  ASSERT_EQ(mkdir("disk.img_ni", 0755), 0);
  RunResult r = run_trackhound(sector(0, sector_data(23)) + kEnd);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, kStart);
  EXPECT_EQ(r.err, "\nTrackhound: cannot create the image file disk.img_ni: Is a directory\n");
  EXPECT_EQ(sim_bytes_taken, 0u);
  EXPECT_EQ(sim_perm_off_calls, 1);
  EXPECT_EQ(list_cwd(), std::vector<std::string>{"disk.img_ni"});  // no log, no temporary file
}

// Under the file-size limit alone (SIGXFSZ at its default, which kills):
// Trackhound ignores the signal itself and reports the failed write.
TEST_F(Trackhound, FileSizeLimitDoesNotKillTheProgram) {
  write_bytes("disk.img_ni", "the previous image");
  std::string stream = sector(0, sector_data(25)) + kEnd;
  std::fflush(stdout);
  // The limit and the redirected streams would stay in force for the whole test process, so the
  // run happens in a child. stdout is flushed first because the child would inherit a copy of any
  // buffered text.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    // 65536 bytes leave room for the log and the messages but not for the image.
    struct rlimit lim = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(5);
    if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) _exit(3);
    sim_reader_load(stream);
    char prog[] = "Trackhound", name[] = "disk";
    char *argv[] = {prog, name, nullptr};
    int rc = trackhound_main(2, argv, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips destructors, so the child does not delete the scratch directory the parent still
    // needs. It also skips flushing, hence the explicit flushes. The codes tell failures apart: 5
    // for the limit, 3 for the redirection, 6 for a wrong result.
    _exit(rc == 1 ? 0 : 6);
  }
  int status = 0;
  ASSERT_TRUE(wait_child(pid, 60000, &status));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes("err.txt"), "Trackhound: cannot write the image file disk.img_ni: File too large\n");
  // The old image survives because the new one is written to a temporary file and does not take
  // the final name until it is complete.
  EXPECT_EQ(read_bytes("disk.img_ni"), "the previous image");
}

TEST_F(Trackhound, FailedImageWriteKeepsTheOldImage) {
  write_bytes("disk.img_ni", "the previous image");
  std::string d = sector_data(24);
  std::string stream = sector(0, d) + kEnd;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Files may not grow past 64 KiB here: the log fits, the image does not.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(5);
    if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) _exit(3);
    sim_reader_load(stream);
    char prog[] = "Trackhound", name[] = "disk";
    char *argv[] = {prog, name, nullptr};
    int rc = trackhound_main(2, argv, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The simulator's counters in the child are its own copy, so the bytes taken must be checked
    // here and passed on through the exit code. All of them being taken shows that the run failed
    // at the image and not earlier.
    _exit(rc == 1 && sim_bytes_taken == stream.size() ? 0 : 6);
  }
  int status = 0;
  ASSERT_TRUE(wait_child(pid, 60000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes("err.txt"), "Trackhound: cannot write the image file disk.img_ni: File too large\n");
  EXPECT_EQ(read_bytes("out.txt").find("Image has been written"), std::string::npos);
  EXPECT_EQ(read_bytes("disk.img_ni"), "the previous image");
  // The full listing shows that the unfinished temporary image is gone while the log is kept.
  EXPECT_EQ(list_cwd(), (std::vector<std::string>{"disk.img_ni", "disk.log", "err.txt", "out.txt"}));
}
