// The round trip: vandrel-masm of the vandrel-dis listing gives back the same
// eight images, byte for byte, for random sets (random words, random jump
// tables, short images padded as the loader pads them) and for the test
// microprograms.
#include "microtools_test.h"

#include <random>

#include "gui/lilith_programs.h"
#include "support/micro_asm.h"

namespace {

using Bytes = std::string;

// The image files of a set as given (any length).
struct Files {
  Bytes mcode[5], jt[3];
  Bytes mnemo;
  bool have_mnemo = false;
};

void write_files(const TempDir &dir, const Files &f) {
  for (int i = 0; i < 5; ++i) dir.write(std::string("mcode/") + mcode_image_names[i], f.mcode[i]);
  for (int i = 0; i < 3; ++i) dir.write(std::string("mcode/") + jt_image_names[i], f.jt[i]);
  if (f.have_mnemo) dir.write("mcode/mnemo.txt", f.mnemo);
}

// The images as the loader sees them, at full size: the driving file's length
// decides, shorter followers are padded with 0xFF (jump table: nibble 15), the
// rest is 0; of the jump-table bytes only the low nibble is PROM content.
std::string padded(const Files &f) {
  std::string all;
  const size_t words = std::min<size_t>(f.mcode[0].size(), MICRO_CODE_SIZE);
  for (const Bytes &b : f.mcode) {
    Bytes p(MICRO_CODE_SIZE, '\0');
    for (size_t n = 0; n < words; ++n) p[n] = n < b.size() ? b[n] : '\xFF';
    all += p + "|";
  }
  const size_t entries = std::min<size_t>(f.jt[0].size(), JUMP_TABLE_SIZE);
  for (const Bytes &b : f.jt) {
    Bytes p(JUMP_TABLE_SIZE, '\0');
    for (size_t n = 0; n < entries; ++n) p[n] = static_cast<char>((n < b.size() ? b[n] : 15) & 15);
    all += p + "|";
  }
  return all;
}

// Lists the set in in_dir, assembles the listing and writes it into out_dir.
// Returns the listing; the assembled set goes to *back.
std::string round_trip(const std::string &in_dir, const TempDir &out_dir, MicroSet *back = nullptr) {
  auto set = std::make_unique<MicroSet>();
  testing::internal::CaptureStderr(); // the messages on short images
  MicroSetRead rd = read_micro_set(in_dir, *set);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rd.mcode_ok && rd.jt_ok);
  const std::string listing = listing_of(*set);
  auto r = assemble(listing, {}, "listing.mc");
  EXPECT_TRUE(r->errors.empty()) << errors_of(*r);
  std::string err;
  EXPECT_TRUE(write_micro_set(out_dir.path(), r->set, err)) << err;
  for (int b = 0; b < JUMP_TABLE_SIZE; ++b) EXPECT_EQ(r->set.mnemonic[b], set->mnemonic[b]) << b;
  if (back) *back = r->set;
  return listing;
}

// A random mnemonic of 1-19 characters without blanks, with the characters
// that need quoting now and then.
std::string random_mnemonic(std::mt19937_64 &g) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.,;\"'\\()+-*/#!?";
  std::string m;
  const size_t n = 1 + g() % 19;
  for (size_t i = 0; i < n; ++i) m += chars[g() % chars.size()];
  return m == "-" ? "X" : m;
}

TEST(RoundTrip, RandomFullSetsComeBackByteForByte) {
  std::mt19937_64 g(20240611);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Files f;
    for (Bytes &b : f.mcode)
      for (int n = 0; n < MICRO_CODE_SIZE; ++n) b += static_cast<char>(g());
    // Random upper nibbles too: they are not PROM content and come back as 0.
    for (Bytes &b : f.jt)
      for (int n = 0; n < JUMP_TABLE_SIZE; ++n) b += static_cast<char>(g());
    if (round % 2) {
      f.have_mnemo = true;
      for (int n = 0; n < JUMP_TABLE_SIZE; ++n) f.mnemo += random_mnemonic(g) + (n % 7 ? " " : "\n");
    }
    TempDir in, out;
    write_files(in, f);
    round_trip(in.path(), out);
    ASSERT_EQ(set_images(out.path()), padded(f));
  }
}

TEST(RoundTrip, ShortImagesComeBackAsTheLoaderPadsThem) {
  std::mt19937_64 g(7);
  const size_t lengths[][8] = {
      {10, 4096, 3, 0, 4000, 256, 0, 17},    // short followers and jump table
      {4096, 100, 100, 100, 100, 5, 256, 256}, // followers shorter than a full driver
      {1, 0, 0, 0, 0, 1, 0, 0},               // one word, one entry
      {5000, 4096, 4097, 4096, 4096, 300, 256, 256}, // longer than the PROMs
      {0, 4096, 4096, 4096, 4096, 0, 256, 256},      // empty drivers: nothing loaded
  };
  for (const auto &len : lengths) {
    SCOPED_TRACE(len[0]);
    Files f;
    for (int i = 0; i < 5; ++i)
      for (size_t n = 0; n < len[i]; ++n) f.mcode[i] += static_cast<char>(g());
    for (int i = 0; i < 3; ++i)
      for (size_t n = 0; n < len[5 + i]; ++n) f.jt[i] += static_cast<char>(g() & 15);
    TempDir in, out;
    write_files(in, f);
    round_trip(in.path(), out);
    EXPECT_EQ(set_images(out.path()), padded(f));
  }
}

TEST(RoundTrip, TheTestMicroprogramsComeBack) {
  std::vector<MicroProgram> programs;
  programs.push_back(window_test_program(false));
  programs.push_back(window_test_program(true));
  programs.push_back(counted_stop_program(3, nullptr));
  MicroProgram calls; // every sequencer operation, dispatch and the stack
  calls.label("top");
  calls.emit(jump(SEQ_CALL, "sub", COND_CARRY));
  calls.emit(alu(FN_OR, SRC_DZ, DST_NOP).bus(BS_IFU_NIBBLE, BD_NONE).seq(SEQ_JUMP));
  calls.emit(alu(FN_ADD, SRC_DA, DST_RAMU, 3, 4).push().konst(0x80).shift(4).fill_ones());
  calls.emit(alu(FN_EXOR, SRC_AB, DST_RAMQD, 1, 2).bus(BS_STACK, BD_CSRC).pop());
  calls.label("sub");
  calls.emit(jump(SEQ_POP, 0, COND_ZERO | COND_NOT));
  calls.emit(alu(FN_SUBS, SRC_ZQ, DST_QREG).seq(SEQ_RET).carry(CARRY_NOT_C));
  calls.fill_jt("top");
  calls.jt(0x42, "sub");
  programs.push_back(calls);
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(i);
    TempDir in, out;
    ASSERT_TRUE(programs[i].write_images(in.path()));
    round_trip(in.path(), out);
    EXPECT_EQ(set_images(out.path()), set_images(in.path()));
  }
}

TEST(RoundTrip, TheWorkedExampleComesBackWithItsMnemonics) {
  const std::string doc = read_file(std::string(VANDREL_SOURCE_DIR) + "/docs/microcode.md");
  size_t a = doc.find("```masm\n");
  ASSERT_NE(a, std::string::npos);
  a += 8;
  auto r = assemble(doc.substr(a, doc.find("```", a) - a));
  ASSERT_TRUE(r->errors.empty()) << errors_of(*r);
  TempDir in, out;
  std::string err;
  ASSERT_TRUE(write_micro_set(in.path(), r->set, err)) << err;
  auto back = std::make_unique<MicroSet>();
  round_trip(in.path(), out, back.get());
  EXPECT_EQ(set_images(out.path()), set_images(in.path()));
  EXPECT_EQ(read_file(out.file("mcode/mnemo.txt")), read_file(in.file("mcode/mnemo.txt")));
  EXPECT_EQ(back->mnemonic[1], "ADD");
}

} // namespace
