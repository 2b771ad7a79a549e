// test_floppy_transfer.cpp: reading and writing files through the virtual
// floppy, block by block, as the Lilith's file-transfer program does.
#include "test_floppy_fixture.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/sim_error.h"
#include "shell/startup.h"

using namespace floppy;

namespace {

struct ReadResult {
  std::vector<std::string> blocks; // the 512 data bytes of each block before ETB
  std::string final_reply;         // the reply that carried ETB
};

} // namespace

class FloppyReadTest : public FloppyTest {
 protected:
  // Sends 'R' until the answer carries ETB, checking the frame of every block
  // and the status after it.
  ReadResult read_all(size_t limit) {
    ReadResult res;
    for (size_t i = 0; i <= limit; ++i) {
      std::string r = xchg('R');
      if (!r.empty() && static_cast<unsigned char>(r[0]) == ETB) {
        res.final_reply = r;
        return res;
      }
      EXPECT_EQ(r.size(), 514u);
      if (r.size() != 514u) return res;
      EXPECT_EQ(r[0], 'R');
      std::string data = r.substr(1, 512);
      EXPECT_EQ(static_cast<unsigned char>(r[513]), sum(data)) << "block " << i;
      EXPECT_EQ(xchg('S'), "X") << "block " << i;
      res.blocks.push_back(data);
    }
    ADD_FAILURE() << "no ETB after " << limit << " blocks";
    return res;
  }
};

TEST_F(FloppyReadTest, TenByteFileGivesOneBlockThenTheEnd) {
  const std::string content = "0123456789";
  tmp.write("floppy/ten.bin", content);
  sync();
  EXPECT_EQ(name("ten.bin"), "Ften.bin\r");
  std::string want = std::string("\x0a\0\0\0", 4) + content + std::string(498, '\0');
  std::string r = xchg('R');
  EXPECT_EQ(r, "R" + want + static_cast<char>(sum(want)));
  EXPECT_EQ(xchg('R'), std::string(1, ETB) + "R" + std::string(513, '\0'));
  EXPECT_EQ(xchg('S'), "E");
  EXPECT_EQ(xchg('S'), "0");
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(rec_textbox,
            (std::vector<std::string>{"opening " + dir + "/ten.bin", "Filesize: 10 bytes"}));
}

TEST_F(FloppyReadTest, BinaryFilesArriveWholeWithSizeHeader) {
  struct Case {
    size_t size;
    size_t blocks; // before the ETB answer
  } cases[] = {{0, 1}, {10, 1}, {507, 1}, {508, 2}, {509, 2}, {1020, 3}, {70000, 137}};
  sync();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    rec_clear();
    // Every byte value, line ends and end-of-file marks included, passes as it is.
    const std::string content = pattern(c.size, static_cast<unsigned>(c.size));
    tmp.write("floppy/file.bin", content);
    name("file.bin");
    ReadResult res = read_all(200);
    ASSERT_EQ(res.blocks.size(), c.blocks);
    EXPECT_EQ(res.final_reply, std::string(1, ETB) + "R" + std::string(513, '\0'));
    EXPECT_EQ(xchg('S'), "E");
    EXPECT_EQ(xchg('S'), "0");
    EXPECT_EQ(xchg('C'), "C");

    const std::string &first = res.blocks[0];
    EXPECT_EQ(static_cast<unsigned char>(first[0]), c.size & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(first[1]), (c.size >> 8) & 0xFF) << "size modulo 65,536";
    EXPECT_EQ(first[2], '\0');
    EXPECT_EQ(first[3], '\0');
    std::string data = first.substr(4);
    for (size_t i = 1; i < res.blocks.size(); ++i) data += res.blocks[i];
    ASSERT_GE(data.size(), c.size);
    EXPECT_EQ(data.substr(0, c.size), content);
    EXPECT_EQ(data.substr(c.size), std::string(data.size() - c.size, '\0'));
    EXPECT_TRUE(has_line("Filesize: " + std::to_string(c.size) + " bytes"));
  }
}

TEST_F(FloppyTest, BinaryWriteStoresExactlyTheAnnouncedSize) {
  tmp.write("floppy/out.bin", pattern(2000));
  sync();
  name("out.bin");
  // The block carries 508 bytes after the header; only 5 belong to the file.
  EXPECT_EQ(write_block(first_block(5, "HELLO" + std::string(503, '\xEE'))),
            std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "Y");
  EXPECT_EQ(tmp.read("floppy/out.bin"), pattern(2000)) << "the old file stays until the close";
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/out.bin"), "HELLO");
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"opening " + dir + "/out.bin",
                                                   "Received filesize : 5 byte"}));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"out.bin"}) << "no temporary file is left";
}

TEST_F(FloppyTest, MultiBlockBinaryWrite) {
  const std::string content = pattern(1500, 3);
  sync();
  name("multi.bin");
  EXPECT_EQ(write_block(first_block(1500, content.substr(0, 508))), std::string("W") + char(ACK));
  EXPECT_EQ(write_block(block(content.substr(508, 512))), std::string("W") + char(ACK));
  // The last block is padded; the padding is not written.
  EXPECT_EQ(write_block(block(content.substr(1020) + "PADDING")), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "Y");
  EXPECT_EQ(xchg('D'), "D");
  EXPECT_EQ(tmp.read("floppy/multi.bin"), content);
}

class FloppyWriteTest : public FloppyTest {
 protected:
  // Sends a binary file as the Lilith does: the size modulo 65,536 in the first
  // block, then 512-byte blocks, the last one padded. False at the first block
  // not acknowledged.
  static bool send_binary_file(const std::string &content, unsigned announced) {
    if (write_block(first_block(announced, content.substr(0, 508))) != std::string("W") + char(ACK))
      return false;
    for (size_t at = 508; at < content.size(); at += 512) {
      std::string pad = content.size() - at < 512 ? "PADDING!" : "";
      if (write_block(block(content.substr(at, 512) + pad)) != std::string("W") + char(ACK))
        return false;
    }
    return true;
  }
};

// A file of 64 KiB or more is announced with its size modulo 65,536; it is kept
// whole: the largest count not above the bytes received with that remainder.
TEST_F(FloppyWriteTest, BinaryWriteOf64KiBOrMoreKeepsTheWholeFile) {
  const size_t sizes[] = {65535, 65536, 65536 + 5, 70000, 131072 + 1000, 200000};
  sync();
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    rec_clear();
    const std::string content = pattern(size, static_cast<unsigned>(size));
    name("big.bin");
    ASSERT_TRUE(send_binary_file(content, size & 0xFFFF));
    EXPECT_EQ(xchg('S'), "Y");
    EXPECT_EQ(xchg('C'), "C");
    const std::string got = tmp.read("floppy/big.bin");
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == content);
    EXPECT_EQ(has_line("Received " + std::to_string(size) + " bytes (the size field holds " +
                       std::to_string(size & 0xFFFF) + ")"),
              size >= 65536);
  }
}

// The count of received bytes is the one limit left; a file that passes it is
// reported and the old file kept, instead of being cut with every block answered 'Y'.
TEST_F(FloppyTest, FileBeyondTheCountLimitIsReported) {
  tmp.write("floppy/huge.bin", "old");
  sync();
  name("huge.bin");
  ASSERT_EQ(write_block(first_block(0, pattern(508))), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "Y");
  floppy::ptr = UINT_MAX - 100; // as after some four thousand million bytes
  rec_clear();
  EXPECT_EQ(write_block(block(pattern(512))), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "0");
  EXPECT_TRUE(has_line_starting(dir + "/huge.bin is larger than"));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/huge.bin"), "old");
}

TEST_F(FloppyTest, TextWriteEndsAtEtxOrDelAndKeepsLineEnds) {
  sync();
  name("short.txt");
  EXPECT_EQ(write_block(block("AB\r\x03garbage"), 'A'), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/short.txt"), "AB\r");

  // A full block has no end mark; the next one ends at 0x7F.
  std::string full;
  while (full.size() < 512) full += "line\r\nnext\n";
  full.resize(512);
  name("long.txt");
  EXPECT_EQ(write_block(block(full), 'A'), std::string("W") + char(ACK));
  EXPECT_EQ(write_block(block("end\x7Fgarbage\x03"), 'A'), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "Y");
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/long.txt"), full + "end");
  EXPECT_FALSE(has_line_starting("Received filesize")) << "text blocks carry no size";
}

TEST_F(FloppyTest, WrongChecksumIsRefusedAndTheResentBlockIsTheFirst) {
  sync();
  name("crc.bin");
  std::string good = first_block(4, "DATA");
  std::string bad = good;
  bad.back() = static_cast<char>(good.back() + 1);
  rec_clear();
  EXPECT_EQ(write_block(bad), std::string("W") + char(NAK));
  std::vector<std::string> want = {"opening " + dir + "/crc.bin"};
  for (const std::string &l :
       error_lines(62, "Serial IO CRC Error", static_cast<unsigned char>(bad.back())))
    want.push_back(l);
  EXPECT_EQ(rec_textbox, want) << "no size line: the block was not taken";
  EXPECT_EQ(xchg('S'), "C");
  EXPECT_EQ(fileopen, 1) << "the file stays open for the retry";
  EXPECT_EQ(write_block(good), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "Y");
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/crc.bin"), "DATA");
  EXPECT_EQ(std::count(rec_textbox.begin(), rec_textbox.end(), "Received filesize : 4 byte"), 1);

  // A refused block alone leaves an empty file.
  name("crc2.bin");
  EXPECT_EQ(write_block(bad), std::string("W") + char(NAK));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_TRUE(tmp.exists("floppy/crc2.bin"));
  EXPECT_EQ(tmp.read("floppy/crc2.bin"), "");
}

TEST_F(FloppyTest, PutBlockSendsTheBlockBufferAndClearsIt) {
  sync();
  name("p.bin");
  std::string blk = first_block(3, "xyz");
  write_block(blk);
  std::string r = xchg('P');
  EXPECT_EQ(r, "P" + blk);
  EXPECT_EQ(xchg('P'), "P" + std::string(513, '\0'));
  EXPECT_EQ(xchg('C'), "C");
}

TEST_F(FloppyTest, FileStaysOpenAcrossEndAndResynchronisation) {
  const std::string content = pattern(600, 5);
  sync();
  name("keep.bin");
  write_block(first_block(600, content.substr(0, 508)));
  send("E");
  EXPECT_EQ(state, 'W');
  send("x");
  sync();
  EXPECT_EQ(write_block(block(content.substr(508))), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/keep.bin"), content);
}

TEST_F(FloppyTest, NextFileNameClosesTheFileBeingWritten) {
  sync();
  name("one.bin");
  write_block(first_block(3, "one"));
  name("two.bin");
  EXPECT_EQ(tmp.read("floppy/one.bin"), "one");
  EXPECT_EQ(fileopen, 0);
}

TEST_F(FloppyTest, WriteToAFileOpenedForReadingIsNotReportedAsDone) {
  tmp.write("floppy/a.txt", "original");
  sync();
  name("a.txt");
  xchg('R');
  rec_clear();
  EXPECT_EQ(write_block(first_block(3, "new")), std::string("W") + char(ACK));
  EXPECT_EQ(xchg('S'), "X") << "no 'Y' for a block that reached no file";
  EXPECT_EQ(rec_textbox,
            std::vector<std::string>{"cannot write " + dir + "/a.txt, the file is left as it was"});
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/a.txt"), "original");
}

TEST_F(FloppyTest, ListingWhileWritingShowsNoTemporaryFile) {
  tmp.write("floppy/out.bin", "old");
  sync();
  name("out.bin");
  write_block(first_block(3, "new"));
  std::string reply = xchg(floppy::ESC);
  EXPECT_EQ(reply, std::string("/floppy") + char(RS) + "out.bin" + char(RS) + char(US));
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(tmp.read("floppy/out.bin"), "new");
}

// A file still being written when the program ends keeps what reached it: the
// shutdown list that start-up fills closes it, here on the fatal path.
TEST_F(FloppyTest, FileBeingWrittenIsClosedAtProgramEnd) {
  const std::string path = tmp.file("floppy/atexit.bin");
  EXPECT_EXIT(
      {
        register_device_closes();
        sync();
        name("atexit.bin");
        write_block(first_block(4, "kept"));
        sim_error(ERR_CPU_STACK, "CPU stack overflow", 0, true);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(path), "kept");
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(dir.c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"atexit.bin"});
}

TEST_F(FloppyTest, FileThatCannotReplaceItsOriginalIsReported) {
  sync();
  name("gone.bin");
  write_block(first_block(3, "abc"));
  // The floppy directory vanishes during the transfer.
  std::error_code ec;
  ASSERT_GT(std::filesystem::remove_all(dir, ec), 0u);
  rec_clear();
  EXPECT_EQ(xchg('C'), "C");
  EXPECT_EQ(rec_textbox, std::vector<std::string>{"cannot write " + dir +
                                                  "/gone.bin, the file is left as it was"});
  EXPECT_EQ(fileopen, 0);
}

// A name the Lilith sends never writes outside the floppy directory through a
// symbolic link there: a link to a file outside, a dangling one, one to a
// directory. The write is refused as any unwritable file is, with a line why.
TEST_F(FloppyTest, WriteNeverFollowsALinkOutOfTheDirectory) {
  tmp.mkdir("outside");
  tmp.write("outside/victim", "the user's file");
  struct Case {
    const char *name, *target;
  } cases[] = {
      {"to_file", "outside/victim"},
      {"dangling", "outside/created"},
      {"to_dir", "outside"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir + "/" + c.name;
    ASSERT_EQ(symlink(tmp.file(c.target).c_str(), link.c_str()), 0);
    rec_clear();
    sync();
    name(c.name);
    write_block(first_block(5, "EVIL!"));
    EXPECT_EQ(xchg('C'), "C");
    EXPECT_EQ(rec_textbox, (std::vector<std::string>{"opening " + link, link + " is a symbolic link: not followed",
                                                     "cannot open " + link + " for writing",
                                                     "Received filesize : 5 byte"}));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays the user's";
  }
  EXPECT_EQ(tmp.read("outside/victim"), "the user's file");
  EXPECT_FALSE(tmp.exists("outside/created"));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(tmp.file("outside").c_str(), names));
  EXPECT_EQ(names, std::vector<std::string>{"victim"});
}

// A name made of an escape sequence reaches the message lines (standard output
// when there is no window) escaped, as vandrel-img list shows such names.
TEST_F(FloppyTest, NamesAreShownEscaped) {
  const std::string raw = "\x1b]0;owned\x07.txt";
  tmp.write("floppy/" + raw, "abc");
  sync();
  name(raw);
  xchg('R');
  EXPECT_EQ(xchg('C'), "C");
  name("\x1b[2J");
  write_block(first_block(2, "hi"));
  xchg('C');
  EXPECT_EQ(rec_textbox, (std::vector<std::string>{"opening " + dir + "/\\x1B]0;owned\\x07.txt", "Filesize: 3 bytes",
                                                   "opening " + dir + "/\\x1B[2J", "Received filesize : 2 byte"}));
  EXPECT_EQ(tmp.read("floppy/\x1b[2J"), "hi") << "the file keeps the name the Lilith gave";
  for (const std::string &l : rec_textbox) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}
