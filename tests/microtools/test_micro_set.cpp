// Tests of writing a microcode set as DIR/mcode/ and reading it back through
// the emulator's image readers.
#include "microtools_test.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Writes a small sample set into scratch directories and checks it from three sides: the raw bytes
// of the image files, the set that read_micro_set gives back, and what else lies in the target
// directory. Later cases put something in the way first, such as old images, a symbolic link or a
// plain file, and check that a write replaces its own files alone or, when it fails, changes
// nothing. The last case needs no writer and builds incomplete sets by hand.
std::unique_ptr<MicroSet> sample_set() {
  auto s = std::make_unique<MicroSet>();
  // Five different bytes in a word show up images written in the wrong order. Addresses 0 and 4095
  // test both ends of the store, and 0x8000000001 sets just the top and bottom bits of the 40.
  s->word[0] = 0x123456789Aull;
  s->word[1] = 0xFEDCBA9876ull;
  s->word[4095] = 0x8000000001ull;
  s->jt[0] = 0xABC;
  s->jt[255] = 0x5C1;
  s->mnemonic[0] = "LI0";
  s->mnemonic[2] = "LI2";
  return s;
}

// The names in dir that start with ".mcode-": scratch directories left behind.
int scratch_dirs(const std::string &dir) {
  int n = 0;
  // Looks at the direct entries of dir alone. A missing dir throws, which fails the test instead
  // of counting as 0.
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".mcode-", 0) == 0) ++n;
  return n;
}

TEST(MicroSetFiles, TheImagesHoldTheWordsAsTheLoadersReadThem) {
  auto s = sample_set();
  TempDir dir;
  std::string err;
  ASSERT_TRUE(write_micro_set(dir.file("out"), *s, err)) << err; // DIR is created
  const std::string b05 = dir.read("out/mcode/r13-2-05a.rom"), b01 = dir.read("out/mcode/r13-2-01a.rom");
  const std::string b03 = dir.read("out/mcode/r13-2-03a.rom");
  // Stops here on a short image, since index 4095 below would lie outside the string.
  ASSERT_EQ(b05.size(), 4096u);
  ASSERT_EQ(b01.size(), 4096u);
  // Plain char may be signed: without the cast 0xFE would compare as -2. Word 0, 0x123456789A, is
  // cut from the top: 0x12 in 05a, 0x56 in 03a, 0x9A in 01a.
  EXPECT_EQ(static_cast<uint8_t>(b05[0]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(b03[0]), 0x56);
  EXPECT_EQ(static_cast<uint8_t>(b01[0]), 0x9A);
  EXPECT_EQ(static_cast<uint8_t>(b05[1]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(b05[4095]), 0x80);
  EXPECT_EQ(static_cast<uint8_t>(b01[4095]), 0x01);
  const std::string j1 = dir.read("out/mcode/jt_01.rom"), j2 = dir.read("out/mcode/jt_02.rom"),
                    j3 = dir.read("out/mcode/jt_03.rom");
  ASSERT_EQ(j1.size(), 256u);
  // One nibble an image, highest first: 0xABC gives A, B, C. No cast is needed as the values stay
  // below 16.
  EXPECT_EQ(j1[0], 0x0A);
  EXPECT_EQ(j2[0], 0x0B);
  EXPECT_EQ(j3[0], 0x0C);
  EXPECT_EQ(j1[255], 0x05);
  EXPECT_EQ(j3[255], 0x01);
  const std::string mn = dir.read("out/mcode/mnemo.txt");
  EXPECT_EQ(mn.substr(0, 10), "LI0\n-\nLI2\n");
  EXPECT_EQ(std::count(mn.begin(), mn.end(), '\n'), 256);

  auto back = std::make_unique<MicroSet>();
  MicroSetRead r = read_micro_set(dir.file("out"), *back);
  EXPECT_TRUE(r.mcode_ok && r.jt_ok && r.have_mnemonics);
  EXPECT_EQ(r.words, 4096);
  EXPECT_EQ(r.entries, 256);
  // ASSERT ends the test at the first wrong word; EXPECT could report 4096 of them.
  for (int a = 0; a < MICRO_CODE_SIZE; ++a) ASSERT_EQ(back->word[a], s->word[a]) << a;
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) {
    EXPECT_EQ(back->jt[b], s->jt[b]) << b;
    EXPECT_EQ(back->mnemonic[b], s->mnemonic[b]) << b; // "-" reads as none
  }
  EXPECT_EQ(scratch_dirs(dir.file("out")), 0);
}

TEST(MicroSetFiles, ANewSetReplacesTheOldOneAndKeepsTheFilesBesideIt) {
  TempDir dir;
  dir.write("mcode/r13-2-05a.rom", "old");
  dir.write("mcode/jt_01.rom", "old");
  dir.write("mcode/notes.txt", "my notes");
  dir.write("mcode/src/main.mc", "jmp\n");
  auto s = sample_set();
  std::string err;
  ASSERT_TRUE(write_micro_set(dir.path(), *s, err)) << err;
  // The old file had 3 bytes, so the full size proves it was replaced; 02a did not exist before
  // and must be new.
  EXPECT_EQ(dir.read("mcode/r13-2-05a.rom").size(), 4096u);
  EXPECT_EQ(dir.read("mcode/r13-2-02a.rom").size(), 4096u);
  EXPECT_EQ(dir.read("mcode/notes.txt"), "my notes");
  EXPECT_EQ(dir.read("mcode/src/main.mc"), "jmp\n");
  EXPECT_EQ(scratch_dirs(dir.path()), 0);
}

TEST(MicroSetFiles, ALinkToTheSetStaysALink) {
  TempDir dir;
  dir.write("sets/lilith/r13-2-05a.rom", "old");
  dir.write("sets/lilith/notes.txt", "mine");
  // The relative target is resolved from the directory holding the link, so it means sets/lilith
  // inside dir wherever the test runs.
  fs::create_directory_symlink("sets/lilith", dir.file("mcode"));
  auto s = sample_set();
  std::string err;
  ASSERT_TRUE(write_micro_set(dir.path(), *s, err)) << err;
  EXPECT_TRUE(fs::is_symlink(dir.file("mcode")));
  EXPECT_EQ(dir.read("sets/lilith/r13-2-05a.rom").size(), 4096u);
  EXPECT_EQ(dir.read("sets/lilith/notes.txt"), "mine");
  // Scratch directories could be left beside the real directory or beside the link, so both
  // parents are searched.
  EXPECT_EQ(scratch_dirs(dir.file("sets")), 0);
  EXPECT_EQ(scratch_dirs(dir.path()), 0);
}

TEST(MicroSetFiles, AFailedWriteLeavesWhatWasThere) {
  auto s = sample_set();
  std::string err;
  {
    TempDir dir; // DIR/mcode is a file
    dir.write("mcode", "not a directory");
    EXPECT_FALSE(write_micro_set(dir.path(), *s, err));
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("/mcode"), std::string::npos) << err;
    EXPECT_EQ(dir.read("mcode"), "not a directory");
    EXPECT_EQ(scratch_dirs(dir.path()), 0);
  }
  {
    TempDir dir; // DIR is a file
    dir.write("file", "x");
    // Drops the message of the first block, which would otherwise satisfy the check for a
    // non-empty err.
    err.clear();
    EXPECT_FALSE(write_micro_set(dir.file("file"), *s, err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(dir.read("file"), "x");
  }
}

TEST(MicroSetFiles, ReadingASetThatCannotLoad) {
  auto s = std::make_unique<MicroSet>();
  TempDir none;
  testing::internal::CaptureStderr();
  MicroSetRead r = read_micro_set(none.path(), *s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.mcode_ok);
  EXPECT_NE(err.find("-- Vandrel : " + none.path() + "/mcode/r13-2-05a.rom cannot be opened (No such file or directory): expected 4096 bytes, found none --\n"),
            std::string::npos)
      << err;

  TempDir nojt;
  // Adds the microcode images but no jump table: mcode_ok and jt_ok are judged separately, and
  // zero bytes count as content.
  for (const char *n : mcode_image_names) nojt.write(std::string("mcode/") + n, std::string(4096, '\0'));
  testing::internal::CaptureStderr();
  r = read_micro_set(nojt.path(), *s);
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.mcode_ok);
  EXPECT_FALSE(r.jt_ok);
  EXPECT_NE(err.find("jt_01.rom cannot be opened"), std::string::npos) << err;

  for (const char *n : jt_image_names) nojt.write(std::string("mcode/") + n, std::string(256, '\0'));
  r = read_micro_set(nojt.path(), *s);
  EXPECT_TRUE(r.jt_ok);
  // mnemo.txt is still absent, which clears this flag without failing the other two.
  EXPECT_FALSE(r.have_mnemonics);
}

} // namespace
