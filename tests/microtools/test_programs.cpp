// Tests of the two programs as a user runs them: options, exit status,
// messages, and the files they write or leave alone.
#include "microtools_test.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "shell/version.h"
#include "support/child.h"

namespace {

// Runs the microcode assembler and the disassembler as child processes and checks exit status,
// output text and written files. Each test creates a temporary directory, puts sources or image
// files there and passes it to run(), which starts the program inside it and returns a Result, so
// relative paths in the arguments land in that directory. Expected images and listings come from
// calling the assembler's functions in-process, or from a snapshot taken before the run. Within a
// test the runs build on each other: later steps use the files that earlier ones left, so their
// order matters.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs "PROGRAM ARGS" in dir with a shell and collects its output.
Result run(const TempDir &dir, const std::string &program, const std::string &args) {
  // The captured output goes to a directory of its own, so that it never shows up among the files
  // a test examines in dir.
  TempDir logs;
  // The paths are quoted but args is not: the shell has to split it into separate arguments. With
  // &&, a failed cd keeps the program from running in the wrong directory.
  const std::string cmd = "cd '" + dir.path() + "' && " + time_limited("'" + program + "' ") + args + " >'" +
                          logs.file("out") + "' 2>'" + logs.file("err") + "'";
  int rc = std::system(cmd.c_str());
  Result r;
  // The value from system() is a wait status, not an exit code. A shell that did not exit normally
  // gives -1, which matches no status expected here.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(logs.file("out"));
  r.err = read_file(logs.file("err"));
  return r;
}

// Assembles to two words, 0 and 1, that loop. The second .jt overrides entry 9 of the range filled
// before it and gives that entry a mnemonic, so both the table and mnemo.txt have content to
// compare.
const char *kProgram =
    "start:  alu fn=or src=dz dst=ramf b=1 const=5\n"
    "        jmp next=start\n"
    "        .jt 0..255, start\n"
    "        .jt 9, start, NOP\n";

TEST(Programs, HelpVersionAndWrongCommandLines) {
  TempDir dir;
  struct Case { const char *program; const char *args; int status; const char *in_out; const char *in_err; };
  // The texts are substrings to look for. An empty in_out demands empty standard output, while an
  // empty in_err checks nothing. Address 4096 is the first one out of range, as the store ends at
  // 4095.
  const Case cases[] = {
      {VANDREL_MASM, "--help", 0, "Usage: vandrel-masm SOURCE -o DIR [-l FILE]", ""},
      {VANDREL_MASM, "--version", 0, "vandrel-masm (Vandrel) " VANDREL_VERSION_NUMBER "\n" VANDREL_VERSION_NOTICE, ""},
      {VANDREL_MASM, "", 2, "", "vandrel-masm: no SOURCE given\nUsage: vandrel-masm"},
      {VANDREL_MASM, "a.mc", 2, "", "vandrel-masm: no output directory given (-o DIR)\nUsage:"},
      {VANDREL_MASM, "a.mc b.mc -o x", 2, "", "vandrel-masm: only one SOURCE may be given\n"},
      {VANDREL_MASM, "--frob a.mc -o x", 2, "", "Usage: vandrel-masm"},
      {VANDREL_DIS, "--help", 0, "Usage: vandrel-dis [OPTION]... [DIR]", ""},
      {VANDREL_DIS, "--version", 0, "vandrel-dis (Vandrel) " VANDREL_VERSION_NUMBER "\n" VANDREL_VERSION_NOTICE, ""},
      {VANDREL_DIS, "--from 4096", 2, "", "vandrel-dis: bad --from address: 4096\nUsage: vandrel-dis"},
      {VANDREL_DIS, "--to x", 2, "", "vandrel-dis: bad --to address: x\n"},
      {VANDREL_DIS, "--from 0x20 --to 0x10", 2, "", "vandrel-dis: --from lies after --to\n"},
      {VANDREL_DIS, "a b", 2, "", "vandrel-dis: only one DIR may be given\n"},
      {VANDREL_DIS, "-x", 2, "", "Usage: vandrel-dis"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    Result r = run(dir, c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    if (*c.in_out) {
      EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (*c.in_err) {
      EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    }
  }
}

TEST(Programs, MasmWritesTheSetAndTheListing) {
  TempDir dir;
  dir.write("p.mc", kProgram);
  Result r = run(dir, VANDREL_MASM, "p.mc -o run -l p.lst");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The reference is built in-process from the same text and source name; the program's files must
  // equal what these functions produce.
  auto expect = assemble(kProgram, {}, "p.mc");
  std::string err;
  TempDir ref;
  ASSERT_TRUE(write_micro_set(ref.path(), expect->set, err));
  EXPECT_EQ(set_images(dir.file("run")), set_images(ref.path()));
  EXPECT_EQ(dir.read("run/mcode/mnemo.txt"), ref.read("mcode/mnemo.txt"));
  EXPECT_EQ(dir.read("p.lst"), masm_listing(*expect));
}

TEST(Programs, MasmWithErrorsWritesNothingAndLeavesTheOldSet) {
  TempDir dir;
  dir.write("p.mc", kProgram);
  ASSERT_EQ(run(dir, VANDREL_MASM, "p.mc -o run").status, 0);
  // Taken before the failing run, to show afterwards that the existing images were not touched.
  const std::string old = set_images(dir.file("run"));
  dir.write("bad.mc", "jmp\njmp next=nowhere\nalu fn=or\n");
  Result r = run(dir, VANDREL_MASM, "bad.mc -o run -l bad.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vandrel-masm: bad.mc:2: field 'next': undefined label or constant 'nowhere'\n"
            "vandrel-masm: bad.mc:3: field(s) src, dst missing: an alu word gives fn, src and dst (or next)\n"
            "vandrel-masm: 2 error(s); nothing written\n");
  EXPECT_EQ(set_images(dir.file("run")), old);
  EXPECT_FALSE(dir.exists("bad.lst"));
  // With no earlier set in place, a failed assembly must not even create the output directory.
  r = run(dir, VANDREL_MASM, "bad.mc -o fresh");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("fresh"));

  r = run(dir, VANDREL_MASM, "missing.mc -o run");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vandrel-masm: missing.mc: No such file or directory\nvandrel-masm: 1 error(s); nothing written\n");

  dir.write("file", "x"); // a set that cannot be written
  r = run(dir, VANDREL_MASM, "p.mc -o file");
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(r.err.rfind("vandrel-masm: ", 0), 0u) << r.err;
  EXPECT_EQ(dir.read("file"), "x");
}

TEST(Programs, DisListsTheCurrentDirectorysSetOrDirAndItAssemblesBack) {
  TempDir dir;
  dir.write("p.mc", kProgram);
  // Writing to "." puts mcode/ directly into dir, where vandrel-dis looks when no DIR is given.
  ASSERT_EQ(run(dir, VANDREL_MASM, "p.mc -o .").status, 0);
  Result here = run(dir, VANDREL_DIS, "");
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.err, "");
  // The count is words 0 and 1 plus 12 to 4095: 2 + 4084 = 4086. Words 2 to 11 are not reached.
  EXPECT_EQ(here.out.rfind("; vandrel-dis listing of ./mcode: 4096 words, 256 jump-table entries, mnemo.txt\n"
                           "; 4086 words reached from address 0, the jump table and the interrupt entries 12 and 14\n",
                           0),
            0u)
      << here.out;
  // 0 to 1 and, from the interrupt entries on, the all-zero words up to 4095;
  // address 0 has the source's label (from mcode/labels.sym).
  EXPECT_NE(here.out.find("        .jt 0x09, start, NOP "), std::string::npos);
  EXPECT_NE(here.out.find("start:\n        alu fn=or src=dz dst=ramf b=1 const=5"), std::string::npos);

  // Here -o names a file, whereas for vandrel-masm it names a directory.
  Result to_file = run(dir, VANDREL_DIS, "-o l.mc " + dir.path());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  ASSERT_EQ(run(dir, VANDREL_MASM, "l.mc -o back").status, 0);
  EXPECT_EQ(set_images(dir.file("back")), set_images(dir.path()));

  // Covers both ways to give an option value, and a range whose two ends are included. Word 1
  // jumps to start, which lies outside the range, so the listing must define that label with .equ
  // to remain assemblable.
  Result part = run(dir, VANDREL_DIS, "--from 1 --to=1");
  EXPECT_EQ(part.status, 0);
  EXPECT_NE(part.out.find("        .equ start, 0x000\n"), std::string::npos) << part.out;
  EXPECT_EQ(part.out.find("; 000 "), std::string::npos) << part.out;
  EXPECT_NE(part.out.find("; 001 "), std::string::npos) << part.out;
}

TEST(Programs, DisSaysWhatTheEmulatorSaysAboutMissingAndShortImagesUnderItsOwnName) {
  TempDir dir;
  Result r = run(dir, VANDREL_DIS, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vandrel-dis: ./mcode/r13-2-05a.rom cannot be opened (No such file or directory): "
                       "expected 4096 bytes, found none\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vandrel-dis: Error code 1 : Cannot open microcode PROM images\n"), std::string::npos);

  // Eight bytes per image get past error 1, so the run now fails on the jump table instead; the
  // short images only cause warnings.
  for (const char *n : mcode_image_names) dir.write(std::string("mcode/") + n, std::string(8, '\0'));
  r = run(dir, VANDREL_DIS, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vandrel-dis: Error code 2 : Cannot open jump table PROM images\n"), std::string::npos);
  EXPECT_NE(r.err.find("vandrel-dis: ./mcode/r13-2-05a.rom is short: expected 4096 bytes, found 8; the "
                       "rest of the store stays empty\n"),
            std::string::npos)
      << r.err;

  for (const char *n : jt_image_names) dir.write(std::string("mcode/") + n, "");
  r = run(dir, VANDREL_DIS, "");
  EXPECT_EQ(r.status, 1); // an all-empty jump table is refused like a missing one
  EXPECT_NE(r.err.find("vandrel-dis: ./mcode/jt_01.rom is empty: expected 256 bytes, found 0\n"), std::string::npos);

  // Only the first jump-table image is filled. Its 256 bytes set the number of entries, and the
  // empty ones are padded to that length.
  dir.write("mcode/jt_01.rom", std::string(256, '\0'));
  r = run(dir, VANDREL_DIS, "-o out.mc");
  EXPECT_EQ(r.status, 0) << r.err; // short images are listed, with the warnings
  EXPECT_NE(r.err.find("jt_02.rom is empty: expected 256 bytes, found 0; padded with nibble 15\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(dir.read("out.mc").find("8 words, 256 jump-table entries, no mnemo.txt"), std::string::npos);
}

// The symbol file: vandrel-masm writes the source's labels beside the images,
// vandrel-dis names the words by them; a set written without symbols takes
// the old file away, and a wrong file is reported and left out.
TEST(Programs, MasmWritesTheSymbolFileAndDisUsesIt) {
  TempDir dir;
  dir.write("p.mc",
            "reset:  jmp next=main\n"
            "main:   alu fn=or src=dz dst=ramf b=1 const=5\n"
            "spin:   jmp next=spin\n"
            "        .jt 0..255, main\n");
  ASSERT_EQ(run(dir, VANDREL_MASM, "p.mc -o run").status, 0);
  EXPECT_EQ(dir.read("run/mcode/labels.sym"),
            "# Microcode labels: address (hex) and name, one a line\n000 reset\n001 main\n002 spin\n");
  std::vector<std::pair<unsigned, std::string>> syms;
  std::string err;
  // The result is 1 for symbols read, 0 for no file and -1 for a file that is wrong or unreadable.
  EXPECT_EQ(read_symbol_file(dir.file("run"), syms, err), 1) << err;
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[2], std::make_pair(2u, std::string("spin")));
  Result r = run(dir, VANDREL_DIS, "run");
  EXPECT_EQ(r.status, 0) << r.err;
  // The jump table's target and the loop carry the source's names, not op_00 and L_002.
  EXPECT_NE(r.out.find("\nspin:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("next=spin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nmain:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("op_00"), std::string::npos) << r.out;

  // A wrong file: the line is named, no symbols are used.
  const std::vector<std::string> bad = {"002 spin\n1000 far\n", "02 9lives\n", "zz top\n", "002\n"};
  for (const std::string &text : bad) {
    dir.write("run/mcode/labels.sym", text);
    EXPECT_EQ(read_symbol_file(dir.file("run"), syms, err), -1) << text;
    // On the first pass syms still holds the three entries read above, so this also shows that a
    // failed read clears the vector.
    EXPECT_TRUE(syms.empty());
    EXPECT_NE(err.find("labels.sym line "), std::string::npos) << err;
  }
  // The last bad text, an address without a name, is still in place. It costs only a warning: the
  // status stays 0 and word 2 falls back to the generated name L_002.
  r = run(dir, VANDREL_DIS, "run");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("labels.sym line 1: not an address (000-FFF) and a label name"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("L_002:"), std::string::npos) << r.out;
  std::filesystem::remove(dir.file("run/mcode/labels.sym"));
  // A directory under the file's name provokes a read error, which must be told apart from a
  // missing file.
  std::filesystem::create_directory(dir.file("run/mcode/labels.sym"));
  EXPECT_EQ(read_symbol_file(dir.file("run"), syms, err), -1);
  EXPECT_NE(err.find("labels.sym: Is a directory"), std::string::npos) << err;
  std::filesystem::remove(dir.file("run/mcode/labels.sym"));
  EXPECT_EQ(read_symbol_file(dir.file("run"), syms, err), 0);

  // A set without symbols over one with them: the old file goes.
  ASSERT_EQ(run(dir, VANDREL_MASM, "p.mc -o run").status, 0);
  // Without this check the final one could pass merely because no symbol file had been written.
  ASSERT_TRUE(dir.exists("run/mcode/labels.sym"));
  auto plain = std::make_unique<MicroSet>();
  ASSERT_TRUE(write_micro_set(dir.file("run"), *plain, err)) << err;
  EXPECT_FALSE(dir.exists("run/mcode/labels.sym"));
}

} // namespace
