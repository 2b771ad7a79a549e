// test_console_run_to.cpp: the console's stops on a slice's edges (a watch or
// an Mcode breakpoint hit on the last step of a slice and on its first), the
// watch armed again after it stopped, and the commands that run to a place or
// look back: go ADDR, until mcode, mstep, the history, the Mcode trace, help
// CMD and the ranges of ex and dis.
#include <gtest/gtest.h>

#include <string>

#include "console_test.h"
#include "gui/lilith_programs.h"
#include "shell/cartridge.h"
#include "support/scratch.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Word 040 counts: the loop at 005 adds one to r6 and stores it, its memory
// address written by the word at 007 on every fourth step from step 8 on
// (value m at step 4m + 4).
MicroProgram store_loop_program() {
  MicroProgram p;
  mp_set_reg(p, 1, 0x40);
  mp_set_reg(p, 6, 0);
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 0, 0));
  p.label("loop");
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 6).carry(CARRY_ONE));
  mp_bus_out(p, 6, BD_MD);
  mp_bus_out(p, 1, BD_MA);
  p.emit(jump(SEQ_JUMP, "loop"));
  return p;
}

class ConsoleRunTo : public ConsoleSession {};

// The emulation loop runs to multiples of 2,048 steps: after 2,044 steps "go"
// runs a slice of four, whose last step stores 01FF. The next "go" must stop
// at the next store, not at once for the change already reported.
TEST_F(ConsoleRunTo, WatchHitOnTheLastStepOfASliceStopsAndTheWatchIsArmedAgain) {
  write_run_dir(d.path(), store_loop_program());
  EXPECT_EQ(session("step 2044\nwatch 40\ngo\ngo\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Watch 1: word 00040 (now 01FE)\n")) << out;
  EXPECT_TRUE(has(out, "Watch 1: word 00040 01FE -> 01FF by the word at 007\n=> 008")) << out;
  EXPECT_TRUE(has(out, "Watch 1: word 00040 01FF -> 0200 by the word at 007\n=> 008")) << out;
  EXPECT_FALSE(has(out, "0200 -> 0201")) << out;
}

TEST_F(ConsoleRunTo, StepStopsOnAHitAtItsLastStepAndAtItsFirst) {
  write_run_dir(d.path(), store_loop_program());
  EXPECT_EQ(session("watch 40\nstep 8\nstep 4\nstep 3\nstep 2048\nstats\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Watch 1: word 00040 0000 -> 0001 by the word at 007\n")) << out;
  EXPECT_TRUE(has(out, "Watch 1: word 00040 0001 -> 0002 by the word at 007\n")) << out;
  // After step 15 the store of step 16 is the first step of the next command.
  EXPECT_TRUE(has(out, "Watch 1: word 00040 0002 -> 0003 by the word at 007\n=> 008")) << out;
  EXPECT_TRUE(has(out, "steps 16 ")) << out;
}

TEST_F(ConsoleRunTo, McodeBreakpointOnTheLastStepOfAStepStops) {
  // From 024 the seventh step dispatches byte 03.
  EXPECT_EQ(session("break 24\ngo\ndelete\nbreak mcode 3\nstep 7\nregs\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 2: Mcode 03 dispatched at 024\n=> 025")) << out;
}

// go ADDR stops before the word at ADDR runs, once: the next "go" runs on
// (here to the step limit), and a stop of another kind ends it too.
TEST_F(ConsoleRunTo, GoToAnAddressStopsThereOnce) {
  EXPECT_EQ(session("go 24\nregs\ngo\n", {"--steps", "200"}), 0) << err;
  EXPECT_TRUE(has(out, "Reached 024 (L_024)\n=> 024")) << out;
  EXPECT_EQ(lines_ending(out, "Reached 024 (L_024)").size(), 1u) << out;
  EXPECT_TRUE(has(out, "Stopped after 200 micro steps")) << out;
  EXPECT_EQ(session("break op_02\ngo 28\ngo\n", {"--steps", "200"}), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 1 at 027\n")) << out;
  EXPECT_FALSE(has(out, "Reached")) << out;
  EXPECT_EQ(session("go op_02\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Reached 027 (op_02)\n=> 027  op_02:")) << out;
}

TEST_F(ConsoleRunTo, UntilMcodeAndMstepStopAfterTheDispatch) {
  d.mkdir("mcode");
  std::string names;
  for (int b = 0; b < 256; ++b) names += b == 3 ? "LI3\n" : "-\n";
  d.write("mcode/mnemo.txt", names);
  EXPECT_EQ(session("until mcode li3\nregs\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Mcode 03 (LI3) dispatched at 024, pc 0002\n=> 025")) << out;
  EXPECT_TRUE(has(out, "pc  0003")) << out;
  EXPECT_EQ(session("mstep\nmstep 2\nmstep 2\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Mcode 01 at pc 0000\n=> 025")) << out;
  EXPECT_TRUE(has(out, "Mcode 03 (LI3) at pc 0002\n=> 025")) << out;
  EXPECT_TRUE(has(out, "Mcode 00 at pc 0004\n=> 025")) << out;
}

TEST_F(ConsoleRunTo, HistoryKeepsTheLastStepsWithTheMcodeDispatches) {
  EXPECT_EQ(session("show history\nset history 4\nbreak 24\ngo\ndelete\nstep 5\nshow history\n"
                    "show history 2\nset history 0\nshow history\nquit\n"), 0) << err;
  // The history's own line first (shell/history.h), then the steps kept.
  EXPECT_TRUE(has(out, "No steps run are kept (set history N keeps the last N).\nThe last 4 steps run are kept.\n"))
      << out;
  // Four of the five steps: 025 026 024 027, the dispatch with its byte and Pc.
  EXPECT_TRUE(has(out, "    -4  025  op_00:\n    -3  026\n    -2  024  L_024:       mcode 02 pc 0001\n"
                       "    -1  027  op_02:\nHistory on: steps 0 to ")) << out;
  EXPECT_TRUE(has(out, " of 64.0 MB.\n    -2  024  L_024:")) << out;
  EXPECT_TRUE(has(out, "No steps run are kept.\nHistory on: ")) << out;
  EXPECT_EQ(lines_ending(out, "No steps run are kept (set history N keeps the last N).").size(), 2u) << out;
}

TEST_F(ConsoleRunTo, McodeTraceWritesOneLinePerDispatch) {
  EXPECT_EQ(session("mtrace on m.txt\nmtrace\nstep 37\nmtrace off\nmtrace\nquit\n"), 0) << err;
  EXPECT_EQ(d.read("m.txt"), "pc 0000 mcode 01\npc 0001 mcode 02\npc 0002 mcode 03\npc 0003 mcode 01\n"
                             "pc 0004 mcode 00\npc 0005 mcode 00\n");
  EXPECT_TRUE(has(out, "Mcode trace on, to m.txt.\n")) << out;
  EXPECT_TRUE(has(out, "Mcode trace off.\n")) << out;
  EXPECT_EQ(session("mtrace on no/such/dir.txt\nquit\n"), 0);
  EXPECT_TRUE(has(err, "mtrace: no/such/dir.txt: No such file or directory")) << err;
}

TEST_F(ConsoleRunTo, HelpOfOneCommandAndRangesOfExAndDis) {
  EXPECT_EQ(session("help ex\nhelp c\nbreak 24\ngo\nex 0-1\nex 0/2\nex 1FFFF/5\ndis 25-26\ndis op_02/1\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "  ex ADDR [N]  ")) << out;
  EXPECT_TRUE(has(out, "  ex FIRST-LAST  ")) << out;
  EXPECT_TRUE(has(out, "(shortest form: e, examine)\n")) << out;
  EXPECT_TRUE(has(out, "  go [ADDR|LABEL]  ")) << out;
  EXPECT_EQ(lines_ending(out, "00000: 0102 0301").size(), 2u) << out;
  EXPECT_TRUE(has(out, "1FFFF: 0000\n")) << out; // cut at the end of memory
  EXPECT_TRUE(has(out, "   025  op_00:       alu fn=add src=zb dst=ramf b=5 carry=one\n"
                       "   026               jmp next=L_024\n   027  op_02:")) << out;
}

// The firmware's own labels from mcode/labels.sym: break and dis use them;
// a wrong file is reported and the made-up labels stay.
TEST_F(ConsoleRunTo, SymbolFileNamesTheWords) {
  d.write("mcode/labels.sym", "# labels\n024 next\n025 count\n027 count_two\n");
  EXPECT_EQ(session("break count_two\ngo\ndis next/3\nquit\n"), 0) << err;
  EXPECT_TRUE(has(out, "Breakpoint 1 at 027\n=> 027  count_two:")) << out;
  EXPECT_TRUE(has(out, "   024  next:        alu fn=or src=za dst=nop from=dispatch seq=jump\n"
                       "   025  count:       alu fn=add")) << out;
  EXPECT_TRUE(has(out, "jmp next=next")) << out;
  EXPECT_EQ(err, "");
  d.write("mcode/labels.sym", "024 next\n25 9bad\n");
  EXPECT_EQ(session("dis 24/1\nquit\n"), 0);
  EXPECT_TRUE(has(err, "vandrel: ./mcode/labels.sym line 2: not an address (000-FFF) and a label name")) << err;
  EXPECT_TRUE(has(out, "   024  L_024:")) << out;
}

// Fatal error 11 raised by the third word of a block: the console names that
// word after "go" as after single steps.
TEST_F(ConsoleRunTo, FatalErrorElevenNamesTheFailingWordAfterGo) {
  MicroProgram p;
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 1).carry(CARRY_ONE));
  p.emit(alu(FN_ADD, SRC_ZB, DST_RAMF, 0, 2).carry(CARRY_ONE));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP).seq(6));
  write_run_dir(d.path(), p);
  for (const char *how : {"go\n", "step\nstep\nstep\n"}) {
    SCOPED_TRACE(how);
    EXPECT_EQ(session(std::string(how) + "quit\n"), 1) << err;
    EXPECT_TRUE(has(out, "fatal error 11 (Illegal microcode PC operation); it cannot go on.\nmicro address 002"))
        << out;
  }
}

// attach and detach through the cartridge's load and close; wrong names and
// arguments are refused. (A headless run writes no settings, so the image
// chosen is seen in the lines, not in ./vandrel.ini.)
TEST_F(ConsoleRunTo, AttachAndDetachTheCartridge) {
  d.write("img/a.img", std::string(1024, 'a'));
  d.write("img/b.img", std::string(1024, 'b'));
  d.mkdir("img/dir.img");
  EXPECT_EQ(session("attach a.img\nattach b.img\ndetach\ndetach\nattach none.img\nattach dir.img\n"
                    "attach ../x.img\nattach\ndetach now\nquit\n", {"--deterministic"}), 0) << err;
  // (short images: each is named with its size)
  for (const char *n : {"a", "b"})
    EXPECT_TRUE(has(out, std::string("Image : img/") + n + ".img\nDisk image opened.\n" + d.path() + "/img/" + n +
                             ".img is short: expected 9633792 bytes, found 1024; the rest of the cartridge reads as "
                             "zeros\nAttached img/" + n + ".img.\n"))
        << out;
  EXPECT_TRUE(has(out, "Detached img/b.img (")) << out;
  EXPECT_TRUE(has(out, "No cartridge image is attached; the drive is off line.\n")) << out;
  EXPECT_TRUE(has(err, "attach: img/none.img: No such file or directory\n")) << err;
  EXPECT_TRUE(has(err, "attach: img/dir.img: not a regular file\n")) << err;
  EXPECT_TRUE(has(err, "attach: ../x.img: No such file or directory\n")) << err; // a path, checked the same
  EXPECT_TRUE(has(err, "usage: attach NAME")) << err;
  EXPECT_TRUE(has(err, "usage: detach\n")) << err;
  EXPECT_FALSE(d.exists("vandrel.ini"));
}

// A path (with a '/') names any image file, relative to the run directory or
// absolute; its directory becomes the image directory.
TEST_F(ConsoleRunTo, AttachTakesAPathToAnyImageFile) {
  d.write("disks/c.img", std::string(DSK_IMAGE_BYTES, 'c'));
  d.write("far/away/e.img", std::string(DSK_IMAGE_BYTES, 'e'));
  d.mkdir("disks/dir.img");
  EXPECT_EQ(session("attach disks/c.img\nattach " + d.file("far/away/e.img") +
                        "\nattach disks/dir.img\nattach disks/\nattach /\nquit\n",
                    {"--deterministic"}),
            0)
      << err;
  EXPECT_TRUE(has(out, "Image : disks/c.img\nDisk image opened.\nAttached disks/c.img.\n")) << out;
  EXPECT_TRUE(has(out, "Attached " + d.file("far/away/e.img") + ".\n")) << out;
  EXPECT_TRUE(has(err, "attach: disks/dir.img: not a regular file\n")) << err;
  EXPECT_TRUE(has(err, "attach: disks/: not the name of an image file\n")) << err;
  EXPECT_TRUE(has(err, "attach: /: not the name of an image file\n")) << err;
}

} // namespace
