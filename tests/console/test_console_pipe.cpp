// test_console_pipe.cpp: the console driven through a pipe, as a script would
// drive it, and through a pseudo-terminal with line editing: every command,
// breakpoints on an address and on an Mcode byte, a watch, the trace, Ctrl-C,
// a fatal error at the console and without it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "console_test.h"
#include "gui/lilith_programs.h"
#include "support/png_read.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ConsolePipe : public ConsoleSession {};

// tick_program: start at 010, stores (23 words), r5 := 0, dispatch point
// "next" at 024, op_00 at 025 (+ 026), op_02 at 027 (+ 028), the timer at 029.

TEST_F(ConsolePipe, StopsAtTheStartAndQuitIsTheNormalExit) {
  EXPECT_EQ(session("quit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Stopped at the start\n=> 000  reset:       jmp next=L_010\n")) << out;
  EXPECT_TRUE(has(out, "-- Vandrel : Normal exit --")) << out;
  EXPECT_FALSE(d.exists("vandrel.ini")) << "a headless run writes no settings";
  // The end of the input is a quit too.
  EXPECT_EQ(session(""), 0);
  EXPECT_TRUE(has(out, "-- Vandrel : Normal exit --")) << out;
}

TEST_F(ConsolePipe, BreakpointOnALabelAndOnAnAddressStopBeforeTheWordRuns) {
  EXPECT_EQ(session("break op_02\nbreak 29\ninfo break\ngo\nregs\ngo\nquit\n",
                    {"--deterministic"}), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 1 at 027\nBreakpoint 2 at 029\n")) << out;
  EXPECT_TRUE(has(out, "1   break 027 (op_02)\n2   break 029 (L_029)\n")) << out;
  // Bytes 01 02: byte 02 dispatches to op_02 before it runs; r5 has counted byte 01.
  EXPECT_TRUE(has(out, "Breakpoint 1 at 027\n=> 027  op_02:")) << out;
  EXPECT_TRUE(has(out, "r4  0000  r5  0001")) << out;
  EXPECT_TRUE(has(out, "pc  0002")) << out;
  // The timer routine: the first tick of the deterministic run.
  EXPECT_TRUE(has(out, "Breakpoint 2 at 029\n=> 029")) << out;
}

TEST_F(ConsolePipe, McodeBreakpointStopsAtTheDispatchOfThatByte) {
  EXPECT_EQ(session("break mcode 3\ngo\nex 0 2\nregs\ndelete\ninfo break\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 1: Mcode 03 dispatched\n")) << out;
  EXPECT_TRUE(has(out, "Breakpoint 1: Mcode 03 dispatched at 024\n=> 025  op_00:")) << out;
  // Bytes 01 02 03 taken: Pc_reg 3, r5 counted two of them.
  EXPECT_TRUE(has(out, "pc  0003")) << out;
  EXPECT_TRUE(has(out, "r5  0002")) << out;
  EXPECT_TRUE(has(out, "00000: 0102 0301\n")) << out;
  EXPECT_TRUE(has(out, "All breakpoints and watches deleted.\nNo breakpoints or watches.\n")) << out;
}

TEST_F(ConsolePipe, WatchStopsWhenTheWordChangesAndDepositDoesNotTrigger) {
  EXPECT_EQ(session("watch 1\ndep 1 abcd\nex 1\ngo\nex 0 2\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Watch 1: word 00001 (now 0000)\n00001: ABCD\n")) << out;
  // The program's store of 0x0301 into word 1 (its address write at 021).
  EXPECT_TRUE(has(out, "Watch 1: word 00001 ABCD -> 0301 by the word at 021\n")) << out;
  EXPECT_TRUE(has(out, "00000: 0102 0301\n")) << out;
}

TEST_F(ConsolePipe, StepShowsTheNextWordAndDisMarksIt) {
  EXPECT_EQ(session("step\nstep 2\ndis 24 3\ndis op_02 1\nreset\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "\n=> 010  L_010:       alu fn=or src=dz dst=ramf b=2 shift=8 const=1\n")) << out;
  EXPECT_TRUE(has(out, "\n=> 012  ")) << out;
  EXPECT_TRUE(has(out, "   024  L_024:       alu fn=or src=za dst=nop from=dispatch seq=jump\n"
                       "   025  op_00:       alu fn=add src=zb dst=ramf b=5 carry=one\n"
                       "   026               jmp next=L_024\n")) << out;
  EXPECT_TRUE(has(out, "   027  op_02:       alu fn=add src=zb dst=ramf b=5 carry=one\n")) << out;
  EXPECT_TRUE(has(out, "Warm reset.\n=> 000  reset:")) << out;
}

// Ranges end with the memory and the store: ex of the last word and one
// past it shows the last word only, dis without an address near the end of
// the store shows the words up to its end; a label on the store's last word
// names it.
TEST_F(ConsolePipe, RangesStopAtTheEndOfMemoryAndOfTheStore) {
  d.write("mcode/labels.sym", "FFF last_word\n");
  EXPECT_EQ(session("ex 1FFFF/2\nex 1FFFE 5\ndep 1FFFF 1234\nex 1FFFD-1FFFF\nbreak last_word\ndep bs_mcadr FFD\ndis\n"
                    "quit\n"),
            0)
      << err;
  EXPECT_TRUE(has(out, "\n1FFFF: 0000\n1FFFE: 0000 0000\n1FFFD: 0000 0000 1234\nBreakpoint 1 at FFF\n=> FFD  ")) << out;
  const size_t dis = out.find("=> FFD  ");
  ASSERT_NE(dis, std::string::npos) << out;
  const std::string lines = out.substr(dis, out.find("\n\n", dis) - dis);
  EXPECT_EQ(lines_ending(lines, "").size(), 3u) << lines; // FFD, FFE, FFF
  EXPECT_TRUE(has(lines, "\n   FFF  ")) << lines;
  EXPECT_EQ(err, "");
}

// The trace of a short run, compared whole: from the dispatch point's first
// Mcode to the third, every step with the registers it changed.
TEST_F(ConsolePipe, TraceOfAShortRunComparedWhole) {
  EXPECT_EQ(session("break 24\ngo\ndelete\ntrace on trace.txt\nstep 7\ntrace off\nquit\n"), 0) << err;
  EXPECT_EQ(d.read("trace.txt"),
            "024  alu fn=or src=za dst=nop from=dispatch seq=jump  ; pc=0001 mcode=01\n"
            "025  alu fn=add src=zb dst=ramf b=5 carry=one  ; r5=0001 psw=01\n"
            "026  jmp next=L_024\n"
            "024  alu fn=or src=za dst=nop from=dispatch seq=jump  ; psw=21 pc=0002 mcode=02\n"
            "027  alu fn=add src=zb dst=ramf b=5 carry=one  ; r5=0002 psw=01\n"
            "028  jmp next=L_024\n"
            "024  alu fn=or src=za dst=nop from=dispatch seq=jump  ; psw=21 pc=0003 mcode=03\n");
  // A trace to standard output, and its state.
  EXPECT_EQ(session("trace\ntrace on\nstep\ntrace\ntrace off\ntrace\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Trace off.\n000  jmp next=L_010\n=> 010")) << out;
  EXPECT_TRUE(has(out, "Trace on, to standard output.\nTrace off.\n")) << out;
}

TEST_F(ConsolePipe, StatsCountStepsMcodesAndTheHistogram) {
  EXPECT_EQ(session("break 24\ngo\nstats on\ndelete\nstep 14\nstats\nstats off\nstep 3\nstats\nquit\n"), 0)
      << err;
  // 14 steps from 024: bytes 01 02 03 01, then one 00 (five dispatches).
  EXPECT_TRUE(has(out, "statistics on: 14 steps, 5 Mcodes counted since stats on\n"
                       "  01                         2  40.00%\n"
                       "  00                         1  20.00%\n"
                       "  02                         1  20.00%\n"
                       "  03                         1  20.00%\n")) << out;
  EXPECT_TRUE(has(out, "statistics off: 14 steps, 5 Mcodes")) << out;
  EXPECT_TRUE(has(out, "steps 38 (0.000006 s of machine time), Mcodes 6\n")) << out;
}

TEST_F(ConsolePipe, DoRunsACommandFileAndGoResumesItAfterTheNextStop) {
  d.write("script.txt", "# a comment\nbreak op_02\ngo\nex 0 1\nbogus\n");
  EXPECT_EQ(session("do script.txt\nregs\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 1 at 027\n=> 027  op_02:")) << out;
  EXPECT_TRUE(has(out, "00000: 0102\nmicro address 027")) << out;
  EXPECT_TRUE(has(err, "unknown command 'bogus' (script.txt line 5); help lists them")) << err;
  EXPECT_EQ(session("do missing.txt\nquit\n"), 0);
  EXPECT_TRUE(has(err, "do: missing.txt: No such file or directory")) << err;
}

TEST_F(ConsolePipe, ScreenshotAndKeysAndShortForms) {
  EXPECT_EQ(session("dep 10008 8000\nsc shot.png\nk x\\r\ns\ne 10008\nd 10008 1\ne 10008\nhelp\nq\n"), 0) << err;
  EXPECT_TRUE(has(out, "Screenshot shot.png\n")) << out;
  GreyImage img = read_grey_png(d.file("shot.png"));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.width, 768); // the default format is landscape
  EXPECT_EQ(img.at(0, 0), 0);
  EXPECT_EQ(img.at(1, 0), 255);
  EXPECT_TRUE(has(out, "10008: 8000\n10008: 0001\n")) << out;
  EXPECT_TRUE(has(out, "  step [N]  ")) << out;
}

TEST_F(ConsolePipe, WrongCommandsAreRefusedOnStandardError) {
  EXPECT_EQ(session("frob\nstep x\nbreak 1000\nbreak nolabel\nbreak mcode 100\nwatch 20000\n"
                    "ex\ndep 0 10000\ndep 20000 1\ndis 0 0\ntrace sideways\nstats maybe\nreset hot\ndelete 9\n"
                    "info\nkeys \\q\n"
                    // Commands that take no arguments, or fewer, refuse the others.
                    "quit now\nregs all\ngo 10 20\nhelp step go\n"
                    // Wrong arguments of the newer commands.
                    "go nolabel\ngo 1000\nhelp frob\nuntil\nuntil mcode zz\nmstep 0\nset history x\nset idle maybe\n"
                    "show\nmtrace sideways\nex 10-5\nex 0/0\nex 20000/2\ndis 1000-1001\ndis 10/x\n"
                    "break mcode\nregs\nquit\n"), 0);
  const char *expected[] = {
      "unknown command 'frob'; help lists them",
      "usage: step [N]",
      "break: 1000 is past the micro store (000-FFF)",
      "break: no label nolabel",
      "break mcode: '100' is neither",
      "watch: 20000 is past the memory (00000-1FFFF)",
      "usage: ex ADDR [N]",
      "usage: dep ADDR VALUE",
      "usage: dep ADDR VALUE",
      "usage: dis [ADDR|LABEL [N]]",
      "usage: trace on [FILE] | trace off",
      "usage: stats [on|off]",
      "usage: reset [cold]",
      "delete: no breakpoint 9 (info break lists them)",
      "usage: info break",
      "keys: unknown escape \\q",
      "usage: quit\n",
      "usage: regs\n",
      "usage: go [ADDR|LABEL]",
      "usage: help [CMD]",
      "go: no label nolabel",
      "go: 1000 is past the micro store (000-FFF)",
      "help: no command frob; help lists them",
      "usage: until mcode BYTE|MNEMONIC",
      "until mcode: 'zz' is neither an Mcode byte (00-FF) nor a known mnemonic",
      "usage: mstep [N]",
      "usage: set history on|off|SIZE|N",
      "or  set idle on|off\nusage: set history on|off|SIZE|N",
      "usage: show history [K]",
      "usage: mtrace on [FILE] | mtrace off",
      "ex: the range 10-5 ends before it begins",
      "ex: '0' is no count (a decimal number from 1)",
      "ex: 20000 is past the memory (00000-1FFFF)",
      "dis: 1000 is past the micro store (000-FFF)",
      "dis: 'x' is no count (a decimal number from 1)",
      "usage: break ADDR|LABEL  or  break mcode BYTE|MNEMONIC",
  };
  for (const char *e : expected) EXPECT_TRUE(has(err, e)) << e << "\n" << err;
  // One line each; "quit now" did not end the session.
  EXPECT_EQ(lines_ending(err, "").size(), sizeof expected / sizeof expected[0]) << err;
  EXPECT_TRUE(has(out, "micro address 000")) << out; // the session went on
}

// Ctrl-C at the terminal: the machine stops and the console opens; "go" lets
// it run on, quit is the normal exit.
TEST_F(ConsolePipe, CtrlCStopsTheMachineAtTheConsole) {
  Vandrel v(d.path(), {"--headless", "--console"});
  v.send("go\n");
  ASSERT_TRUE(v.wait_out("Stopped at the start"));
  // Let it run into its Mcode loop, then interrupt it.
  usleep(200000);
  v.signal(SIGINT);
  ASSERT_TRUE(v.wait_out("Stopped (Ctrl-C or the menu)\n=> 02")) << v.out();
  v.send("regs\ngo\n");
  ASSERT_TRUE(v.wait_out("micro address 02"));
  usleep(100000);
  v.signal(SIGINT);
  // The second stop: its line a second time.
  for (int i = 0; i < 2000 && lines_ending(v.out(), "Stopped (Ctrl-C or the menu)").size() < 2; ++i)
    usleep(10000);
  EXPECT_EQ(lines_ending(v.out(), "Stopped (Ctrl-C or the menu)").size(), 2u) << v.out();
  v.send("quit\n");
  EXPECT_EQ(v.wait_exit(), 0);
  EXPECT_TRUE(has(v.out(), "-- Vandrel : Normal exit --"));
}

// A fatal error with the console open stops there with the state shown; the
// machine cannot go on; quit ends with status 1 through the fatal path.
TEST(ConsoleFatal, FatalErrorStopsAtTheConsole) {
  TempDir d;
  uint64_t steps = 0;
  write_run_dir(d.path(), counted_stop_program(1, &steps));
  std::string out, err;
  int rc = run_vandrel(d.path(), {"--headless", "--console"}, "go\nstep\ngo\nreset\nex 0\nregs\nquit\n", &out, &err);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(has(out, "\nError code 12 : Illegal bus source\n"
                       "The machine stopped with fatal error 12 (Illegal bus source); it cannot go on.\n"
                       "micro address 008")) << out;
  EXPECT_EQ(lines_ending(err, "cannot go on; quit ends the program").size(), 3u) << err;
  EXPECT_TRUE(has(out, "00000: 0000\n")) << out;
  EXPECT_TRUE(has(out, "-- Vandrel : Fatal error --")) << out;
  EXPECT_FALSE(has(out, "Normal exit")) << out;
  EXPECT_FALSE(d.exists("vandrel.ini")) << "the fatal path writes no settings";
}

TEST(ConsoleFatal, WithoutTheConsoleTheStateGoesToStandardErrorFirst) {
  TempDir d;
  write_run_dir(d.path(), counted_stop_program(1, nullptr));
  std::string out, err;
  EXPECT_EQ(run_vandrel(d.path(), {"--headless"}, "", &out, &err), 1);
  EXPECT_TRUE(has(out, "\nError code 12 : Illegal bus source\n-- Vandrel : Fatal error --\n")) << out;
  EXPECT_TRUE(has(err, "vandrel: fatal error 12 at micro address 008: r0=0000 r1=0000 r2=0000")) << err;
  EXPECT_EQ(lines_ending(err, "").size(), 1u) << err;
}

// On a terminal: the line editor's prompt, editing and history.
TEST(ConsoleTerminal, ReadlineEditsAndRemembersLines) {
  TempDir d;
  write_run_dir(d.path(), tick_program());
  Vandrel v(d.path(), {"--headless"}, true);
  ASSERT_TRUE(v.wait_out("------------------------------\r\n"));
  v.signal(SIGINT); // a terminal: Ctrl-C opens the console
  ASSERT_TRUE(v.wait_out("vandrel> ")) << v.out();
  // Ctrl-C may come before the machine's first step, so the test writes the
  // word it examines. "ex 0" typed as "ex 1", corrected with backspace; then
  // the line again from the history (cursor up). Each line is sent once the
  // prompt is out: only then does the line editor hold the terminal (before, the
  // terminal's own line editing would echo the keys).
  v.send("dep 0 1234\r");
  ASSERT_TRUE(v.wait_out("dep 0 1234\r\nvandrel> ")) << v.out();
  v.send("ex 1\x7f" "0\r");
  ASSERT_TRUE(v.wait_out("00000: 1234\r\nvandrel> ")) << v.out();
  v.send("\x1b[A\r");
  // (the corrected line is redrawn with escapes; the recalled one shows whole)
  ASSERT_TRUE(v.wait_out("ex 0\r\n00000: 1234\r\nvandrel> ")) << v.out();
  v.send("quit\r");
  EXPECT_EQ(v.wait_exit(), 0);
}

} // namespace
