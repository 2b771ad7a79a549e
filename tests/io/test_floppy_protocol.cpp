// test_floppy_protocol.cpp: the virtual floppy's synchronisation, commands,
// transmit queue, file names and directory listing.
#include "test_floppy_fixture.h"

#include <set>

#include "io/io_proc.h"

using namespace floppy;

namespace {

// The listing split at RS: the volume name, then the file names. The last
// byte must be US and nothing may follow it.
struct Listing {
  bool well_formed = false;
  std::string volume;
  std::vector<std::string> files;
};

// Any early return leaves well_formed false with volume and files empty, so callers must check the
// flag before they compare the rest.
Listing parse_listing(const std::string &reply) {
  Listing l;
  if (reply.empty() || static_cast<unsigned char>(reply.back()) != US) return l;
  std::vector<std::string> parts;
  std::string cur;
  // The loop stops one byte short, so the closing US is never examined. A US met earlier means
  // that bytes follow the end mark, and the reply is rejected.
  for (size_t i = 0; i + 1 < reply.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(reply[i]);
    if (c == US) return l;
    if (c == RS) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  if (!cur.empty() || parts.empty()) return l; // every name ends in RS
  l.well_formed = true;
  l.volume = parts[0];
  // parts holds at least the volume here, so begin() + 1 is valid. A reply of volume, RS, US gives
  // an empty file list and still counts as well formed.
  l.files.assign(parts.begin() + 1, parts.end());
  return l;
}

} // namespace

TEST_F(FloppyTest, BytesBeforeSynchronisationAreSwallowed) {
  for (unsigned char sync_byte : {DC1, NAK}) {
    // The pass before left the server in 'C', so each synchronising byte has to start again from
    // the waiting state.
    reset_floppy();
    // The explicit length 5 is needed because the string holds a NUL. Without it only "AZ" would
    // be sent.
    send(std::string("AZ\0\x06\r", 5));
    EXPECT_EQ(state, 'W');
    EXPECT_EQ(V24_rxr, 0);
    EXPECT_EQ(wptr, rptr);
    send(std::string(1, static_cast<char>(sync_byte)));
    EXPECT_EQ(state, 'C') << int(sync_byte);
    EXPECT_EQ(V24_rxr, 0) << "synchronising is not answered";
  }
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(FloppyTest, CommandStateEchoesUnknownBytesAndAnswersDc1) {
  sync();
  EXPECT_EQ(xchg('Z'), "Z");
  EXPECT_EQ(xchg('\0'), std::string(1, '\0'));
  EXPECT_EQ(xchg(0xFF), std::string(1, '\xFF'));
  // Once synchronised, DC1 is answered with itself, while the DC1 that synchronises gets no
  // answer.
  EXPECT_EQ(xchg(DC1), std::string(1, DC1));
  EXPECT_EQ(xchg('S'), "0");
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(FloppyTest, EndReturnsToWaitingAndTheNextByteEmptiesTheQueue) {
  sync();
  send("ZQ"); // two echoes the Lilith never reads
  ASSERT_EQ(V24_rxr, 1);
  // The two letters are the earlier echoes, still queued: 'E' changes the state but throws nothing
  // away by itself.
  EXPECT_EQ(xchg('E'), "ZQ") << "'E' itself is not answered";
  send("ZQ");
  send("E");
  EXPECT_EQ(state, 'W');
  send("x");
  EXPECT_EQ(V24_rxr, 0);
  // Both positions are compared with 0 and not just with each other, which tells a reset queue
  // from one that was merely read to its end.
  EXPECT_EQ(rptr, 0u);
  EXPECT_EQ(wptr, 0u);
  EXPECT_EQ(xchg('Z'), "") << "still waiting for DC1";
}

TEST_F(FloppyTest, ReadyFlagIsSetExactlyWhileAByteWaits) {
  sync();
  send("abc");
  std::string got;
  for (int i = 0; i < 3; ++i) {
    // All three echoes are queued before the first read, so the flag has to stay up after the
    // first and second read and drop only with the third.
    EXPECT_EQ(V24_rxr, 1) << i;
    got += static_cast<char>(UCSD_XMIT());
  }
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(V24_rxr, 0);
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(FloppyTest, UnderrunReportsError60AndRepeatsTheByteAtTheReadPosition) {
  sync();
  EXPECT_EQ(xchg('Z'), "Z");
  // The queue is empty here, so pos is both the read and the write position. Planting a known byte
  // there makes the value returned by the empty read predictable, and the unchanged rptr shows
  // that such a read does not advance.
  uint32_t pos = rptr;
  tx_bffr[pos] = 0x5A;
  V24_rxr = 1; // even a stale flag is cleared by the empty read
  EXPECT_EQ(UCSD_XMIT(), 0x5A);
  EXPECT_EQ(rptr, pos);
  EXPECT_EQ(V24_rxr, 0);
  EXPECT_EQ(rec_textbox, error_lines(60, "serial IO underrun", 0));
  EXPECT_EQ(xchg('Q'), "Q") << "the queue goes on normally";
}

TEST_F(FloppyTest, UnknownStateReportsError61AndWaitsForSynchronisation) {
  state = 'Q';
  UCSD_RCV('S');
  // The error data is the bad state 'Q', shown as 0x51, and not the received byte 'S'. That byte
  // is used up without an answer.
  EXPECT_EQ(rec_textbox, error_lines(61, "floppy statemachine error", 'Q'));
  EXPECT_EQ(state, 'W');
  EXPECT_EQ(V24_rxr, 0);
  sync();
  EXPECT_EQ(xchg('S'), "0");
}

TEST_F(FloppyTest, FileNameIsEchoedWholeUpTo39Characters) {
  sync();
  const std::string n39(39, 'n');
  EXPECT_EQ(name(n39), "F" + n39 + "\r");
  EXPECT_EQ(state, 'C');
  EXPECT_EQ(fni, 39);
  EXPECT_EQ(std::string(filename), n39);
  // The block carries 512 bytes, but its size header says 3. The padding must therefore not reach
  // the file, which is read back as "abc" after 'C'.
  EXPECT_EQ(write_block(first_block(3, "abc")), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/" + n39), "abc");
}

TEST_F(FloppyTest, LongerNamesAreEchoedButRefused) {
  sync();
  // 40 is the first length past the limit, and 300 shows that the echo goes on however far the
  // name overruns the 39 characters kept.
  for (size_t len : {40u, 41u, 300u}) {
    rec_clear();
    const std::string n(len, 'q');
    EXPECT_EQ(name(n), "F" + n + "\r") << len;
    EXPECT_EQ(write_block(first_block(3, "abc")), std::string("W") + char(ACK));
    EXPECT_EQ(xchg('S'), "0") << "nothing was written";
    EXPECT_EQ(xchg('C'), "C");
    // The message quotes only the 39 characters kept. The size line still appears because the
    // header of a dropped block is read all the same, but there is no "opening" line.
    EXPECT_EQ(rec_textbox, (std::vector<std::string>{"refused file name \"" + std::string(39, 'q') +
                                                         "\": longer than 39 characters",
                                                     "Received filesize : 3 byte"}));
  }
  std::vector<std::string> left;
  ASSERT_TRUE(list_directory(dir.c_str(), left));
  EXPECT_TRUE(left.empty()) << "not even the 39-character prefix is written";
}

// Names that would leave the floppy directory or name no file are refused,
// for reading and for writing, and the Lilith sees a clean failure.
TEST_F(FloppyTest, NamesOutsideTheFloppyDirectoryAreRefused) {
  tmp.mkdir("floppy/a");
  tmp.write("outside", "keep");
  tmp.write("floppy/a/b", "inner");
  // The length 3 keeps the NUL inside the name. Taken as a C string it would shrink to "a", which
  // is a plain name.
  const std::string cases[] = {"", ".", "..", "a/b", "../outside", "..\\outside", "a\\b",
                               std::string("a\0b", 3), "/etc/passwd"};
  sync();
  for (const std::string &n : cases) {
    SCOPED_TRACE("name \"" + n + "\"");
    rec_clear();
    EXPECT_EQ(name(n), "F" + n + "\r");
    // Reading: the first block is already the end.
    std::string r = xchg('R');
    // 515 bytes are ETB, the echoed 'R', 512 zero bytes and their checksum, which is 0 as well.
    ASSERT_EQ(r.size(), 515u);
    EXPECT_EQ(static_cast<unsigned char>(r[0]), ETB);
    EXPECT_EQ(r[1], 'R');
    EXPECT_EQ(r.substr(2), std::string(513, '\0'));
    EXPECT_EQ(xchg('S'), "E");
    EXPECT_EQ(xchg('C'), "C");
    ASSERT_FALSE(rec_textbox.empty());
    // Only the first 18 characters are compared, since the rest of the message depends on the
    // name.
    EXPECT_EQ(rec_textbox[0].compare(0, 18, "refused file name "), 0) << rec_textbox[0];
    EXPECT_FALSE(has_line_starting("opening")) << "a refused name is never opened";

    // Writing: the block is taken and dropped.
    EXPECT_EQ(name(n), "F" + n + "\r");
    EXPECT_EQ(write_block(first_block(5, "HELLO")), std::string("W") + char(ACK));
    EXPECT_EQ(xchg('S'), "0");
    EXPECT_EQ(xchg('C'), "C");
  }
  EXPECT_EQ(tmp.read("outside"), "keep");
  EXPECT_EQ(tmp.read("floppy/a/b"), "inner");
  std::vector<std::string> names;
  // Both directories are listed in full, so a file created under some unexpected name, such as one
  // with a backslash in it, would show up too.
  ASSERT_TRUE(list_directory(dir.c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  ASSERT_TRUE(list_directory(tmp.path().c_str(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"floppy", "outside"}));
}

TEST_F(FloppyTest, MissingFileOrDirectoryReadsAsEndedAtOnce) {
  tmp.mkdir("floppy/sub");
  sync();
  for (const char *n : {"nothere.txt", "sub"}) {
    SCOPED_TRACE(n);
    rec_clear();
    name(n);
    std::string r = xchg('R');
    ASSERT_EQ(r.size(), 515u);
    EXPECT_EQ(static_cast<unsigned char>(r[0]), ETB);
    EXPECT_EQ(r.substr(1), "R" + std::string(513, '\0'));
    EXPECT_EQ(xchg('R'), r) << "it stays ended";
    EXPECT_EQ(xchg('S'), "E");
    EXPECT_EQ(xchg('C'), "C");
    const std::string path = dir + "/" + n;
    // 'R' was sent twice, yet there is one "opening" line and one failure: the second read repeats
    // the ended reply without trying the file again.
    EXPECT_EQ(rec_textbox,
              (std::vector<std::string>{"opening " + path, "cannot open " + path + " for reading"}));
  }
}

TEST_F(FloppyTest, UnwritableDirectoryTakesTheBlocksAndSaysSo) {
  set_floppy_dir(tmp.file("missing"));
  sync();
  name("out.bin");
  EXPECT_EQ(write_block(first_block(5, "HELLO")), std::string("W") + char(ACK));
  // The second block is acknowledged too, but adds no lines to the message box: the open is not
  // retried, and "more" is not taken for a size header.
  EXPECT_EQ(write_block(block("more")), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "0");
  EXPECT_EQ(xchg('D'), "D");
  const std::string path = tmp.file("missing") + "/out.bin";
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"opening " + path,
                                                   "cannot open " + path + " for writing",
                                                   "Received filesize : 5 byte"}));
  EXPECT_FALSE(tmp.exists("missing"));
}

TEST_F(FloppyTest, ListingHoldsVolumeAndRegularFilesOnly) {
  tmp.write("floppy/a.txt", "x");
  tmp.write("floppy/averyveryverylongname.mod", "yy");
  tmp.write("floppy/sub/inner.txt", "z");
  sync();
  // A value the server would not report here is planted first, so the "0" read by 'S' below proves
  // that the listing command sets the status itself.
  status = 'X';
  std::string reply = xchg(ESC);
  Listing l = parse_listing(reply);
  ASSERT_TRUE(l.well_formed) << reply;
  EXPECT_EQ(l.volume, "/floppy");
  std::multiset<std::string> files(l.files.begin(), l.files.end());
  EXPECT_EQ(files, (std::multiset<std::string>{"a.txt", "averyveryverylo"}));
  // The two files come in the order the host lists them.
  std::vector<std::string> host;
  ASSERT_TRUE(list_directory(dir.c_str(), host));
  host.erase(std::remove(host.begin(), host.end(), "sub"), host.end());
  // Listed names are cut at 15 characters, so the host's names need the same cut before the order
  // can be compared.
  for (std::string &h : host) h = h.substr(0, 15);
  EXPECT_EQ(l.files, host);
  EXPECT_EQ(xchg('S'), "0");
  EXPECT_TRUE(rec_textbox.empty());
}

TEST_F(FloppyTest, VolumeNameIsTheLastPathElementAtMostEightCharacters) {
  struct Case {
    std::string path; // below the scratch directory, or relative to it
    bool relative;
    std::string volume;
  } cases[] = {
      {"floppy", true, "floppy"},
      {"fl", false, "/fl"},
      {"floppy", false, "/floppy"},
      {"flopydsk", false, "flopydsk"}, // "/flopydsk" is nine characters
      {"verylongfloppydir", false, "loppydir"},
      {"floppy/", false, "/floppy"}, // as a directory chooser returns it
  };
  // The relative case only resolves to the scratch directory while that is the working directory.
  ScopedChdir cd(tmp.path());
  sync();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    rec_clear();
    std::string p = c.relative ? c.path : tmp.file(c.path);
    tmp.mkdir(c.path);
    tmp.write(c.path + "/f.dat", "1");
    set_floppy_dir(p);
    Listing l = parse_listing(xchg(ESC));
    ASSERT_TRUE(l.well_formed);
    // The slash before the last element belongs to the volume name when it fits. Beyond eight
    // characters the last eight are kept: "/verylongfloppydir" gives "loppydir".
    EXPECT_EQ(l.volume, c.volume);
    EXPECT_EQ(l.files, std::vector<std::string>{"f.dat"});
    EXPECT_TRUE(rec_textbox.empty());
  }
}

TEST_F(FloppyTest, MissingDirectoryReportsError63AndListsNothing) {
  const std::string missing = tmp.file("nothere");
  set_floppy_dir(missing);
  sync();
  std::string reply = xchg(ESC);
  // The volume name comes from the path alone, so it is sent even though the directory cannot be
  // opened. "/nothere" has exactly eight characters and is not cut.
  EXPECT_EQ(reply, std::string("/nothere") + char(RS) + char(US));
  EXPECT_EQ(rec_textbox, error_lines(63, "Cannot open " + missing + "\n", 0));
  EXPECT_EQ(xchg('S'), "0");
}

TEST_F(FloppyTest, ListingOfFiveHundredFilesArrivesWhole) {
  std::set<std::string> want;
  for (int i = 0; i < 500; ++i) {
    char n[40];
    std::snprintf(n, sizeof n, "file_number_%03d.dat", i); // 19 characters, listed as 15
    tmp.write(std::string("floppy/") + n, "");
    want.insert(std::string(n).substr(0, 15));
  }
  sync();
  // The reply is queued whole before anything is read: 8 bytes for the volume and its RS, 500
  // times 16 for the names and one US, 8009 in all. The queue must have room for that.
  Listing l = parse_listing(xchg(ESC));
  ASSERT_TRUE(l.well_formed);
  // The cut at 15 characters keeps the three digits, so all names stay distinct. Count and set
  // together rule out both lost and repeated names.
  EXPECT_EQ(l.files.size(), 500u);
  EXPECT_EQ(std::set<std::string>(l.files.begin(), l.files.end()), want);
  EXPECT_TRUE(rec_textbox.empty());
}

// A listing bigger than the room left in the queue is cut between names, still
// ends in US, says so, and the bytes already waiting stay intact.
TEST_F(FloppyTest, ListingThatDoesNotFitIsCutShortAndSaysSo) {
  for (int i = 0; i < 10; ++i) tmp.write("floppy/file" + std::to_string(i), "");
  sync();
  // Leave 39 free positions: the volume and RS take 8, each name 6.
  rptr = 100;
  // One position always stays unused, so 40 short of a full circle leaves 39 free. With rptr at
  // 100, wptr becomes 60 and the waiting bytes wrap round the end of the buffer.
  wptr = (rptr + TX_BFFR_SIZE - 40) & (TX_BFFR_SIZE - 1);
  tx_bffr[rptr] = 'k';
  V24_rxr = 1;
  send(std::string(1, static_cast<char>(ESC)));
  std::string all = drain();
  ASSERT_EQ(all.size(), TX_BFFR_SIZE - 1) << "the queue is full to the last position";
  EXPECT_EQ(all[0], 'k');
  Listing l = parse_listing(all.substr(TX_BFFR_SIZE - 40));
  ASSERT_TRUE(l.well_formed);
  EXPECT_EQ(l.volume, "/floppy");
  // Of the 39 positions, 8 go to the volume and 1 is needed for the closing US. The remaining 30
  // hold exactly five names of 6 bytes.
  ASSERT_EQ(l.files.size(), 5u);
  EXPECT_EQ(rec_textbox,
            std::vector<std::string>{"directory listing cut short: 5 of 10 files sent"});
}

TEST_F(FloppyTest, ReplyThatFindsTheQueueFullIsReported) {
  sync();
  rptr = 0;
  wptr = TX_BFFR_SIZE - 3; // two free positions
  // Moving the positions by hand does not raise the flag, and drain() reads only while it is set.
  V24_rxr = 1;
  send("abcd");
  // 'a' and 'b' take the two free positions. 'c' and 'd' are then lost one at a time, each with
  // its own message, and what was queued stays intact.
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"transmit queue full: 1 bytes not sent",
                                                   "transmit queue full: 1 bytes not sent"}));
  std::string all = drain();
  ASSERT_EQ(all.size(), TX_BFFR_SIZE - 1);
  EXPECT_EQ(all.substr(all.size() - 2), "ab");
}

// The Lilith reaches the server through the V24 registers of the system group:
// only the second transfer after an address reaches the device.
TEST_F(FloppyTest, V24RegistersOfTheSystemGroupReachTheServer) {
  auto wr = [](int reg, int v) {
    int a = reg, d = 0;
    io_opr('a', &a);
    io_opr('w', &d);
    io_opr('w', &v);
  };
  auto rd = [](int reg) {
    int a = reg, d = 0;
    io_opr('a', &a);
    io_opr('r', &d);
    // Both reads store into d, so the dummy value of the first is overwritten and the device's
    // answer is returned.
    io_opr('r', &d);
    return d;
  };
  EXPECT_EQ(rd(5), 1);
  wr(4, 0x100 | DC1); // only the low 8 bits travel
  EXPECT_EQ(state, 'C');
  wr(4, 'Z');
  // Register 5 reads 1 when idle and 3 while a reply waits, so bit 1 follows the waiting byte.
  // Reading register 4 takes that byte and brings the value back to 1.
  EXPECT_EQ(rd(5), 3);
  EXPECT_EQ(rd(4), 'Z');
  EXPECT_EQ(rd(5), 1);
  EXPECT_TRUE(rec_textbox.empty());
}
