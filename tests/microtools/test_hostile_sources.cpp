// Both assemblers, vandrel-masm and vandrel-bcasm, run as programs on hostile
// sources: deep nesting, runaway macros, long call chains, arithmetic that
// leaves 64 bits or its field, and special files where a source is read. Each
// must end promptly with status 1 and the error at its FILE:LINE, and write
// nothing.
#include "microtools_test.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>

namespace {

// Builds awkward sources in memory, writes them to a scratch directory and runs the assemblers
// there as child processes through the shell. run() turns one command line into a Result, and the
// tests judge the exit status, the text on standard error and the files left behind. The
// parameterised test draws its sources from the table of Case entries, while the two plain tests
// set up things a source string cannot describe, such as a FIFO, a directory or a link. The status
// starts at -1, which matches no expected value.
struct Result {
  int status = -1;
  std::string err;
};

// Runs "PROGRAM ARGS" in dir, with a time limit (status 124 when it runs out)
// and, outside the sanitizer build, a memory limit.
Result run(const TempDir &dir, const std::string &program, const std::string &args) {
  // The error log gets a scratch directory of its own, so the directory under test holds just the
  // sources and what the program itself wrote.
  TempDir logs;
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  // ulimit -v counts in units of 1024 bytes, so this allows about 2 GB of address space.
  // AddressSanitizer reserves far more than that for its shadow memory, hence the empty limit in
  // that build.
  const std::string limit = "ulimit -v 2000000; ";
#endif
  // Paths stand in single quotes, so blanks in them do no harm, but a single quote in a path would
  // end the quoting. args stays unquoted because the shell has to split it into separate
  // arguments.
  const std::string cmd = "cd '" + dir.path() + "' && " + limit + "timeout 30 '" + program + "' " + args +
                          " >/dev/null 2>'" + logs.file("err") + "'";
  const int rc = std::system(cmd.c_str());
  Result r;
  // std::system returns a wait status, not an exit code, and WEXITSTATUS has a meaning just when
  // WIFEXITED is true.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = read_file(logs.file("err"));
  return r;
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Macros m0 .. m30, each calling the one before twice: 2^30 lines.
std::string doubling_macros() {
  std::string s = ".macro m0\n        jmp next=0\n.endm\n";
  for (int i = 1; i <= 30; ++i)
    s += ".macro m" + std::to_string(i) + "\n        m" + std::to_string(i - 1) + "\n        m" +
         std::to_string(i - 1) + "\n.endm\n";
  return s + "        m30\n";
}

// Procedures p0 .. p4999, each calling the next.
std::string call_chain() {
  std::string s;
  for (int i = 0; i < 5000; ++i) {
    s += ".proc p" + std::to_string(i) + "\n";
    // p4999 ends the chain: a CALL there would name a procedure that is not defined.
    if (i < 4999) s += "        CALL p" + std::to_string(i + 1) + "\n";
    s += "        RET\n.endp\n";
  }
  return s + ".proc main\n        CALL p0\n        STOP\n.endp\n.entry main\n";
}

struct Case {
  // Also becomes the test's name, so it must be unique and hold letters and digits without blanks.
  const char *what;
  bool bc;            // vandrel-bcasm, else vandrel-masm
  // A function rather than a string, so the large texts are built when their test runs and not
  // while the suite is registered.
  std::function<std::string()> source;
  const char *error;  // on standard error
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class HostileSource : public ::testing::TestWithParam<Case> {};

TEST_P(HostileSource, FailsAtItsLineAndWritesNothing) {
  const Case &c = GetParam();
  TempDir dir;
  const char *name = c.bc ? "t.bc" : "t.mc";
  dir.write(name, c.source());
  const Result r = c.bc ? run(dir, VANDREL_BCASM, std::string("-o out.boot ") + name)
                        : run(dir, VANDREL_MASM, std::string(name) + " -o out -l out.lst");
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_FALSE(dir.exists(c.bc ? "out.boot" : "out"));
  EXPECT_FALSE(dir.exists("out.lst"));
}

const char *const kBig = "value does not fit in 64 bits";

// The two sources with a NUL pass their length (37 and 18), since a string made from the bare
// literal would stop at the NUL. In the division cases m is -2^63, which fits, but m/-1 is 2^63,
// one more than the largest signed value. BcasmHugeVariable adds up to exactly 2^63 - 1 in an
// order that never leaves 64 bits, so the size itself is refused and not the expression.
INSTANTIATE_TEST_SUITE_P(
    Sources, HostileSource,
    ::testing::Values(
        Case{"MasmParentheses", false,
             [] { return "        jmp next=0\n.equ c, " + repeat("(", 100000) + "1" + repeat(")", 100000) + "\n"; },
             "t.mc:2: .equ c: expression nested too deeply (more than 200 levels)"},
        Case{"MasmMinusSigns", false, [] { return ".equ c, " + repeat("-", 200000) + "1\n        jmp next=0\n"; },
             "t.mc:1: .equ c: expression nested too deeply"},
        Case{"MasmDoublingMacros", false, doubling_macros,
             "t.mc:124: macro 'm30' expands to more than 100000 lines or 4194304 bytes in all"},
        Case{"MasmTwoToThe64Plus5", false, [] { return "        jmp next=(1<<32)*(1<<32)+5\n"; },
             "t.mc:1: field 'next': value does not fit in 64 bits"},
        Case{"MasmLeftShiftOut", false, [] { return ".equ c, 3<<62\n        jmp next=0\n"; },
             "t.mc:1: .equ c: value does not fit in 64 bits"},
        Case{"MasmMinDividedByMinusOne", false,
             [] { return ".equ m, -(1<<62)*2\n.equ q, m/-1\n        jmp next=0\n"; },
             "t.mc:2: .equ q: value does not fit in 64 bits"},
        Case{"MasmIncludeDevice", false, [] { return ".include \"/dev/zero\"\n        jmp next=0\n"; },
             "t.mc:1: .include: cannot read '/dev/zero': Not a regular file"},
        Case{"MasmIncludeNameWithNul", false,
             [] { return std::string(".include \"t.mc\0x\"\n        jmp next=0\n", 37); },
             "t.mc:1: .include: a file name cannot hold a NUL byte"},
        Case{"MasmMillionLines", false, [] { return std::string(1000001, '\n'); },
             "t.mc:1000001: more than 1000000 source lines in all; the rest is not read"},
        Case{"BcasmParentheses", true,
             [] { return ".equ c, " + repeat("(", 100000) + "1" + repeat(")", 100000) + "\n"; },
             "t.bc:1: expression nested too deeply (more than 200 levels)"},
        Case{"BcasmMinusSigns", true, [] { return ".equ a, 1\n.equ c, " + repeat("-", 200000) + "1\n"; },
             "t.bc:2: expression nested too deeply"},
        Case{"BcasmMinDividedByMinusOne", true,
             [] { return ".equ m, -0x80000000*0x80000000*2\n.equ q, m/-1\n"; }, "t.bc:2: value does not fit"},
        Case{"BcasmShiftBy99", true, [] { return ".equ c, 1<<99\n"; }, "t.bc:1: shift count 99 out of range (0-62)"},
        Case{"BcasmLeftShiftOut", true, [] { return ".equ c, 0x7FFFFFFF<<40\n"; }, "t.bc:1: value does not fit"},
        Case{"BcasmProductOut", true, [] { return ".equ c, 0xFFFFFFFF*0xFFFFFFFF*0xFFFFFFFF\n"; }, kBig},
        Case{"BcasmHugeVariable", true,
             [] { return ".var v, (1<<62) - 1 + (1<<62)\n.proc main\n        STOP\n.endp\n.entry main\n"; },
             "t.bc:1: no room for variable 'v'"},
        Case{"BcasmCallChain", true, call_chain,
             "t.bc:20004: the procedure stack may need 10002 words; it has 4096"},
        Case{"BcasmMillionLines", true, [] { return std::string(1000001, '\n'); },
             "t.bc:1000001: more than 1000000 source lines in all; the rest is not read"},
        Case{"BcasmIncludeNameWithNul", true, [] { return std::string(".include \"t.bc\0x\"\n", 18); },
             "t.bc:1: a file name cannot hold a NUL byte"},
        Case{"BcasmIncludeDevice", true, [] { return ".include \"/dev/zero\"\n"; },
             "t.bc:1: cannot open /dev/zero: Not a regular file"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

// A source or an include that is a FIFO, a directory or too large is named,
// and no open waits on a FIFO.
TEST(HostileSource, SpecialAndOversizedFilesAreNamed) {
  TempDir dir;
  // Nothing ever opens the other end, so a plain blocking open for reading would hang until the
  // time limit and give status 124 instead of 1.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  dir.mkdir("sub");
  // 16 << 20 is 16777216, the limit named in the messages; one byte more is the smallest file that
  // must be refused.
  dir.write("big.inc", std::string((16 << 20) + 1, '\n'));
  dir.write("inc.mc", ".include \"fifo\"\n.include \"big.inc\"\n        jmp next=0\n");
  dir.write("inc.bc", ".include \"fifo\"\n.include \"sub\"\n.include \"big.inc\"\n");
  struct Case { const char *program; const char *args; const char *error; };
  const Case cases[] = {
      {VANDREL_MASM, "fifo -o out", "fifo: Not a regular file"},
      {VANDREL_MASM, "sub -o out", "sub: Is a directory"},
      {VANDREL_MASM, "inc.mc -o out", "inc.mc:1: .include: cannot read 'fifo': Not a regular file\n"
                                      "inc.mc:2: .include: cannot read 'big.inc': larger than 16777216 bytes\n"},
      {VANDREL_BCASM, "-o out fifo", "cannot open fifo: Not a regular file"},
      {VANDREL_BCASM, "-o out inc.bc", "inc.bc:1: cannot open fifo: Not a regular file\n"
                                       "inc.bc:2: cannot open sub: Is a directory\n"
                                       "inc.bc:3: cannot open big.inc: larger than 16777216 bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Result r = run(dir, c.program, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    // One line each, behind the program's name.
    std::string lines = c.error, line;
    // Cuts the expected text at its newlines and looks for each piece by itself, because the
    // program's name stands before every line and the joined text would not match. A last piece
    // without a newline ends at the end of the string.
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
      end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      line = lines.substr(at, end - at);
      if (!line.empty()) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
      }
    }
    EXPECT_FALSE(dir.exists("out"));
  }
}

// The set replaces DIR/mcode/ whole, so a listing named as one of its files
// would be lost: refused before anything is written, also through a link.
TEST(HostileSource, MasmRefusesAListingThatIsAFileOfTheSet) {
  TempDir dir;
  dir.write("p.mc", "        jmp next=0\n");
  dir.mkdir("run/mcode");
  dir.write("run/mcode/jt_01.rom", "old");
  // The link's target does not exist yet, so the clash has to be found from where the link leads
  // and not by comparing two existing files.
  ASSERT_EQ(symlink("run/mcode/mnemo.txt", dir.file("link.lst").c_str()), 0);
  for (const char *listing : {"run/mcode/jt_01.rom", "run/./mcode/r13-2-05a.rom", "link.lst"}) {
    SCOPED_TRACE(listing);
    const Result r = run(dir, VANDREL_MASM, std::string("p.mc -o run -l ") + listing);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("vandrel-masm: -l ") + listing + ": that is run/mcode/"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a file of the set written; nothing written"), std::string::npos) << r.err;
    // The old contents and the absent microcode image together show that the refusal came before
    // the set was touched.
    EXPECT_EQ(dir.read("run/mcode/jt_01.rom"), "old");
    EXPECT_FALSE(dir.exists("run/mcode/r13-2-05a.rom"));
  }
  // A listing beside the set in its directory is no clash.
  const Result ok = run(dir, VANDREL_MASM, "p.mc -o run -l run/mcode/p.lst");
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Both must be there: replacing the directory whole must not cost the listing that was asked for
  // inside it.
  EXPECT_TRUE(dir.exists("run/mcode/p.lst"));
  EXPECT_TRUE(dir.exists("run/mcode/r13-2-05a.rom"));
}

} // namespace
