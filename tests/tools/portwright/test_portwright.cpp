// Tests of portwright against the simulated parallel port, 8255 and ATA drive
// (tools/portwright/port_sim.cpp): the start sequence and its listing, the
// sector layout on the drive, images written and read back, and the failures.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "tools/portwright/port_io.h"
#include "tools/portwright/port_sim.h"
#include "tools/portwright/portwright.h"
#include "shell/version.h"

using namespace pw;

namespace {

std::string captured(const std::function<void()> &body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Standard output and standard error of body, each on its own.
struct Streams {
  std::string out, err;
};
Streams captured_both(const std::function<void()> &body) {
  Streams s;
  testing::internal::CaptureStderr();
  s.out = captured(body);
  s.err = testing::internal::GetCapturedStderr();
  return s;
}

int run(std::vector<std::string> args) {
  args.insert(args.begin(), "portwright");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return portwright_main(static_cast<int>(args.size()), argv.data());
}

// Byte k of image sector i: the sector number in bytes 0 and 1, then a pattern.
unsigned char image_byte(long i, int k) {
  if (k == 0) return static_cast<unsigned char>(i >> 8);
  if (k == 1) return static_cast<unsigned char>(i);
  return static_cast<unsigned char>(i * 7 + k * 13 + (i >> 5));
}

std::vector<unsigned char> make_image(long sectors) {
  std::vector<unsigned char> img(static_cast<size_t>(sectors) * 256);
  for (long i = 0; i < sectors; ++i)
    for (int k = 0; k < 256; ++k) img[static_cast<size_t>(i) * 256 + k] = image_byte(i, k);
  return img;
}

void write_file(const std::string &path, const std::vector<unsigned char> &data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// Number of image sectors whose ATA sector on the drive (2 heads, 50 sectors
// per track) does not hold the sector's 128 words, high byte first, and zeros.
long misplaced_sectors(long sectors) {
  long bad = 0;
  for (long i = 0; i < sectors; ++i) {
    long track = i / 48;
    long lba = sim_lba(static_cast<int>(track / 2), static_cast<int>(track % 2),
                       static_cast<int>(i % 48 + 1));
    for (int j = 0; j < 256; ++j) {
      unsigned want = j < 128 ? (image_byte(i, 2 * j) << 8) | image_byte(i, 2 * j + 1) : 0;
      if (sim_word(lba, j) != want) {
        ++bad;
        break;
      }
    }
  }
  return bad;
}

class Portwright : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/portwright-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sim_attach_drive(490, 4, 32); // a 32 MB drive
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const char *name) const { return dir + "/" + name; }

  // The drive set up for cartridge images, its listing discarded.
  void set_up_drive() {
    ASSERT_TRUE(open_port());
    captured([] { drive_setup(); });
    ASSERT_EQ(sim_cur_heads, 2);
    ASSERT_EQ(sim_cur_sectors, 50);
  }
};

// The listing of one identification as id_sect prints it, after the progress
// line of the identification read.
std::string listing(int cyl, int heads, int spt, int lcyl, int lheads, int lspt, const char *model,
                    const char *caps, bool lba) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "\r C -00001 H 00 S 00 "
                "Number of cylinders %5d\n"
                "Number of heads     %5d\n"
                "Sectors per track   %5d\n"
                "Number of logical cylinders %5d\n"
                "Number of logical heads     %5d\n"
                "Sectors per track   %5d\n"
                "Model  : %-40s\n"
                "Capabilities     %s\n"
                "%s",
                cyl, heads, spt, lcyl, lheads, lspt, model, caps, lba ? "LBA supported\n " : "");
  return buf;
}

// ---- Start sequence -------------------------------------------------------

TEST_F(Portwright, StartSequencePrintsBothIdentificationsAndSetsTheGeometry) {
  std::string out = captured([] { EXPECT_EQ(run({"setup"}), 0); });
  std::string want = "Reset disk\nRead ID\n" +
                     listing(490, 4, 32, 490, 4, 32, "PW-SIM ATA DISK", " 200", true) +
                     "Set ID\n" +
                     listing(490, 4, 32, 627, 2, 50, "PW-SIM ATA DISK", " 200", true);
  EXPECT_EQ(out, want);

  // Geometry from "Set ID": 50 sectors per track, highest head 1.
  EXPECT_EQ(sim_cur_cylinders, 627);
  EXPECT_EQ(sim_cur_heads, 2);
  EXPECT_EQ(sim_cur_sectors, 50);
  ASSERT_EQ(sim_commands.size(), 4u);
  EXPECT_EQ(sim_commands[0].command, 0xEC);
  EXPECT_EQ(sim_commands[1].command, 0x91);
  EXPECT_EQ(sim_commands[1].count, 50);
  EXPECT_EQ(sim_commands[1].drive_head, 1);
  EXPECT_EQ(sim_commands[2].command, 0xEC);
  EXPECT_EQ(sim_commands[3].command, 0x99);

  // One reset pulse held for the one-second sleep; the drive sleeps at the end
  // and the port is released.
  sim_settle();
  EXPECT_EQ(sim_resets, 1);
  EXPECT_EQ(sim_sleep_seconds_in_reset, 1);
  EXPECT_TRUE(sim_asleep);
  EXPECT_FALSE(sim_port_granted);
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
  EXPECT_EQ(sim_waits_expired, 0);
}

TEST_F(Portwright, IdentificationKeepsTheDrivesCharacterOrderAndCapabilities) {
  // Odd length: a pair swapped anywhere shows in the line.
  std::snprintf(sim_model, sizeof sim_model, "%-40s", "Quantum FIREBALL ST3.2A");
  sim_capabilities = 0x0900; // DMA and IORDY, no LBA
  ASSERT_TRUE(open_port());
  std::string out = captured([] {
    ata_rst();
    ata_reg(7, 0xEC);
    read_sector(-2, 0);
    id_sect(rd_bffr);
  });
  EXPECT_EQ(out, listing(490, 4, 32, 490, 4, 32, "Quantum FIREBALL ST3.2A", " 900", false));
  EXPECT_EQ(out.find("LBA"), std::string::npos);
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
}

// ---- Sector layout --------------------------------------------------------

TEST_F(Portwright, ProgressLineShowsCylinderHeadAndSector) {
  set_up_drive();
  clr_sector(wr_bffr);
  // Image sector 100: track 2, sector 4.
  std::string out = captured([] { write_sector(100 / 48, 100 % 48); });
  EXPECT_EQ(out, "\r C 00001 H 00 S 04 ");
  ASSERT_FALSE(sim_commands.empty());
  const SimCommand &c = sim_commands.back();
  EXPECT_EQ(c.command, 0x30);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(c.sector, 5);
  EXPECT_EQ(c.cyl_lo, 1);
  EXPECT_EQ(c.cyl_hi, 0);
  EXPECT_EQ(c.drive_head, 0);
}

TEST_F(Portwright, ImageTracksLandOnTheirAtaSectorsWithZeroFill) {
  sim_attach_drive(8, 2, 50); // exactly eight cylinders of the cartridge shape
  set_up_drive();
  const int tracks = 4;
  std::vector<unsigned char> img = make_image(tracks * 48L);
  std::memset(DiskImage, 0xEE, sizeof DiskImage);
  std::memcpy(DiskImage, img.data(), img.size());
  captured([] { write_image_tracks(tracks); });
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;

  // The Part's examples of image sector -> cylinder, head, ATA sector.
  struct Case { long image; int c, h, s; } cases[] = {
      {0, 0, 0, 1}, {47, 0, 0, 48}, {48, 0, 1, 1}, {96, 1, 0, 1}, {100, 1, 0, 5}};
  for (const Case &k : cases) {
    long lba = sim_lba(k.c, k.h, k.s);
    EXPECT_EQ(sim_word(lba, 0), static_cast<unsigned>(k.image)) << "image sector " << k.image;
    EXPECT_EQ(sim_word(lba, 1), (image_byte(k.image, 2) << 8) | image_byte(k.image, 3));
  }
  EXPECT_EQ(misplaced_sectors(tracks * 48L), 0);

  // ATA sectors 49 and 50 of each track: 512 zero bytes, written once.
  for (int t = 0; t < tracks; ++t)
    for (int s = 49; s <= 50; ++s) {
      long lba = sim_lba(t / 2, t % 2, s);
      EXPECT_EQ(sim_write_count[lba], 1u) << "track " << t << " sector " << s;
      std::vector<unsigned char> zero(512, 0);
      EXPECT_EQ(std::memcmp(&sim_storage[lba * 512], zero.data(), 512), 0)
          << "track " << t << " sector " << s;
    }
  // Every sector of the four tracks written once, nothing beyond them.
  long written = 0;
  for (size_t i = 0; i < sim_write_count.size(); ++i) {
    written += sim_write_count[i];
    if (static_cast<long>(i) >= tracks * 50L) {
      EXPECT_EQ(sim_write_count[i], 0u) << "sector " << i;
    }
  }
  EXPECT_EQ(written, tracks * 50L);
}

TEST_F(Portwright, RecoveryReturnsTheImageWhateverTheSecondHalvesHold) {
  sim_attach_drive(8, 2, 50);
  set_up_drive();
  const int tracks = 6;
  std::vector<unsigned char> img = make_image(tracks * 48L);
  std::memcpy(DiskImage, img.data(), img.size());
  captured([] { write_image_tracks(tracks); });
  // Something else wrote the unused halves of the sectors.
  for (long lba = 0; lba < sim_total_sectors(); ++lba)
    for (int k = 256; k < 512; ++k) sim_storage[lba * 512 + k] = static_cast<unsigned char>(lba ^ k);

  std::string p = path("part.img");
  std::FILE *f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  bool ok = false;
  captured([&] { ok = recover_image_tracks(f, tracks); });
  std::fclose(f);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read_file(p), img);
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
}

// The whole cartridge through the command line, as a user runs it.
TEST_F(Portwright, WholeImageWrittenThenReadBackByteForByte) {
  std::vector<unsigned char> img = make_image(IMG_SECTORS);
  std::string src = path("dsk_1.img"), back = path("back.img");
  write_file(src, img);
  write_file(back, std::vector<unsigned char>(1000, 0x77)); // replaced whole

  std::string out = captured([&] { EXPECT_EQ(run({"write", src}), 0); });
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
  EXPECT_EQ(misplaced_sectors(IMG_SECTORS), 0);
  // The last image sector: cylinder 391, head 1, ATA sector 48.
  EXPECT_EQ(sim_word(sim_lba(391, 1, 48), 0), 37631u);
  // The progress line overwrites itself: no newline until the end.
  size_t last = out.rfind("\r C 00391 H 01 S 49 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(out.substr(last), "\r C 00391 H 01 S 49 \n");
  EXPECT_EQ(sim_commands.back().command, 0x99);

  out = captured([&] { EXPECT_EQ(run({"read", back}), 0); });
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
  std::vector<unsigned char> got = read_file(back);
  EXPECT_EQ(got.size(), static_cast<size_t>(IMG_BYTES));
  EXPECT_TRUE(got == img);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2)
      << "a temporary file was left behind";
  // Read commands cover exactly sectors 1 to 48 of every track.
  long reads = 0;
  for (const SimCommand &c : sim_commands)
    if (c.command == 0x20) {
      ++reads;
      EXPECT_GE(c.sector, 1);
      EXPECT_LE(c.sector, 48);
    }
  EXPECT_EQ(reads, IMG_SECTORS);
}

// ---- Bad input and failures ---------------------------------------------------

TEST_F(Portwright, ShortImageIsNamedAndPaddedWithZeros) {
  sim_attach_drive(8, 2, 50);
  set_up_drive();
  std::string p = path("short.img");
  write_file(p, make_image(4)); // 1,024 bytes
  std::memset(DiskImage, 0xEE, sizeof DiskImage);
  Streams o = captured_both([&] { EXPECT_TRUE(load_lilith_image(p.c_str())); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Imagefile " + p +
                       " holds 1024 bytes, not 9633792: the rest of the disk is written with zeros\n");
  captured([] { write_image_tracks(1); });
  EXPECT_EQ(sim_word(sim_lba(0, 0, 4), 0), 3u);
  for (int s = 5; s <= 48; ++s)
    for (int j = 0; j < 256; ++j) ASSERT_EQ(sim_word(sim_lba(0, 0, s), j), 0u) << "sector " << s;
}

TEST_F(Portwright, MissingOrUncreatableImageStopsBeforeTheDrive) {
  std::string absent = path("absent.img"), nodir = path("no-such-dir/out.img");
  std::string subdir = path("sub");
  std::filesystem::create_directory(subdir);
  std::string enoent = std::strerror(ENOENT), eisdir = std::strerror(EISDIR);
  struct Case {
    std::string file;
    const char *says;
    std::string reason;
    std::function<bool()> act;
  } cases[] = {
      {absent, " not found", enoent, [&] { return run({"write", absent}) == 1; }},
      {nodir, " not found", enoent, [&] { return run({"read", nodir}) == 1; }},
      {absent, " not found", enoent, [&] { return !write_lilith_image(absent.c_str()); }},
      {nodir, " not found", enoent, [&] { return !recover_lilith_image(nodir.c_str()); }},
      {subdir, " cannot be read", eisdir, [&] { return run({"write", subdir}) == 1; }},
  };
  for (const Case &k : cases) {
    sim_attach_drive(490, 4, 32);
    bool failed = false;
    Streams o = captured_both([&] { failed = k.act(); });
    EXPECT_TRUE(failed) << k.file;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Imagefile " + k.file + k.says + "\nportwright: " + k.file + ": " + k.reason + "\n");
    EXPECT_EQ(sim_resets, 0) << k.file;
    EXPECT_TRUE(sim_commands.empty()) << k.file;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A recovery that cannot be written whole (here: a file size limit) leaves
// the old file as it was and no temporary file beside it.
TEST_F(Portwright, FailedRecoveryKeepsTheOldImage) {
  std::string p = path("old.img");
  std::vector<unsigned char> old(4096, 0x42);
  write_file(p, old);
  auto child = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &lim);
    if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(4);
    int status = run({"read", p});
    bool kept = read_file(p) == old;
    long entries = std::distance(std::filesystem::directory_iterator(dir), {});
    std::_Exit(status == 1 && kept && entries == 1 ? 0 : 3);
  };
  EXPECT_EXIT(child(),
      ::testing::ExitedWithCode(0), "");
}

// The same under the file-size limit alone: portwright itself ignores SIGXFSZ,
// so the limit makes the write fail instead of killing the program.
TEST_F(Portwright, FileSizeLimitDoesNotKillTheProgram) {
  std::string p = path("old.img");
  std::vector<unsigned char> old(4096, 0x42);
  write_file(p, old);
  auto child = [&] {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = 1 << 20;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(5);
    if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(4);
    int status = run({"read", p});
    std::_Exit(status == 1 && read_file(p) == old ? 0 : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Portwright, RefusedPortAccessIsReportedWithStatusOne) {
  sim_refuse_ioperm = true;
  testing::internal::CaptureStderr();
  std::string out = captured([] { EXPECT_EQ(run({"setup"}), 1); });
  std::string errs = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errs, "ioperm: " + std::string(std::strerror(EPERM)) + "\n");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(sim_commands.empty());

  // A refused read leaves no file behind.
  std::string p = path("out.img");
  testing::internal::CaptureStderr();
  captured([&] { EXPECT_EQ(run({"read", p}), 1); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

TEST_F(Portwright, HostWithoutPortAccessSaysSo) {
  sim_no_port_io = true;
  testing::internal::CaptureStderr();
  std::string out = captured([] { EXPECT_EQ(run({"setup"}), 1); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "portwright: port access is not available on this host\n");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(sim_port_granted);
}

TEST_F(Portwright, CommandLineHelpVersionAndMisuse) {
  std::string out = captured([] { EXPECT_EQ(run({"--help"}), 0); });
  EXPECT_EQ(out.rfind("Usage: portwright [--port ADDR] setup\n", 0), 0u);
  EXPECT_NE(out.find("ioperm"), std::string::npos);
  EXPECT_NE(out.find("--port ADDR"), std::string::npos);
  EXPECT_EQ(captured([] { EXPECT_EQ(run({"-h"}), 0); }), out);
  out = captured([] { EXPECT_EQ(run({"--version"}), 0); });
  EXPECT_EQ(out, "portwright (Vandrel) " VANDREL_VERSION_NUMBER "\n" VANDREL_VERSION_NOTICE);

  // No command at all is a wrong command line too: nothing touches the port.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"write"}, {"copy", "x.img"}, {"read", "a", "b"}, {"setup", "x"},
        {"--frobnicate", "setup"}, {"--port"}, {"--port", "0x", "setup"}, {"--port", "0x10000", "setup"},
        {"--port", "0xFFFE", "setup"}, {"--port", "0", "setup"}, {"--port", "378h", "setup"},
        {"--port", "0x10000000000000378", "setup"}, {"--port", "", "setup"}}) {
    Streams o = captured_both([&] { EXPECT_EQ(run(args), 2) << testing::PrintToString(args); });
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Usage: portwright"), std::string::npos) << testing::PrintToString(args);
    EXPECT_EQ(sim_port_accesses(), 0u);
    EXPECT_FALSE(sim_port_granted);
  }
  EXPECT_TRUE(sim_commands.empty());
  Streams o = captured_both([] { run({"--port", "0x10000", "setup"}); });
  EXPECT_EQ(o.err.rfind("portwright: invalid port address '0x10000'\n", 0), 0u);
}

// The card answers at another base: --port reaches it, the default does not.
TEST_F(Portwright, PortOptionMovesEveryAccess) {
  for (const char *addr : {"0x278", "632", "0X278"}) {
    sim_attach_drive(490, 4, 32);
    sim_port_base = 0x278;
    captured([&] { EXPECT_EQ(run({"--port", addr, "setup"}), 0) << addr; });
    EXPECT_EQ(sim_protocol_errors, 0) << addr << ": " << sim_first_protocol_error;
    EXPECT_EQ(sim_cur_sectors, 50) << addr;
  }
  // Options may follow the command, as in other GNU programs.
  sim_attach_drive(490, 4, 32);
  sim_port_base = 0xD010;
  captured([] { EXPECT_EQ(run({"setup", "--port=0xd010"}), 0); });
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
  EXPECT_EQ(sim_cur_sectors, 50);

  sim_attach_drive(490, 4, 32);
  sim_port_base = 0x278;
  sim_poll_limit = 1000;
  captured([] { run({"setup"}); });
  EXPECT_GT(sim_protocol_errors, 0) << "the default base 0x378 reached the card at 0x278";
  EXPECT_NE(sim_cur_sectors, 50);

  // Each run starts from the default again.
  sim_attach_drive(490, 4, 32);
  captured([] { run({"--port", "0x278", "--help"}); });
  captured([] { EXPECT_EQ(run({"setup"}), 0); });
  EXPECT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
}

TEST_F(Portwright, DriveErrorsArePrintedAndTheRunGoesOn) {
  sim_attach_drive(8, 2, 50);
  set_up_drive();
  sim_poll_limit = 2000;
  // A track beyond the drive: ID not found, the data request never comes.
  clr_sector(wr_bffr);
  std::string out = captured([] { write_sector(20, 0); });
  EXPECT_EQ(out, "\r C 00010 H 00 S 00  Stat : 51  Err : 10 \n");
  EXPECT_EQ(sim_waits_expired, 1);

  // The error stays until the next command: an impossible geometry, which
  // the drive aborts.
  out = captured([] {
    ata_reg(2, 0);
    ata_reg(7, 0x91);
    ata_reg(2, 1);
  });
  EXPECT_EQ(out, " Stat : 51  Err : 10 \n Stat : 51  Err : 10 \n Stat : 51  Err :  4 \n");
  EXPECT_EQ(sim_cur_sectors, 50);
}

TEST_F(Portwright, DriveThatNeverBecomesReadyDoesNotHangTheSimulation) {
  sim_never_ready = true;
  sim_poll_limit = 1000;
  std::string out = captured([] { EXPECT_EQ(run({"setup"}), 0); });
  EXPECT_GT(sim_waits_expired, 0);
  EXPECT_EQ(out.rfind("Reset disk\nRead ID\n", 0), 0u);
}

TEST_F(Portwright, SleepingDriveTakesNoCommandsUntilReset) {
  set_up_drive();
  sim_poll_limit = 1000;
  captured([] {
    drive_sleep();
    ata_reg(7, 0xEC);
  });
  sim_settle();
  EXPECT_TRUE(sim_asleep);
  EXPECT_EQ(sim_commands.back().command, 0x99);
  EXPECT_GT(sim_protocol_errors, 0);
  captured([] { ata_rst(); });
  EXPECT_FALSE(sim_asleep);
  EXPECT_EQ(sim_cur_sectors, 32) << "the reset restores the drive's own geometry";
}

// ---- Diagnosis --------------------------------------------------------------

TEST(PortwrightDump, SectorDumpLinesShowWordsAndCharacters) {
  unsigned short words[256];
  for (int i = 0; i < 256; ++i) words[i] = static_cast<unsigned short>(0x3000 + i);
  words[0] = 0x4142;
  words[1] = 0x0041;
  words[2] = 0x7F20;
  words[3] = 0xC1E2; // only the low 7 bits count: 'A', 'b'
  std::string out = captured([&] { dump_sector(words, 7); });
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(start, out.size());
  EXPECT_EQ(lines[0], "---- Sector 7 ----------");
  EXPECT_EQ(lines[1], "4142 0041 7f20 c1e2 3004 3005 3006 3007  | AB.A. Ab0.0.0.0.");
  EXPECT_EQ(lines[16], "3078 3079 307a 307b 307c 307d 307e 307f  | 0x0y0z0{0|0}0~0.");
}

TEST(PortwrightDump, ByteSwapAndWordCharacters) {
  EXPECT_EQ(bswp(0x1234), 0x3412);
  EXPECT_EQ(bswp(0x00FF), 0xFF00);
  EXPECT_EQ(captured([] { wrd(0x4241); }), "AB");
}

// ---- The simulated interface itself ------------------------------------------

TEST_F(Portwright, SimulationFlagsAccessesTheInterfaceDoesNotAllow) {
  // Each sequence breaks the interface's rules; the drive tests above rely on
  // the simulation noticing.
  struct Case { const char *what; std::function<void()> act; } cases[] = {
      {"write strobe with the data lines at input",
       [] {
         port_outb(0x21, lpt_ctrl());
         port_outb(0x20, lpt_ctrl());
       }},
      {"read strobe with the data lines driving", [] { port_outb(0x0E, lpt_ctrl()); }},
      {"data read without a data request",
       [] {
         set_ppi(PPI_CONTROL, PPI_MODE_READ);
         set_ppi(PPI_PORT_A, 0x48);
         get_ppi(PPI_PORT_B);
       }},
      {"register write with port B at input",
       [] {
         set_ppi(PPI_CONTROL, PPI_MODE_READ);
         set_ppi(PPI_PORT_A, 0x2A);
         set_ppi(PPI_PORT_A, 0x0A);
       }},
  };
  for (const Case &k : cases) {
    sim_attach_drive(490, 4, 32);
    ASSERT_TRUE(open_port());
    ASSERT_EQ(sim_protocol_errors, 0) << sim_first_protocol_error;
    k.act();
    EXPECT_GT(sim_protocol_errors, 0) << k.what;
  }
  // A port access before ioperm.
  sim_attach_drive(490, 4, 32);
  port_inb(lpt_data());
  EXPECT_GT(sim_protocol_errors, 0);
}

} // namespace
