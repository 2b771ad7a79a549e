// test_machine_state.cpp: the state table and the state file: the rows' access,
// the reset that the table's flags describe, names at the console, a save and
// restore that gives every row back, the cartridge's written sectors, and every
// refusal leaving the machine exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "host/lock.h"
#include "shell/input_log.h"
#include "shell/loops.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "shell/zlib_format.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

namespace {

// Every saved row of every device, as bytes.
std::string whole_state() {
  // Rows are appended in table order, so two results compare byte for byte, and one differing
  // element in one saved row is enough to make them unequal. Rows without STATE_SAVE take no part.
  std::string s;
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k)
      if (machine_state[d]->rows[k].flags & STATE_SAVE) state_append(machine_state[d]->rows[k], s);
  return s;
}

// Fills every saved row with random elements (bools 0 or 1), but keeps the
// floppy server without a file and the rows that must stay consistent with
// host files the test does not make.
void scramble(std::mt19937 &rng) {
  for (size_t d = 0; d < machine_state_count; ++d)
    for (size_t k = 0; k < machine_state[d]->count; ++k) {
      const StateRow &r = machine_state[d]->rows[k];
      if (!(r.flags & STATE_SAVE)) continue;
      // Any value the row may hold: one of its range.
      for (uint32_t i = 0; i < r.count; ++i) {
        uint64_t v = rng();
        if (r.lo != INT64_MIN || r.hi != INT64_MAX)
          v = static_cast<uint64_t>(r.lo + static_cast<int64_t>(v % static_cast<uint64_t>(r.hi - r.lo + 1)));
        state_set(r, i, v);
      }
    }
  floppy::file_path[0] = '\0';
  std::memset(dsk_sector_written, 0, sizeof dsk_sector_written);
}

class MachineState : public ::testing::Test {
 protected:
  TempDir dir;
  std::mt19937 rng{21};
  void SetUp() override {
    for (size_t d = 0; d < machine_state_count; ++d) {
      state_clear(*machine_state[d], STATE_SAVE);
      // A row that cannot hold zero starts at its least value.
      for (size_t k = 0; k < machine_state[d]->count; ++k) {
        const StateRow &r = machine_state[d]->rows[k];
        if ((r.flags & STATE_SAVE) && r.lo > 0)
          for (uint32_t i = 0; i < r.count; ++i) state_set(r, i, static_cast<uint64_t>(r.lo));
      }
    }
    io_power_on();
    clear_machine();
    SimDspLsc = false;
  }
  void TearDown() override {
    io_power_on();
    clear_machine();
  }
};

TEST(StateTable, RowsReadAndWriteEachWidthLittleEndianInTheFile) {
  uint8_t b[2] = {};
  uint16_t w[2] = {};
  int32_t l[2] = {};
  bool f = false;
  std::atomic<unsigned char> a{0};
  const StateRow rows[] = {
      STATE_ROW(b, STATE_SAVE, ""), STATE_ROW(w, STATE_SAVE, ""), STATE_ROW(l, STATE_SAVE | STATE_SIGNED, ""),
      STATE_ROW(f, STATE_SAVE, ""), STATE_ROW(a, STATE_SAVE, ""),
  };
  EXPECT_EQ(rows[1].width, 2u);
  EXPECT_EQ(rows[1].count, 2u);
  EXPECT_TRUE(rows[3].flags & STATE_BOOL);
  EXPECT_TRUE(rows[4].flags & STATE_ATOMIC);
  state_set(rows[0], 1, 0x1AB); // cut to the width
  state_set(rows[1], 1, 0x12345);
  state_set(rows[2], 0, 0xFFFFFFFE);
  state_set(rows[3], 0, 7); // a bool takes 1
  state_set(rows[4], 0, 9);
  EXPECT_EQ(b[1], 0xAB);
  EXPECT_EQ(w[1], 0x2345);
  EXPECT_EQ(state_get(rows[2], 0), -2);
  // A bool's byte must be 0 or 1 (any other is undefined for the compiler).
  const auto bool_byte = [&f] {
    unsigned char v;
    std::memcpy(&v, &f, 1);
    return v;
  };
  EXPECT_EQ(bool_byte(), 1);
  EXPECT_EQ(a.load(), 9);
  std::string bytes;
  state_append(rows[1], bytes);
  EXPECT_EQ(bytes, std::string("\0\0\x45\x23", 4));
  w[1] = 0;
  state_load(rows[1], reinterpret_cast<const unsigned char *>(bytes.data()));
  EXPECT_EQ(w[1], 0x2345);
  // A file's byte for a bool becomes 0 or 1, and is saved as such.
  f = false;
  const unsigned char two = 2;
  state_load(rows[3], &two);
  EXPECT_EQ(bool_byte(), 1);
  bytes.clear();
  state_append(rows[3], bytes);
  EXPECT_EQ(bytes, std::string("\x01", 1));
}

TEST_F(MachineState, ResetClearsExactlyTheRowsMarkedForIt) {
  for (bool cold : {false, true}) {
    // Scrambled anew for each kind of reset, since the rows that the warm pass cleared would
    // otherwise tell nothing about the cold one.
    scramble(rng);
    std::string before;
    for (size_t k = 0; k < cpu_state.count; ++k) state_append(cpu_state.rows[k], before);
    reset_cpu(cold);
    // The offset of the current row in before. It stays right because both loops visit the rows in
    // the same order and a row always yields the same number of bytes.
    size_t at = 0;
    for (size_t k = 0; k < cpu_state.count; ++k) {
      const StateRow &r = cpu_state.rows[k];
      std::string now;
      state_append(r, now);
      // A warm reset clears the STATE_RESET rows only; a cold one clears the STATE_COLD rows as
      // well. Every other row must keep its scrambled bytes.
      const bool cleared = (r.flags & STATE_RESET) || (cold && (r.flags & STATE_COLD));
      if (cleared)
        EXPECT_EQ(now, std::string(now.size(), '\0')) << r.name << (cold ? " cold" : " warm");
      else
        EXPECT_EQ(now, before.substr(at, now.size())) << r.name << (cold ? " cold" : " warm");
      at += now.size();
    }
  }
  // What the processor's reset has always cleared.
  for (const char *name : {"bs_mcadr", "mc_stack_ptr", "stack_ptr", "stack", "C", "Req", "Bnk_reg", "psw"})
    EXPECT_TRUE(state_find(cpu_state, name)->flags & STATE_RESET) << name;
  EXPECT_TRUE(state_find(cpu_state, "mem")->flags & STATE_COLD);
}

TEST(StateNames, RowsElementsRegistersAndDevices) {
  struct Case {
    const char *text;
    const char *row; // null: refused
    bool indexed;
    // Stays 0 where the text names a whole row; a register such as r5 counts as an indexed
    // element, here bs_mem[5].
    uint32_t index;
  } cases[] = {
      {"Pc_reg", "Pc_reg", false, 0},      {"pc_reg", "Pc_reg", false, 0},  {"r5", "bs_mem", true, 5},
      {"r15", "bs_mem", true, 15},         {"stack[3]", "stack", true, 3},  {"MD120.sector", "sector", false, 0},
      {"md120.rd_ptr", "rd_ptr", false, 0}, {"stack[18]", nullptr, false, 0}, {"r16", nullptr, false, 0},
      {"nosuch", nullptr, false, 0},       {"stack[x]", nullptr, false, 0}, {"cpu.sector", nullptr, false, 0},
      {"disk.sector", nullptr, false, 0},
  };
  // Names match without regard to case, and a device before the dot limits the search to its own
  // rows: cpu.sector is refused although MD120 has a sector. An index past the row's end,
  // stack[18] or r16, is refused rather than wrapped.
  for (const Case &c : cases) {
    StateRef ref;
    std::string error;
    const bool ok = state_lookup(c.text, ref, error);
    EXPECT_EQ(ok, c.row != nullptr) << c.text << ": " << error;
    // The second half guards the comparisons below from a null row name when a text that should be
    // refused was accepted; the check above has then already failed.
    if (!ok || !c.row) continue;
    EXPECT_STREQ(ref.row->name, c.row) << c.text;
    EXPECT_EQ(ref.indexed, c.indexed) << c.text;
    EXPECT_EQ(ref.index, c.index) << c.text;
  }
  EXPECT_EQ(state_device_named("md120"), &md120_state);
}

TEST_F(MachineState, RestoreGivesEveryRowBack) {
  scramble(rng);
  // Set after the scramble, which may have left random pointers. The bytes waiting to be sent are
  // then those from 1000 up to, but not including, 1300.
  floppy::rptr = 1000;
  floppy::wptr = 1000 + 300;
  for (unsigned char &b : floppy::tx_bffr) b = static_cast<unsigned char>(rng());
  const std::string queue(reinterpret_cast<const char *>(floppy::tx_bffr) + 1000, 300);
  const std::string saved = whole_state();
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  scramble(rng);
  std::memset(floppy::tx_bffr, 0, sizeof floppy::tx_bffr);
  // Proves that the second scramble really moved the machine away from the saved state; without
  // that, the comparison after the restore would pass even if nothing had been restored.
  ASSERT_NE(whole_state(), saved);
  ASSERT_TRUE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes)) << error;
  EXPECT_EQ(whole_state(), saved);
  // The bytes the floppy server still has to send.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(floppy::tx_bffr) + 1000, 300), queue);
  EXPECT_EQ(notes, "");
}

TEST_F(MachineState, TheCartridgeComesBackAsTheFilePlusTheSectorsWritten) {
  std::string image(DSK_IMAGE_BYTES, '\0');
  for (size_t i = 0; i < image.size(); i += 4096) image[i] = static_cast<char>(i >> 12);
  dir.write("img/dsk.img", image);
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.path().c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "dsk.img");
  open_dsk_image();
  ASSERT_TRUE(SimDskRead);
  // Sector 7 written by the controller.
  for (int i = 0; i < DSK_SECTOR_WORDS; ++i) sector_buffer[i] = static_cast<uint16_t>(0xA500 + i);
  track_hi = track_lo = 0;
  sector = 7;
  do_dsk_cmd(DSK_CMD_WRITE);
  const std::string written(reinterpret_cast<const char *>(dsk_image), DSK_IMAGE_BYTES);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  EXPECT_LT(read_file(dir.file("a.vst")).size(), 100000u); // the sectors, not the image
  // Another write, then the restore: sector 8 is the file's again, 7 the state's.
  sector = 8;
  do_dsk_cmd(DSK_CMD_WRITE);
  // The sectors written since the load would be dropped: only when asked for.
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "the cartridge has sectors written since it was loaded that its file does not hold; the restore "
                   "would drop them (--force restores it anyway)");
  ASSERT_TRUE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes, true)) << error;
  EXPECT_TRUE(SimDskRead);
  EXPECT_STREQ(dsk_image_path(), (dir.path() + "/img/dsk.img").c_str());
  EXPECT_TRUE(std::memcmp(dsk_image, written.data(), DSK_IMAGE_BYTES) == 0);
  EXPECT_TRUE(dsk_written);
  EXPECT_EQ(read_file(dir.file("img/dsk.img")), image); // the file is never touched
  // The image file changed since: refused, nothing changed.
  image[0] = 'X';
  dir.write("img/dsk.img", image);
  const std::string before = whole_state();
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes, true));
  EXPECT_NE(error.find("has changed since the state was saved"), std::string::npos) << error;
  EXPECT_EQ(whole_state(), before);
  EXPECT_TRUE(std::memcmp(dsk_image, written.data(), DSK_IMAGE_BYTES) == 0);
}

// A state file changed as a case says; its CRC made right again where the
// case is not about the CRC.
std::string with_crc(std::string f) {
  // The CRC covers everything but the last four bytes, which hold it low byte first: 0x11223344 is
  // stored as 44 33 22 11. The text must be at least four bytes long, or size() - 4 wraps around.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(f.data()), static_cast<uInt>(f.size() - 4)));
  for (int i = 0; i < 4; ++i) f[f.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return f;
}

TEST_F(MachineState, EveryRefusalLeavesTheMachineAsItWas) {
  scramble(rng);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("good.vst").c_str(), error)) << error;
  const std::string good = read_file(dir.file("good.vst"));
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  };
  std::string newer = good;
  newer[8] = static_cast<char>(STATE_FORMAT + 1); // the format field, one past this version's
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
  std::string landscape = good;
  landscape[8 + 2 + 16] = 1;
  const Case cases[] = {
      {"empty", "", "not a Vandrel state file"},
      {"foreign", "PNG\r\n not a state at all, just some text", "not a Vandrel state file"},
      {"header cut", good.substr(0, 20), "truncated"},
      {"body cut", good.substr(0, good.size() - 100), "truncated"},
      {"bytes after the end", good + "x", "damaged"},
      {"a bit flipped", flipped, "its CRC-32 does not match"},
      {"newer format", with_crc(newer), "this version reads formats up to 1"},
      {"other display format", with_crc(landscape), "landscape display format"},
  };
  scramble(rng);
  const std::string before = whole_state();
  for (const Case &c : cases) {
    dir.write("bad.vst", c.bytes);
    EXPECT_FALSE(restore_state(dir.file("bad.vst").c_str(), false, false, error, notes)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(whole_state(), before) << c.name;
  }
  EXPECT_FALSE(restore_state(dir.file("missing.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "No such file or directory");
  dir.mkdir("adir");
  EXPECT_FALSE(restore_state(dir.file("adir").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "Is a directory");
  // A FIFO without a writer: refused at once, not waited on.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(restore_state(dir.file("fifo").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "Not a regular file");
  EXPECT_EQ(whole_state(), before);
}

TEST_F(MachineState, OtherPromsAreRefusedUnlessForced) {
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  // Changed after the save, so the loaded microcode no longer matches what the state was saved
  // with. One field of one word is enough.
  micro_code[100].next_adr = 0x123;
  scramble(rng);
  const std::string before = whole_state();
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "saved with other PROMs: the microcode PROMs differ from the loaded ones (--force restores it anyway)");
  EXPECT_EQ(whole_state(), before);
  jump_table[3] = 0x77;
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes));
  EXPECT_NE(error.find("the microcode PROMs and the jump-table PROMs differ"), std::string::npos) << error;
  // The third argument forces the restore. The mismatch is then no error, but it is still
  // reported, in notes.
  EXPECT_TRUE(restore_state(dir.file("a.vst").c_str(), true, false, error, notes)) << error;
  EXPECT_EQ(notes, "restored over other PROMs: the microcode PROMs and the jump-table PROMs differ");
  // Shows that the forced restore really brought the saved rows in rather than only returning
  // true.
  EXPECT_NE(whole_state(), before);
}

TEST_F(MachineState, TheKeyboardStreamTypesOnWhereItWas) {
  // A file from std::tmpfile has no lasting name, so a restore cannot find this one again by its
  // path.
  std::FILE *f = std::tmpfile();
  std::fputs("abcdef", f);
  // Moves back to the start, and is also what C requires between writing to a stream and reading
  // from it.
  std::rewind(f);
  start_cmd_stream(f);
  std::fgetc(SimCmdf);
  std::fgetc(SimCmdf); // "ab" typed
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  stop_cmd_stream();
  ASSERT_TRUE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes)) << error;
  ASSERT_TRUE(SimRdCmdf && SimCmdf);
  char rest[16] = {};
  // Two of the six characters were read before the save, so four are left, although 16 are asked
  // for. The zeroed array ends the text for the comparison below.
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, SimCmdf), 4u);
  EXPECT_STREQ(rest, "cdef");
  stop_cmd_stream();
}

TEST_F(MachineState, TheSt419FileIsNamedByItsCrcAndOpenedAgain) {
  // The drive looks for its image under the working directory, as ./img/ST419.mfm in the message
  // below shows, so the test has to run inside the scratch directory.
  ScopedChdir in(dir.path());
  dir.write("img/ST419.mfm", std::string(MFM_SECTOR_BYTES * 64, 'a'));
  do_mfm_cmd(1); // restore: the drive opens its file
  ASSERT_TRUE(sim_mfm_open);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  // Closed so that the drive can be open after the restore only if the restore opened the file
  // again.
  close_mfm_image();
  ASSERT_TRUE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes)) << error;
  EXPECT_TRUE(sim_mfm_open);
  EXPECT_NE(mfm_image, nullptr);
  // Written since (in place, as the drive writes): refused, the drive as it was.
  dir.write("img/ST419.mfm", std::string(MFM_SECTOR_BYTES * 64, 'b'));
  close_mfm_image();
  // Taken with the drive closed: the refused restore must not leave it open. The new file has the
  // old one's size, so only its contents give the change away.
  const std::string before = whole_state();
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "the ST419 image ./img/ST419.mfm has changed since the state was saved (the file is kept as it is)");
  EXPECT_FALSE(sim_mfm_open);
  EXPECT_EQ(whole_state(), before);
  EXPECT_EQ(read_file(dir.file("img/ST419.mfm")), std::string(MFM_SECTOR_BYTES * 64, 'b'));
}

TEST_F(MachineState, AFloppyTransferGoesOnFromWhereItWas) {
  using namespace floppy;
  dir.write("floppy/SEND.TXT", std::string(3000, 's'));
  std::snprintf(SimFloppy, sizeof SimFloppy, "%s", dir.file("floppy").c_str());
  std::snprintf(filename, sizeof filename, "SEND.TXT");
  fni = 8;
  ASSERT_TRUE(OpenFile(dir.file("floppy").c_str(), true));
  ASSERT_EQ(std::fseek(file, 1234, SEEK_SET), 0);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("send.vst").c_str(), error)) << error;
  CloseFile(true);
  ASSERT_TRUE(restore_state(dir.file("send.vst").c_str(), false, false, error, notes)) << error;
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::ftell(file), 1234);
  CloseFile(true);
  // The file being sent has changed since: refused.
  dir.write("floppy/SEND.TXT", std::string(3000, 't'));
  EXPECT_FALSE(restore_state(dir.file("send.vst").c_str(), false, false, error, notes));
  EXPECT_NE(error.find("being sent has changed since the state was saved"), std::string::npos) << error;
  EXPECT_EQ(file, nullptr);

  // A file being received: what arrived so far comes back in a new temporary
  // file, which replaces the target when the transfer ends.
  dir.write("floppy/GET.TXT", "old");
  std::snprintf(filename, sizeof filename, "GET.TXT");
  fni = 7;
  ASSERT_TRUE(OpenFile(dir.file("floppy").c_str(), false));
  std::fputs("received so far", file);
  ASSERT_TRUE(save_state(dir.file("get.vst").c_str(), error)) << error;
  std::fputs(" and more", file);
  ASSERT_TRUE(restore_state(dir.file("get.vst").c_str(), false, false, error, notes)) << error;
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file_writing);
  textmode = 1; // no size to check at the close
  EXPECT_TRUE(CloseFile(true));
  EXPECT_EQ(read_file(dir.file("floppy/GET.TXT")), "received so far");
}

// The body of a state file, unpacked and packed again, for files as another
// version would write them.
struct Body {
  std::string header, body;
  explicit Body(const std::string &file) : header(file.substr(0, 52)) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(static_cast<unsigned char>(file[44 + i])) << (8 * i);
    body.resize(len);
    uLongf got = len;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(&body[0]), &got,
                         reinterpret_cast<const Bytef *>(file.data() + 52), file.size() - 56),
              Z_OK);
  }
  static void put32(std::string &o, size_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
  }
  static std::string entry(const std::string &name, const std::string &content) {
    std::string o(1, static_cast<char>(name.size()));
    o += name;
    put32(o, content.size());
    return o + content;
  }
  std::string file() const {
    uLongf n = compressBound(body.size());
    std::string packed(n, '\0');
    compress(reinterpret_cast<Bytef *>(&packed[0]), &n, reinterpret_cast<const Bytef *>(body.data()), body.size());
    packed.resize(n);
    std::string f = header;
    f.resize(44);
    put32(f, body.size());
    put32(f, packed.size());
    return with_crc(f + packed + "0000");
  }
  // Takes the row name out of the section of the device dev.
  void drop_row(const std::string &dev, const std::string &name) {
    size_t at = 0;
    while (at < body.size()) {
      const size_t nlen = static_cast<unsigned char>(body[at]);
      const std::string sec = body.substr(at + 1, nlen);
      size_t clen = 0;
      for (int i = 0; i < 4; ++i) clen |= static_cast<size_t>(static_cast<unsigned char>(body[at + 1 + nlen + i])) << (8 * i);
      const size_t start = at + 1 + nlen + 4;
      if (sec == dev) {
        std::string content = body.substr(start, clen), kept;
        size_t r = 0;
        while (r < content.size()) {
          const size_t rn = static_cast<unsigned char>(content[r]);
          size_t rl = 0;
          for (int i = 0; i < 4; ++i) rl |= static_cast<size_t>(static_cast<unsigned char>(content[r + 1 + rn + i])) << (8 * i);
          if (content.substr(r + 1, rn) != name) kept += content.substr(r, 1 + rn + 4 + rl);
          r += 1 + rn + 4 + rl;
        }
        body = body.substr(0, at) + entry(dev, kept) + body.substr(start + clen);
        return;
      }
      at = start + clen;
    }
    ADD_FAILURE() << "no section " << dev;
  }
  // Row name of device dev holds bytes (added in a section of its own).
  void set_row(const std::string &dev, const std::string &name, const std::string &bytes) {
    drop_row(dev, name);
    body += entry(dev, entry(name, bytes));
  }
  // Takes the section name out, or gives it the content (when not null).
  void set_section(const std::string &name, const std::string *content) {
    size_t at = 0;
    while (at < body.size()) {
      const size_t nlen = static_cast<unsigned char>(body[at]);
      size_t clen = 0;
      for (int i = 0; i < 4; ++i) clen |= static_cast<size_t>(static_cast<unsigned char>(body[at + 1 + nlen + i])) << (8 * i);
      const size_t next = at + 1 + nlen + 4 + clen;
      if (body.substr(at + 1, nlen) == name) {
        body = body.substr(0, at) + (content ? entry(name, *content) : "") + body.substr(next);
        return;
      }
      at = next;
    }
    ADD_FAILURE() << "no section " << name;
  }
};

std::string le(uint64_t v, int bytes) {
  std::string o;
  for (int i = 0; i < bytes; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
  return o;
}

TEST_F(MachineState, OlderAndNewerBodiesOfTheSameFormatAreRead) {
  scramble(rng);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  const std::string saved = whole_state();
  // Read before anything is scrambled again, to be compared after the restore of the earlier file.
  const uint64_t steps = total_steps();
  // A later version's file: a device and a row this one does not know.
  Body later(read_file(dir.file("a.vst")));
  later.body += Body::entry("newdevice", Body::entry("reg", "ab"));
  // A second section for a device that already has one: its unknown row is skipped, and the rows
  // from the first section must still stand.
  later.body += Body::entry("cpu", Body::entry("newreg", "abcd"));
  dir.write("later.vst", later.file());
  scramble(rng);
  ASSERT_TRUE(restore_state(dir.file("later.vst").c_str(), false, false, error, notes)) << error;
  EXPECT_EQ(whole_state(), saved);
  // An earlier version's file, without a row this one keeps: it starts at zero.
  Body earlier(read_file(dir.file("a.vst")));
  earlier.drop_row("run", "uc_cnt");
  dir.write("earlier.vst", earlier.file());
  // A value other than zero, so that the 0 checked below must come from the restore and not from
  // what was there.
  uc_cnt = 77;
  ASSERT_TRUE(restore_state(dir.file("earlier.vst").c_str(), false, false, error, notes)) << error;
  EXPECT_EQ(uc_cnt, 0u);
  // The step total comes back whole even though uc_cnt starts at zero.
  EXPECT_EQ(total_steps(), steps);
  // A known row of another size is refused.
  Body odd(read_file(dir.file("a.vst")));
  odd.drop_row("run", "uc_cnt");
  // The good row was dropped first, so the file holds uc_cnt only once, with three bytes where
  // four are expected. The size is checked before any row changes, as the comparison at the end
  // shows.
  odd.body += Body::entry("run", Body::entry("uc_cnt", "abc"));
  dir.write("odd.vst", odd.file());
  const std::string before = whole_state();
  EXPECT_FALSE(restore_state(dir.file("odd.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error, "row run.uc_cnt holds 3 bytes; this version keeps 4");
  EXPECT_EQ(whole_state(), before);
}

// Rows out of their range, or missing where zero cannot stand, are refused
// by name and value, and the machine stays as it was.
TEST_F(MachineState, RowsOutOfTheirRangeAreRefusedByNameAndValue) {
  scramble(rng);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  const std::string good = read_file(dir.file("a.vst"));
  struct Case {
    const char *dev, *row;
    std::string bytes;
    const char *refusal;
  } cases[] = {
      {"sys", "key_first", le(64, 4), "row sys.key_first holds 64; it must be 0-63"},
      {"sys", "key_count", le(65, 4), "row sys.key_count holds 65; it must be 0-64"},
      {"sys", "key_first", le(0xFFFFFFFF, 4), "row sys.key_first holds 4294967295; it must be 0-63"},
      {"run", "det_countdown", le(0, 4), "row run.det_countdown holds 0; it must be 1-133333"},
      {"cpu", "stack_ptr", le(18, 2), "row cpu.stack_ptr holds 18; it must be 0-17"},
      {"cpu", "mc_stack_ptr", le(8, 2), "row cpu.mc_stack_ptr holds 8; it must be 0-7"},
      {"cpu", "Bnk_reg", le(4, 4), "row cpu.Bnk_reg holds 4; it must be 0-3"},
      {"floppy", "held_len", le(65536, 4), "row floppy.held_len holds 65536; it must be 0-65535"},
      {"floppy", "fni", le(40, 2), "row floppy.fni holds 40; it must be 0-39"},
      {"ST419", "mfm_cylinders", le(0, 8), "row ST419.mfm_cylinders holds 0; it must be 306-16842496"},
      {"MD120", "dsk_written", le(2, 1), "row MD120.dsk_written holds 2; it must be 0 or 1"},
      {"bus", "io_grp", le(8, 4), "row bus.io_grp holds 8; it must be 0-7"},
  };
  for (const Case &c : cases) {
    Body b(good);
    b.set_row(c.dev, c.row, c.bytes);
    dir.write("bad.vst", b.file());
    const std::string before = whole_state();
    EXPECT_FALSE(restore_state(dir.file("bad.vst").c_str(), false, false, error, notes)) << c.row;
    EXPECT_EQ(error, c.refusal);
    EXPECT_EQ(whole_state(), before) << c.row;
  }
  // The console's dep keeps to the same ranges.
  EXPECT_FALSE(state_value_ok(*state_find(sys_state, "key_first"), 64));
  EXPECT_TRUE(state_value_ok(*state_find(sys_state, "key_first"), 63));
}

TEST_F(MachineState, IncompleteAndOversizedBodiesAreRefused) {
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  const std::string good = read_file(dir.file("a.vst"));
  struct Case {
    const char *what;
    void (*change)(Body &);
    const char *refusal;
  } cases[] = {
      {"no run section", [](Body &b) { b.set_section("run", nullptr); }, "incomplete (no section run)"},
      {"no cartridge part", [](Body &b) { b.set_section("MD120.image", nullptr); },
       "incomplete (no section MD120.image)"},
      {"no countdown", [](Body &b) { b.drop_row("run", "det_countdown"); },
       "incomplete (no row run.det_countdown)"},
      {"an empty body", [](Body &b) { b.body.clear(); }, "damaged (its body does not decompress)"},
      {"a section cut short", [](Body &b) { b.body.resize(b.body.size() - 1); }, "damaged (a section is cut short)"},
      {"a floppy part of an unknown kind",
       [](Body &b) {
         const std::string part(1, '\7');
         b.set_section("floppy.file", &part);
       },
       "damaged (the floppy's section is unreadable)"},
  };
  for (const Case &c : cases) {
    Body b(good);
    c.change(b);
    dir.write("bad.vst", b.file());
    EXPECT_FALSE(restore_state(dir.file("bad.vst").c_str(), false, false, error, notes)) << c.what;
    EXPECT_EQ(error, c.refusal) << c.what;
  }
  // A body that claims more than the known rows can fill is not inflated.
  std::string f = good;
  for (int i = 0; i < 4; ++i) f[44 + i] = static_cast<char>(0xFF);
  dir.write("big.vst", with_crc(f));
  EXPECT_FALSE(restore_state(dir.file("big.vst").c_str(), false, false, error, notes));
  EXPECT_EQ(error.rfind("damaged (its body claims 4294967295 bytes; a state holds at most ", 0), 0u) << error;
  // And none while a recording or a replay runs.
  input_hook = [](const InputEvent &) { return true; };
  EXPECT_FALSE(restore_state(dir.file("a.vst").c_str(), false, false, error, notes));
  input_hook = nullptr;
  EXPECT_EQ(error, "not while a recording or a replay runs (--restore FILE --record FILE starts one from it)");
}

// A floppy transfer in a state is found by the Lilith's name inside this
// run's floppy directory; no path of the file is ever opened or written.
TEST_F(MachineState, AFloppyTransferNeverLeavesTheFloppyDirectory) {
  using namespace floppy;
  std::snprintf(SimFloppy, sizeof SimFloppy, "%s", dir.file("floppy").c_str());
  dir.write("floppy/GET.TXT", "old");
  dir.write("outside.txt", "mine");
  std::snprintf(filename, sizeof filename, "GET.TXT");
  fni = 7;
  ASSERT_TRUE(OpenFile(SimFloppy, false));
  std::fputs("received", file);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("get.vst").c_str(), error)) << error;
  CloseFile(true);
  const std::string good = read_file(dir.file("get.vst"));
  // The path an older file kept as a row is passed over.
  Body b(good);
  std::string path = dir.file("outside.txt");
  path.resize(FILE_PATH_LEN, '\0');
  b.body += Body::entry("floppy", Body::entry("file_path", path));
  dir.write("path.vst", b.file());
  ASSERT_TRUE(restore_state(dir.file("path.vst").c_str(), false, false, error, notes)) << error;
  textmode = 1;
  EXPECT_TRUE(CloseFile(true));
  EXPECT_EQ(read_file(dir.file("floppy/GET.TXT")), "received");
  EXPECT_EQ(read_file(dir.file("outside.txt")), "mine");
  // Names the Lilith could not have given, and a link out of the directory.
  ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), dir.file("floppy/LINK").c_str()), 0);
  struct Case {
    std::string name;
    const char *refusal;
  } cases[] = {
      {"../outside.txt", "the floppy file ../outside.txt being received cannot be opened: its file name is refused: "
                         "contains a path separator"},
      {"..", "the floppy file .. being received cannot be opened: its file name is refused: not a file"},
      {"LINK", "the floppy file LINK being received cannot be opened: it is a symbolic link: not followed"},
  };
  for (const Case &c : cases) {
    Body n(good);
    std::string row = c.name;
    row.resize(FILENAME_LEN, '\0');
    n.set_row("floppy", "filename", row);
    n.set_row("floppy", "fni", le(c.name.size(), 2));
    dir.write("name.vst", n.file());
    EXPECT_FALSE(restore_state(dir.file("name.vst").c_str(), false, false, error, notes)) << c.name;
    EXPECT_EQ(error, c.refusal);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(read_file(dir.file("outside.txt")), "mine");
}

// The cartridge of a state is found by its name in this run's image
// directory, and loaded under its lock as a disk command loads it.
TEST_F(MachineState, TheCartridgeIsFoundByNameAndLoadedUnderItsLock) {
  std::string image(DSK_IMAGE_BYTES, 'i');
  dir.write("img/dsk.img", image);
  dir.write("other/dsk.img", image);
  std::snprintf(SimDir, sizeof SimDir, "%s/img", dir.path().c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "dsk.img");
  open_dsk_image();
  ASSERT_TRUE(SimDskRead);
  std::string error, notes;
  ASSERT_TRUE(save_state(dir.file("a.vst").c_str(), error)) << error;
  dsk_power_on(); // the image and its lock let go
  // A name with a path in it (as an older file kept it): only its last part counts.
  Body b(read_file(dir.file("a.vst")));
  const std::string part = std::string(1, '\1') + std::string(1, static_cast<char>(dir.file("other/dsk.img").size())) +
                           dir.file("other/dsk.img") + le(dsk_data_sum(reinterpret_cast<const unsigned char *>(image.data()), image.size()), 8) +
                           le(0, 4);
  b.set_section("MD120.image", &part);
  dir.write("path.vst", b.file());
  ASSERT_TRUE(restore_state(dir.file("path.vst").c_str(), false, false, error, notes)) << error;
  EXPECT_STREQ(dsk_image_path(), (dir.path() + "/img/dsk.img").c_str());
  // Held: a second user finds it in use.
  HostLock second;
  long holder = 0;
  EXPECT_EQ(lock_file(dsk_image_path(), true, second, holder), LockResult::busy);
  EXPECT_EQ(holder, static_cast<long>(getpid()));
  dsk_power_on();
  EXPECT_EQ(lock_file(dir.file("img/dsk.img").c_str(), true, second, holder), LockResult::taken);
  unlock_file(second);
}

// A state file's body comes back at exactly the length its header gives:
// longer or shorter is damage.
TEST(ZlibFormat, ABodyUnpacksToExactlyTheLengthExpected) {
  const std::string body(1000, 'v');
  std::string packed, out;
  ASSERT_TRUE(zlib_pack(body, packed));
  EXPECT_TRUE(zlib_unpack(packed.data(), packed.size(), body.size(), out));
  EXPECT_EQ(out, body);
  EXPECT_FALSE(zlib_unpack(packed.data(), packed.size(), body.size() + 1, out));
  EXPECT_FALSE(zlib_unpack(packed.data(), packed.size(), body.size() - 1, out));
  EXPECT_FALSE(zlib_unpack(packed.data(), packed.size() / 2, body.size(), out));
}

} // namespace
