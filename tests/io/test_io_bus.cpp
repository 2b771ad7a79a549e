// Tests of the I/O bus: the access-count rule, the group table with its errors,
// the system registers, the Magnet and display stubs, the mouse and the keyboard
// with command-file streaming.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "io/io_floppy.h"
#include "io_test_util.h"
#include "support/scratch.h"

namespace {

class IoBus : public ::testing::Test {
 protected:
  void SetUp() override {
    set_defaults();
    reset_io_state();
  }
  void TearDown() override { reset_io_state(); }
};

// One step of a bus sequence: 'a' address, 'r' read (expect a value), 'w' write.
struct BusOp {
  char op;
  int value; // address for 'a', data for 'w', expected result for 'r'
};

struct CountCase {
  const char *name;
  std::vector<BusOp> ops;
  size_t magnet_lines; // writes that reached Magnet register 1
};

// Magnet register 1 reads the constant 0xFF22 and puts one line per write that
// reaches it, so every device touch can be seen.
TEST_F(IoBus, AccessCountRuleTable) {
  const int A = io_address(3, 1);
  const int ID = 0xFF22;
  const std::vector<CountCase> cases = {
      {"reads 0-4", {{'a', A}, {'r', 0}, {'r', ID}, {'r', ID}, {'r', ID}, {'r', 0}, {'r', ID}}, 0},
      {"writes 0-4", {{'a', A}, {'w', 1}, {'w', 2}, {'w', 3}, {'w', 4}, {'w', 5}}, 1},
      {"seven writes reach twice", {{'a', A}, {'w', 1}, {'w', 2}, {'w', 3}, {'w', 4}, {'w', 5}, {'w', 6}, {'w', 7}}, 2},
      {"address restarts count", {{'a', A}, {'r', 0}, {'a', A}, {'r', 0}, {'r', ID}}, 0},
      {"address mid-sequence", {{'a', A}, {'r', 0}, {'r', ID}, {'a', A}, {'r', 0}, {'r', ID}, {'r', ID}}, 0},
      {"write then reads share count", {{'a', A}, {'w', 9}, {'r', ID}, {'r', ID}, {'r', ID}, {'r', 0}}, 0},
      {"read, write at 1, latch stays 0", {{'a', A}, {'r', 0}, {'w', 9}, {'r', 0}, {'r', 0}}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_io_state();
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const BusOp &o = c.ops[i];
      if (o.op == 'a') bus_addr(o.value);
      else if (o.op == 'w') bus_write(o.value);
      else EXPECT_EQ(bus_read(), o.value) << "op " << i;
    }
    EXPECT_EQ(rec_textbox.size(), c.magnet_lines);
    for (const auto &line : rec_textbox) EXPECT_EQ(line, "magnet opr 1");
  }
}

// Address 0x09 is the MD120 status: only the second read touches the controller
// (a status read clears the disk request), the third and fourth repeat it.
TEST_F(IoBus, DiskStatusReadTouchesControllerOnce) {
  bus_addr(0x09);
  Dsk_intr = 1;
  EXPECT_EQ(bus_read(), 0);
  EXPECT_EQ(Dsk_intr, 1);
  EXPECT_EQ(bus_read(), 0xC4);
  EXPECT_EQ(Dsk_intr, 0);
  Dsk_intr = 1;
  EXPECT_EQ(bus_read(), 0xC4);
  EXPECT_EQ(bus_read(), 0xC4);
  EXPECT_EQ(Dsk_intr, 1);
  EXPECT_EQ(bus_read(), 0);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(IoBus, PowerOnAddressIsDisplayFormat) {
  SimDspLsc = false;
  EXPECT_EQ(bus_read(), 0);
  EXPECT_EQ(bus_read(), 1); // portrait
  reset_io_state();
  SimDspLsc = true;
  EXPECT_EQ(bus_read(), 0);
  EXPECT_EQ(bus_read(), 0); // landscape
}

TEST_F(IoBus, UnknownOperationChangesNothing) {
  bus_addr(io_address(3, 1));
  bus_read();
  int v = 77;
  io_opr('x', &v);
  io_opr('\0', &v);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(io_cnt, 1u);
  EXPECT_EQ(bus_read(), 0xFF22);
}

TEST_F(IoBus, AddressIgnoresHighBits) {
  bus_addr(0xFFC0 | io_address(7, 4));
  EXPECT_EQ(io_grp, 7u);
  EXPECT_EQ(io_cmd, 4u);
  bus_read();
  EXPECT_EQ(bus_read(), 0x39EA);
}

// Groups 4, 5 and 6 are not assigned: error 21 or 22 with the group, and a read
// returns the latch unchanged.
TEST_F(IoBus, UnassignedGroups) {
  for (int g = 4; g <= 6; ++g) {
    SCOPED_TRACE(g);
    rec_clear();
    bus_addr(io_address(g, 2));
    EXPECT_EQ(bus_read(), 0);
    EXPECT_EQ(bus_read(), 0); // the latch that the dummy read cleared
    EXPECT_EQ(rec_textbox, error_block(21, "read from unassigned IO group", g));
    EXPECT_EQ(bus_read(), 0);
    EXPECT_EQ(rec_textbox.size(), 6u);

    rec_clear();
    dev_write(io_address(g, 2), 0x1234);
    EXPECT_EQ(rec_textbox, error_block(22, "write to unassigned IO group", g));
  }
  // A write as the dummy transfer leaves the latch of an earlier read in place.
  rec_clear();
  EXPECT_EQ(dev_read(io_address(3, 1)), 0xFF22);
  bus_addr(io_address(5, 0));
  bus_write(0);
  EXPECT_EQ(bus_read(), 0xFF22);
  EXPECT_EQ(rec_textbox, error_block(21, "read from unassigned IO group", 5));
}

// The dummy read clears the read latch also when an earlier device read left a
// value in it and the count stood mid-sequence: the read that reaches an
// unassigned group then returns the cleared latch.
TEST_F(IoBus, DummyReadClearsTheLatchBeforeAnUnassignedGroup) {
  EXPECT_EQ(dev_read(io_address(7, 4)), 0x39EA);
  ASSERT_EQ(io_cnt, 2u);
  for (int g = 4; g <= 6; ++g) {
    SCOPED_TRACE(g);
    rec_clear();
    EXPECT_EQ(dev_read(io_address(3, 1)), 0xFF22); // the latch holds a value again
    bus_addr(io_address(g, 3));
    EXPECT_EQ(bus_read(), 0);
    EXPECT_EQ(bus_read(), 0);
    EXPECT_EQ(rec_textbox, error_block(21, "read from unassigned IO group", g));
  }
}

// Power-on through the bus's device table: whatever the devices were doing,
// every group answers as after switching on.
TEST_F(IoBus, PowerOnResetsEveryDeviceOfTheTable) {
  SimDspLsc = false;
  TempDir d;
  d.write("keys.cmd", "abc");
  start_cmd_stream(std::fopen(d.file("keys.cmd").c_str(), "r"));
  KbVal = 'q';
  KbFlag = 1;
  mouse(100, 200, 4);
  flag_set(Tmr_intr);
  Dsk_intr = 1;
  SimDskOn = false;
  dev_write(io_address(1, 2), 3);
  dev_write(io_address(1, 1), DSK_CMD_RESET_POINTERS);
  dev_write(io_address(1, 0), 0x7777);
  for (int r = 2; r <= 6; ++r) dev_write(io_address(2, r), 0x50 + r);
  dev_write(io_address(2, 0), 0x99);
  UCSD_RCV(floppy::DC1);
  UCSD_RCV(floppy::DC1); // the server queues a reply: a byte waits for the Lilith
  ASSERT_EQ(V24_rxr, 1);
  bus_addr(io_address(3, 1));

  io_power_on();
  rec_clear();
  EXPECT_EQ(bus_read(), 0) << "address group 0, register 0, count 0";
  EXPECT_EQ(bus_read(), 1) << "the display format";
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_EQ(SimCmdf, nullptr);
  EXPECT_EQ(dev_read(io_address(0, 1)), 0) << "no key waiting";
  EXPECT_EQ(dev_read(io_address(0, 2)), 0);
  for (int r : {3, 6, 7}) EXPECT_EQ(dev_read(io_address(0, r)), 0) << "mouse register " << r;
  EXPECT_EQ(dev_read(io_address(0, 5)), 1) << "nothing for the Lilith on the V24 line";
  EXPECT_EQ(floppy::state, 'W');
  EXPECT_FALSE(flag_is_set(Tmr_intr));
  EXPECT_EQ(Dsk_intr, 0);
  EXPECT_EQ(dev_read(io_address(1, 1)), 0xC4) << "the cartridge on line";
  EXPECT_EQ(track_hi, 0);
  EXPECT_EQ(wr_ptr, 0);
  EXPECT_EQ(dev_read(io_address(1, 0)), 0) << "an empty sector buffer";
  for (int r = 2; r <= 6; ++r) EXPECT_EQ(dev_read(io_address(2, r)), 0) << "WD1001 register " << r;
  EXPECT_EQ(mfm_buffer[0], 0);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(IoBus, MagnetAndDisplayStubs) {
  for (int r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    rec_clear();
    int v = dev_read(io_address(3, r));
    if (r == 1) {
      EXPECT_EQ(v, 0xFF22);
      EXPECT_TRUE(rec_textbox.empty());
    } else {
      EXPECT_EQ(v, 0xFFFF);
      EXPECT_EQ(rec_textbox, error_block(25, "Unknown Magnet IO read operation", r));
    }
    rec_clear();
    dev_write(io_address(3, r), 0xABCD);
    if (r == 0 || r == 1 || r == 4 || r == 5)
      EXPECT_EQ(rec_textbox, std::vector<std::string>{"magnet opr " + std::to_string(r)});
    else
      EXPECT_EQ(rec_textbox, error_block(26, "Unknown Magnet IO  write operation", r));

    rec_clear();
    v = dev_read(io_address(7, r));
    if (r == 4) {
      EXPECT_EQ(v, 0x39EA);
      EXPECT_TRUE(rec_textbox.empty());
    } else {
      EXPECT_EQ(v, 0);
      EXPECT_EQ(rec_textbox, error_block(27, "Unknown display IO read operation", r));
    }
    rec_clear();
    dev_write(io_address(7, r), 1);
    if (r == 4 || r == 5)
      EXPECT_TRUE(rec_textbox.empty());
    else
      EXPECT_EQ(rec_textbox, error_block(28, "Undefined display IO  write operation", r));
  }
}

TEST_F(IoBus, SystemRegisterReads) {
  MouseKeys = 5;
  MouseX = 1000;
  MouseY = 3;
  EXPECT_EQ(dev_read(io_address(0, 3)), 5);
  EXPECT_EQ(dev_read(io_address(0, 6)), 1000);
  EXPECT_EQ(dev_read(io_address(0, 7)), 3);
  V24_rxr = 1;
  EXPECT_EQ(dev_read(io_address(0, 5)), 3);
  V24_rxr = 0;
  EXPECT_EQ(dev_read(io_address(0, 5)), 1);
  EXPECT_TRUE(rec_textbox.empty());
  // The guard for register numbers the bus cannot produce.
  EXPECT_EQ(sys_io_rd(8), 0);
  EXPECT_EQ(rec_textbox, error_block(23, "Undefined SYS-IO read operation", 8));
}

TEST_F(IoBus, SystemRegisterWrites) {
  // Timer acknowledge only at the transfer that reaches the device.
  flag_set(Tmr_intr);
  bus_addr(io_address(0, 3));
  bus_write(0);
  EXPECT_TRUE(flag_is_set(Tmr_intr));
  bus_write(0x5555);
  EXPECT_FALSE(flag_is_set(Tmr_intr));

  MouseX = 12;
  MouseY = 34;
  dev_write(io_address(0, 6), 0xFFFF);
  EXPECT_EQ(MouseX, 0);
  EXPECT_EQ(MouseY, 0);

  // Register 0 and 7 accept the word silently; 5 is error 24.
  dev_write(io_address(0, 0), 1);
  dev_write(io_address(0, 7), 1);
  EXPECT_TRUE(rec_textbox.empty());
  dev_write(io_address(0, 5), 1);
  EXPECT_EQ(rec_textbox, error_block(24, "Undefined SYS-IO  write operation", 5));
}

TEST_F(IoBus, DebugPrintRegisters) {
  testing::internal::CaptureStdout();
  dev_write(io_address(0, 1), 0x5);
  dev_write(io_address(0, 2), 0xBEEF);
  bus_addr(io_address(0, 1));
  bus_write(0x77); // dummy: prints nothing
  bus_write(0x1a);
  bus_write(0x88); // count 2: nothing
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " 5 -1-\nbeef -2-\n1a -1-\n");
}

// The V24 data register hands exactly one byte per device transfer to the
// floppy server: DC1 synchronises, a second DC1 is answered with one DC1.
TEST_F(IoBus, V24DataReachesFloppyServerOnce) {
  const int DATA = io_address(0, 4);
  dev_write(DATA, 'E');  // back to the waiting state, whatever came before
  dev_write(DATA, 0x11); // waiting -> command state (nothing is sent)
  bus_addr(DATA);
  bus_write(0x11);       // dummy
  bus_write(0x111);      // reaches the server: only the low byte, DC1
  bus_write(0x11);       // counts 2 and 3: dropped
  bus_write(0x11);
  EXPECT_EQ(dev_read(io_address(0, 5)), 3);
  EXPECT_EQ(dev_read(DATA), 0x11);
  EXPECT_EQ(dev_read(io_address(0, 5)), 1); // exactly one reply was queued
  dev_write(DATA, 'E');
}

TEST_F(IoBus, MouseCountersWrapAtTenBits) {
  struct {
    int x0, dx, dy, keys;
    int x, y, k;
  } cases[] = {
      {100, 1000, 0, -1, 76, 0, 0},
      {0, -1, -1, 4, 1023, 1023, 4},
      {1023, 1, 2048 + 5, -1, 0, 5, 0},
      {500, -2048, -1030, 7, 500, 1018, 7},
  };
  for (const auto &c : cases) {
    MouseX = static_cast<uint16_t>(c.x0);
    MouseY = 0;
    MouseKeys = 0;
    mouse(c.dx, c.dy, c.keys);
    EXPECT_EQ(MouseX, c.x);
    EXPECT_EQ(MouseY, c.y);
    EXPECT_EQ(MouseKeys, c.k);
  }
  MouseKeys = 2;
  mouse(0, 0, -1);
  EXPECT_EQ(MouseKeys, 2);
  mouse(0, 0, 0);
  EXPECT_EQ(MouseKeys, 0);
}

TEST_F(IoBus, HostKeyboard) {
  const int STATUS = io_address(0, 1), DATA = io_address(0, 2);
  EXPECT_EQ(dev_read(STATUS), 0);
  KbVal = 'A';
  KbFlag = 1;
  EXPECT_EQ(dev_read(STATUS), 1);
  EXPECT_EQ(dev_read(STATUS), 1); // a status read does not consume the key
  EXPECT_EQ(dev_read(DATA), 'A');
  EXPECT_EQ(KbFlag, 0);
  EXPECT_EQ(dev_read(STATUS), 0);
  // No key waiting: the last key again, and the flag stays clear.
  EXPECT_EQ(dev_read(DATA), 'A');
  EXPECT_EQ(KbFlag, 0);
  KbVal = 0xFFE4; // a sign-extended byte keeps all 16 bits
  KbFlag = 1;
  EXPECT_EQ(dev_read(DATA), 0xFFE4);
}

// Polls as the firmware does (status until a key waits, then data) and returns
// what the data reads delivered until the stream ended, with the status results.
struct Polled {
  std::vector<int> chars;
  std::vector<int> statuses;
  int end_value = -1;
};

Polled poll_stream(int max_polls) {
  Polled p;
  for (int i = 0; i < max_polls && SimRdCmdf; ++i) {
    int s = dev_read(io_address(0, 1));
    p.statuses.push_back(s);
    if (!s) continue;
    int c = dev_read(io_address(0, 2));
    if (SimRdCmdf) p.chars.push_back(c);
    else p.end_value = c;
  }
  return p;
}

TEST_F(IoBus, CommandFileStreamsAsKeyboard) {
  struct {
    const char *name;
    std::string text;
    std::vector<int> expect;
  } cases[] = {
      {"LF", "dir\n", {'d', 'i', 'r', 13}},
      {"CR LF", "dir\r\n", {'d', 'i', 'r', 13}},
      {"two lines CR LF", "a\r\n\r\nb", {'a', 13, 13, 'b'}},
      {"lone CR", "x\ry", {'x', 13, 'y'}},
      {"CR at end", "z\r", {'z', 13}},
      {"high byte passes", std::string("\xe4\t", 2), {0xE4, 9}},
      {"empty file", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_io_state();
    TempDir dir;
    dir.write("s.cmd", c.text);
    std::FILE *f = std::fopen(dir.file("s.cmd").c_str(), "r");
    ASSERT_NE(f, nullptr);
    start_cmd_stream(f);
    ASSERT_TRUE(SimRdCmdf);
    Polled p = poll_stream(100);
    EXPECT_EQ(p.chars, c.expect);
    // The poll before each character sees no key, the next one sees it waiting.
    std::vector<int> st;
    for (size_t i = 0; i <= c.expect.size(); ++i) {
      st.push_back(0);
      st.push_back(1);
    }
    EXPECT_EQ(p.statuses, st);
    EXPECT_EQ(p.end_value, 0);
    EXPECT_FALSE(SimRdCmdf);
    EXPECT_EQ(SimCmdf, nullptr);
    // Afterwards only host keys count.
    EXPECT_EQ(dev_read(io_address(0, 1)), 0);
    EXPECT_EQ(dev_read(io_address(0, 1)), 0);
    KbVal = 'q';
    KbFlag = 1;
    EXPECT_EQ(dev_read(io_address(0, 1)), 1);
    EXPECT_EQ(dev_read(io_address(0, 2)), 'q');
  }
}

TEST_F(IoBus, HostKeysDuringStreamDoNotInterrupt) {
  TempDir dir;
  dir.write("s.cmd", "ab");
  start_cmd_stream(std::fopen(dir.file("s.cmd").c_str(), "r"));
  KbVal = 'Z';
  KbFlag = 1;
  EXPECT_EQ(dev_read(io_address(0, 1)), 1);
  EXPECT_EQ(dev_read(io_address(0, 2)), 'a');
  EXPECT_EQ(dev_read(io_address(0, 2)), 'b');
  EXPECT_TRUE(SimRdCmdf);
  dev_read(io_address(0, 2)); // meets the end
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_EQ(dev_read(io_address(0, 2)), 'Z');
}

TEST_F(IoBus, NewStreamReplacesRunningOne) {
  TempDir dir;
  dir.write("a.cmd", "12");
  dir.write("b.cmd", "xy");
  start_cmd_stream(std::fopen(dir.file("a.cmd").c_str(), "r"));
  EXPECT_EQ(dev_read(io_address(0, 2)), '1');
  start_cmd_stream(std::fopen(dir.file("b.cmd").c_str(), "r"));
  EXPECT_EQ(dev_read(io_address(0, 2)), 'x');
  EXPECT_EQ(dev_read(io_address(0, 2)), 'y');
  start_cmd_stream(nullptr); // a file that did not open changes nothing
  EXPECT_TRUE(SimRdCmdf);
  dev_read(io_address(0, 2));
  EXPECT_FALSE(SimRdCmdf);
}

// The flag without a file (which no caller should produce) ends at the next read.
TEST_F(IoBus, StreamFlagWithoutFileEnds) {
  SimRdCmdf = true;
  SimCmdf = nullptr;
  KbVal = 'k';
  dev_read(io_address(0, 2));
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_EQ(dev_read(io_address(0, 2)), 'k');
}

// Keys typed faster than the Lilith reads them queue behind the waiting one.
TEST_F(IoBus, TypeAheadKeepsKeysInOrder) {
  const int STATUS = io_address(0, 1), DATA = io_address(0, 2);
  for (int c : std::vector<int>{'d', 'i', 'r', 13}) key_typed(static_cast<uint16_t>(c));
  std::vector<int> got;
  while (dev_read(STATUS)) got.push_back(dev_read(DATA));
  EXPECT_EQ(got, (std::vector<int>{'d', 'i', 'r', 13}));
  EXPECT_EQ(dev_read(DATA), 13); // nothing waits: the last key again, flag clear
  EXPECT_EQ(KbFlag, 0);

  // Beyond the held keys the rest is dropped; power-on forgets them.
  for (int i = 0; i < KEY_AHEAD + 10; ++i) key_typed(static_cast<uint16_t>('0' + i % 10));
  EXPECT_EQ(keys_held(), KEY_AHEAD);
  int n = 0;
  while (dev_read(STATUS)) {
    EXPECT_EQ(dev_read(DATA), '0' + n % 10);
    ++n;
  }
  EXPECT_EQ(n, KEY_AHEAD + 1);
  key_typed('x');
  key_typed('y');
  sys_power_on();
  EXPECT_EQ(KbFlag, 0);
  EXPECT_EQ(keys_held(), 0);
}

// Keys typed while a command file streams come after it, in order.
TEST_F(IoBus, TypeAheadWaitsForTheStreamToEnd) {
  TempDir dir;
  dir.write("s.cmd", "ab");
  start_cmd_stream(std::fopen(dir.file("s.cmd").c_str(), "r"));
  key_typed('Y');
  key_typed('Z');
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(dev_read(io_address(0, 2)));
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_EQ(got, (std::vector<int>{'a', 'b', 0, 'Y'}));
  EXPECT_EQ(dev_read(io_address(0, 1)), 1);
  EXPECT_EQ(dev_read(io_address(0, 2)), 'Z');
  EXPECT_EQ(dev_read(io_address(0, 1)), 0);
}

} // namespace
