// test_menu.cpp: the menu bar in a real window: check marks prepared from the
// settings, every item picked through the menu bar as FLTK does it (marks flipped
// by FLTK, flags by cb_menu), the dialogs answered by stand-ins, the error blocks
// in the message box, the image tools started from the menu, and the help text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/x.H>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "host/fs.h"
#include "shell/host_ui.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "gui_test_env.h"
#include "support/scratch.h"

namespace {

// The stand-in dialogs. Like FLTK's, they return one static buffer that the next
// dialog overwrites; nullptr answers "cancelled".
struct DialogCall {
  std::string kind, message, a, b;
};
std::vector<DialogCall> dialog_calls;
std::deque<std::unique_ptr<std::string>> dialog_answers;
char dialog_buffer[2048];

char *answer() {
  if (dialog_answers.empty()) return nullptr;
  std::unique_ptr<std::string> a = std::move(dialog_answers.front());
  dialog_answers.pop_front();
  if (!a) return nullptr;
  std::snprintf(dialog_buffer, sizeof dialog_buffer, "%s", a->c_str());
  return dialog_buffer;
}

char *fake_dir_chooser(const char *message, const char *start, int) {
  dialog_calls.push_back({"dir", message, start ? start : "(null)", ""});
  return answer();
}

char *fake_file_chooser(const char *message, const char *pattern, const char *start, int) {
  dialog_calls.push_back({"file", message, pattern ? pattern : "(null)", start ? start : "(null)"});
  return answer();
}

void answer_with(const std::string &s) {
  dialog_answers.push_back(std::make_unique<std::string>(s));
}
void answer_cancel() { dialog_answers.push_back(nullptr); }

// The messages of a browser, a wrapped one's continuation lines ("@f@.")
// joined to it again.
std::vector<std::string> lines_of(Fl_Browser *b) {
  std::vector<std::string> v;
  for (int i = 1; i <= b->size(); ++i) {
    const std::string line = b->text(i) ? b->text(i) : "";
    if (line.rfind("@f@.", 0) == 0 && !v.empty())
      v.back() += line.substr(4);
    else
      v.push_back(line);
  }
  return v;
}

// Fl_Browser::visible(int) hides the widget's own visible().
bool shown(Fl_Widget *w) { return w->visible() != 0; }

std::string image_bytes(char fill) { return std::string(DSK_IMAGE_BYTES, fill); }

class MenuTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<ScopedChdir> cd;

  void SetUp() override {
    cd = std::make_unique<ScopedChdir>(tmp.path());
    set_defaults();
    SimDspLsc = false;
    SimMakeMovie = 0;
    SimExit = 0;
    SimDspModeSwitch = 0;
    SimDskOn = true;
    frame = 0;
    tmp.write("img/dsk_1.img", "x");
    tmp.write("img/other.img", "y");
    dialog_calls.clear();
    dialog_answers.clear();
    // The window's functions with the dialogs answered here.
    HostUi ui = window_host_ui();
    ui.dir_chooser = fake_dir_chooser;
    ui.file_chooser = fake_file_chooser;
    install_host_ui(ui);
  }

  void TearDown() override {
    if (wdw != nullptr) terminate_screen();
    close_dsk_image();
    stop_cmd_stream();
    SimDskOn = true;
    SimMakeMovie = 0;
    install_host_ui(window_host_ui());
  }

  void open_window() { setup_screen(SimDspLsc); }
  void rebuild() {
    terminate_screen();
    SimExit = 0;
    SimDspModeSwitch = 0;
    setup_screen(SimDspLsc);
  }

  const Fl_Menu_Item *item(const char *path) {
    const Fl_Menu_Item *it = menu->find_item(path);
    EXPECT_NE(it, nullptr) << path;
    return it;
  }
  bool mark(const char *path) {
    const Fl_Menu_Item *it = item(path);
    return it != nullptr && it->value() != 0;
  }
  // Picks an item as a click would: FLTK moves the mark, then calls back.
  void pick(const char *path) {
    const Fl_Menu_Item *it = item(path);
    if (it != nullptr) menu->picked(it);
  }

  Fl_Browser *msgbox() { return SimFullGui ? browser : helpbrowser; }
  // The message box ends with the error block of code and text.
  void expect_error_block(int code, const char *text) {
    std::vector<std::string> l = lines_of(msgbox());
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 3], "@fErr Code =  " + std::to_string(code));
    EXPECT_EQ(l[l.size() - 2], "@fErr Msg  : ");
    EXPECT_EQ(l[l.size() - 1], std::string("@f") + text);
  }
  bool has_error(int code) {
    for (const std::string &s : lines_of(msgbox()))
      if (s == "@fErr Code =  " + std::to_string(code)) return true;
    return false;
  }
  std::vector<std::string> choices() {
    std::vector<std::string> v;
    for (int i = 0; i < ch->size(); ++i)
      if (ch->text(i) != nullptr) v.push_back(ch->text(i));
    return v;
  }
};

// ---- the table and its marks ----

TEST_F(MenuTest, TableHasTheItemsSubmenusAndDividers) {
  int commands = 0, titles = 0, ends = 0;
  std::vector<std::string> dividers;
  for (int i = 0; i < menu_records; ++i) {
    const Fl_Menu_Item &m = menuitems[i];
    EXPECT_EQ(m.shortcut_, 0);
    if (m.text == nullptr) {
      ++ends;
      EXPECT_EQ(m.callback_, nullptr);
      continue;
    }
    if (m.flags & FL_SUBMENU) {
      ++titles;
      EXPECT_EQ(m.callback_, nullptr) << m.text;
    } else {
      ++commands;
      EXPECT_EQ(m.callback_, cb_menu) << m.text;
    }
    if (m.flags & FL_MENU_DIVIDER) dividers.push_back(m.text);
  }
  EXPECT_EQ(commands, 33); // with System's Real speed, Pause, Rewind, Screenshot, Save state, Load state and Console
  EXPECT_EQ(titles, 4);
  EXPECT_EQ(ends, 5);
  EXPECT_EQ(dividers, (std::vector<std::string>{"ShowCHS", "Portrait", "BlackonWhite", "Scale 2x",
                                                "Borders", "CmdFile", "FloppyDir", "Make_Img"}));
  EXPECT_EQ(menuitems[menu_records - 1].text, nullptr);
}

class MarkPreparation : public MenuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MarkPreparation, EveryMarkFollowsItsSetting) {
  bool on = GetParam();
  SimDskWrpt = SimDskWrtBk = SimShowDisk = on;
  SimDspLsc = SimDspWob = SimFullGui = SimDspBrdr = ImgFixLF = on;
  SimMakeMovie = on ? 1 : 0;
  SimDspScale = on ? 2 : 1;
  open_window();
  EXPECT_EQ(mark("Disk/WrProt"), on);
  EXPECT_EQ(mark("Disk/WrBack"), on);
  EXPECT_EQ(mark("Disk/ShowCHS"), on);
  EXPECT_EQ(mark("Display/Landscape"), on);
  EXPECT_EQ(mark("Display/Portrait"), !on);
  EXPECT_EQ(mark("Display/WhiteonBlack"), on);
  EXPECT_EQ(mark("Display/BlackonWhite"), !on);
  EXPECT_EQ(mark("Display/Scale 2x"), on);
  EXPECT_EQ(mark("Display/Scale 1x"), !on);
  EXPECT_EQ(mark("Display/FullGui"), on);
  EXPECT_EQ(mark("Display/Borders"), on);
  EXPECT_EQ(mark("Display/MakeMovie"), on);
  EXPECT_EQ(mark("Image/Fix EOLN"), on);
  // The table itself keeps no marks: the bar has its own copy.
  for (int i = 0; i < menu_records; ++i) EXPECT_EQ(menuitems[i].flags & FL_MENU_VALUE, 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, MarkPreparation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "AllOn" : "AllOff");
                         });

// ---- toggles and radio items ----

TEST_F(MenuTest, TogglesFlipFlagAndMarkTogether) {
  struct Toggle {
    const char *path;
    bool *flag;
  } toggles[] = {{"Disk/WrProt", &SimDskWrpt},    {"Disk/WrBack", &SimDskWrtBk},
                 {"Disk/ShowCHS", &SimShowDisk},  {"Display/Borders", &SimDspBrdr},
                 {"Image/Fix EOLN", &ImgFixLF}};
  open_window();
  for (const Toggle &t : toggles) {
    bool before = *t.flag;
    pick(t.path);
    EXPECT_EQ(*t.flag, !before) << t.path;
    EXPECT_EQ(mark(t.path), *t.flag) << t.path;
    pick(t.path);
    EXPECT_EQ(*t.flag, before) << t.path;
    EXPECT_EQ(mark(t.path), before) << t.path;
  }
  EXPECT_EQ(SimExit, 0);
  EXPECT_EQ(SimDspModeSwitch, 0);
}

TEST_F(MenuTest, BordersRepaintsTheWholeWindowAtOnce) {
  open_window();
  Fl::flush();
  ASSERT_EQ(EmuG->damage() & FL_DAMAGE_ALL, 0);
  pick("Display/Borders");
  EXPECT_NE(EmuG->damage() & FL_DAMAGE_ALL, 0);
  EXPECT_NE(wdw->damage() & FL_DAMAGE_ALL, 0);
}

TEST_F(MenuTest, DisplayModeChangesEndTheRunOnlyWhenTheModeChanges) {
  open_window(); // portrait
  pick("Display/Portrait");
  EXPECT_FALSE(SimDspLsc);
  EXPECT_EQ(SimExit, 0);
  EXPECT_EQ(SimDspModeSwitch, 0);

  pick("Display/Landscape");
  EXPECT_TRUE(SimDspLsc);
  EXPECT_EQ(SimExit, 1);
  EXPECT_EQ(SimDspModeSwitch, 1);
  EXPECT_TRUE(mark("Display/Landscape"));
  EXPECT_FALSE(mark("Display/Portrait"));

  rebuild(); // landscape now
  pick("Display/Landscape");
  EXPECT_EQ(SimExit, 0);
  EXPECT_EQ(SimDspModeSwitch, 0);
  pick("Display/Portrait");
  EXPECT_FALSE(SimDspLsc);
  EXPECT_EQ(SimExit, 1);
  EXPECT_EQ(SimDspModeSwitch, 1);
}

TEST_F(MenuTest, ColoursChangeWithoutEndingTheRun) {
  open_window();
  write_mem(LIL_DSP_WORD, 0x8001);
  pick("Display/WhiteonBlack");
  EXPECT_TRUE(SimDspWob);
  EXPECT_EQ(BackCol, FL_BLACK);
  EXPECT_EQ(FrontCol, FL_WHITE);
  EXPECT_FALSE(mark("Display/BlackonWhite"));
  pick("Display/BlackonWhite");
  EXPECT_FALSE(SimDspWob);
  EXPECT_EQ(BackCol, FL_WHITE);
  EXPECT_EQ(FrontCol, FL_BLACK);
  EXPECT_FALSE(mark("Display/WhiteonBlack"));
  EXPECT_EQ(SimExit, 0);
  EXPECT_EQ(SimDspModeSwitch, 0);
  EXPECT_EQ(read_mem(LIL_DSP_WORD), 0x8001u);
}

// The geometry of the window and of each of its widgets, in order.
std::vector<std::vector<int>> window_geometry() {
  std::vector<std::vector<int>> g = {{wdw->w(), wdw->h()}};
  for (int i = 0; i < wdw->children(); ++i) {
    const Fl_Widget *c = wdw->child(i);
    g.push_back({c->x(), c->y(), c->w(), c->h()});
  }
  return g;
}

// The scale changes the window on the screen in place, to exactly the window
// a build at that scale makes; the Lilith is neither restarted nor disturbed.
TEST_F(MenuTest, ScaleResizesTheWindowInPlaceAndTheLilithRunsOn) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full GUI" : "minimal GUI");
    SimFullGui = full;
    SimDspScale = 2;
    open_window();
    const std::vector<std::vector<int>> at2 = window_geometry();
    terminate_screen();
    SimDspScale = 1;
    open_window();
    const std::vector<std::vector<int>> at1 = window_geometry();
    ASSERT_NE(at1, at2);
    TextBoxMsg("kept");
    write_mem(LIL_DSP_WORD, 0x8000);
    Fl_Double_Window *const before = wdw;

    pick("Display/Scale 2x");
    EXPECT_EQ(SimDspScale, 2);
    EXPECT_EQ(LilDspScale, 2);
    EXPECT_EQ(wdw, before);
    EXPECT_EQ(window_geometry(), at2);
    EXPECT_EQ(ldsp->w(), 2 * 704);
    EXPECT_EQ(SimExit, 0);
    EXPECT_EQ(SimDspModeSwitch, 0);
    EXPECT_TRUE(mark("Display/Scale 2x"));
    EXPECT_FALSE(mark("Display/Scale 1x"));
    EXPECT_EQ(lines_of(msgbox()).back(), "@fkept");
    // The X window follows, once the server has the request.
    XSync(fl_display, False);
    int w = 0, h = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          Fl::check();
          return window_size(static_cast<unsigned long>(fl_xid(wdw)), &w, &h) &&
                 w == at2[0][0] && h == at2[0][1];
        },
        5000))
        << w << " x " << h;

    pick("Display/Scale 2x"); // already there
    EXPECT_EQ(window_geometry(), at2);
    pick("Display/Scale 1x");
    EXPECT_EQ(SimDspScale, 1);
    EXPECT_EQ(window_geometry(), at1);
    EXPECT_EQ(ldsp->data()[0], reinterpret_cast<const char *>(mem) + 0x20010);
    EXPECT_EQ(read_mem(LIL_DSP_WORD), 0x8000u);
    EXPECT_EQ(SimExit, 0);
    terminate_screen();
  }
}

TEST_F(MenuTest, MarksSurviveARebuild) {
  SimDskWrpt = true;
  open_window();
  pick("Disk/WrProt");
  pick("Display/MakeMovie");
  pick("Display/Landscape");
  ASSERT_EQ(SimDspModeSwitch, 1);
  rebuild();
  EXPECT_FALSE(mark("Disk/WrProt"));
  EXPECT_TRUE(mark("Display/Landscape"));
  EXPECT_TRUE(mark("Display/MakeMovie"));

  pick("Display/FullGui");
  EXPECT_FALSE(SimFullGui);
  EXPECT_EQ(SimExit, 1);
  EXPECT_EQ(SimDspModeSwitch, 1);
  rebuild();
  EXPECT_FALSE(mark("Display/FullGui"));
  EXPECT_TRUE(mark("Display/MakeMovie"));
  EXPECT_EQ(SimMakeMovie, 1);
}

TEST_F(MenuTest, MakeMovieRestartsTheNumbering) {
  open_window();
  frame = 41;
  pick("Display/MakeMovie");
  EXPECT_EQ(SimMakeMovie, 1);
  EXPECT_EQ(frame, 0);
  frame = 7;
  pick("Display/MakeMovie");
  EXPECT_EQ(SimMakeMovie, 0);
  EXPECT_EQ(frame, 0);
}

// Without a vid directory MakeMovie says that no frames are written and makes
// none; with one it says nothing.
TEST_F(MenuTest, MakeMovieWithoutVidSaysSoAndCreatesNothing) {
  open_window();
  browser->clear();
  pick("Display/MakeMovie");
  EXPECT_EQ(SimMakeMovie, 1);
  const std::vector<std::string> said = {"@fMakeMovie: there is no ./vid,", "@fso no frames are written;",
                                         "@fmake ./vid to record them."};
  EXPECT_EQ(lines_of(browser), said);
  WrBmp();
  EXPECT_FALSE(tmp.exists("vid"));
  pick("Display/MakeMovie"); // off: nothing to say
  EXPECT_EQ(lines_of(browser), said);
  tmp.mkdir("vid");
  pick("Display/MakeMovie");
  EXPECT_EQ(lines_of(browser), said);
  WrBmp();
  EXPECT_TRUE(tmp.exists("vid/li0001.bmp"));
}

TEST_F(MenuTest, ExitEndsTheRunAndNotTheWindowLoop) {
  open_window();
  pick("Exit");
  EXPECT_EQ(SimExit, 1);
  EXPECT_EQ(SimDspModeSwitch, 0);
}

TEST_F(MenuTest, ResetClearsMemoryAndAsksForABootKey) {
  open_window();
  write_mem(LIL_DSP_WORD, 0xFFFF);
  write_mem(5, 0x1234);
  pick("System/Reset");
  EXPECT_EQ(read_mem(LIL_DSP_WORD), 0u);
  EXPECT_EQ(read_mem(5), 0u);
  std::vector<std::string> l = lines_of(browser);
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "@f ");
  EXPECT_EQ(l[l.size() - 1], "@fPress key to boot");
  EXPECT_EQ(SimExit, 0);
}

TEST_F(MenuTest, FocusGoesBackToTheDisplay) {
  open_window();
  Fl::focus(ch);
  answer_cancel();
  pick("System/FloppyDir");
  EXPECT_EQ(Fl::focus(), EmuG);
  Fl::focus(ch);
  pick("Disk/WrBack");
  EXPECT_EQ(Fl::focus(), EmuG);
}

// ---- the shared browser ----

TEST_F(MenuTest, HelpShowsAndHidesTheHelpText) {
  open_window();
  pick("Help");
  EXPECT_TRUE(SimDspHelp);
  EXPECT_TRUE(shown(helpbrowser));
  std::vector<std::string> l = lines_of(helpbrowser);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l.front(), "@l@b@i@u@C4@cVandrel");
  EXPECT_EQ(l[l.size() - 2], "  Select Menu->Help again to close this help box.");
  EXPECT_EQ(l.back(), "");
  pick("Help");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));
}

TEST_F(MenuTest, HelpOverTheLogHidesItThenShowsHelp) {
  open_window();
  helpbrowser->clear();
  helpbrowser->add("log line");
  helpbrowser->show();
  SimDspHelp = true; // as the image tools leave it
  pick("Help");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));
  pick("Help");
  EXPECT_TRUE(SimDspHelp);
  EXPECT_EQ(std::string(helpbrowser->text(1)), "@l@b@i@u@C4@cVandrel");
  pick("Image/CloseLog");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));
}

TEST_F(MenuTest, ShowMsgOnlyInTheMinimalGui) {
  open_window(); // full GUI
  pick("System/ShowMsg");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));
  pick("Help");
  pick("System/HideMsg");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));

  SimFullGui = false;
  rebuild();
  TextBoxMsg("hello");
  pick("System/ShowMsg");
  EXPECT_TRUE(SimDspHelp);
  EXPECT_TRUE(shown(helpbrowser));
  EXPECT_EQ(lines_of(helpbrowser).back(), "@fhello");
  pick("System/HideMsg");
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(shown(helpbrowser));
}

TEST_F(MenuTest, ClearMsgEmptiesBothBrowsers) {
  open_window();
  TextBoxMsg("one");
  helpbrowser->add("two");
  pick("System/ClearMsg");
  EXPECT_EQ(browser->size(), 0);
  EXPECT_EQ(helpbrowser->size(), 0);
}

// ---- paste ----

// What the Lilith reads from its keyboard register while a stream runs, up to
// and including the read that ends it (0).
std::vector<int> keyboard_reads() {
  std::vector<int> v;
  while (SimRdCmdf && v.size() < 100) v.push_back(sys_io_rd(2));
  return v;
}

// The clipboard is typed as a command file is: every byte, a line end (LF or
// CR LF) as one Return, and one more read that ends the stream.
TEST_F(MenuTest, PasteTypesTheClipboardWithLineEndsAsReturn) {
  open_window();
  const std::string text = "dir\nab\r\nc";
  Fl::copy(text.c_str(), static_cast<int>(text.size()), 1);
  pick("System/Paste");
  ASSERT_TRUE(SimRdCmdf);
  EXPECT_EQ(keyboard_reads(),
            (std::vector<int>{'d', 'i', 'r', 13, 'a', 'b', 13, 'c', 0}));
  EXPECT_EQ(Fl::focus(), EmuG);
  // Pasting again while text is still being typed replaces the rest.
  Fl::copy("xy", 2, 1);
  pick("System/Paste");
  EXPECT_EQ(sys_io_rd(2), 'x');
  Fl::copy("q", 1, 1);
  pick("System/Paste");
  EXPECT_EQ(keyboard_reads(), (std::vector<int>{'q', 0}));
}

TEST_F(MenuTest, PasteOfAnEmptyClipboardTypesNothingAndSaysSo) {
  open_window();
  Fl::copy("", 0, 1);
  pick("System/Paste");
  EXPECT_FALSE(SimRdCmdf);
  std::vector<std::string> l = lines_of(browser);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(last_message(browser), "@fPaste: the clipboard holds no text.");
}

// The middle button pastes where no control takes it: on the strip above the
// display that carries its title, or on the logo. Over the display it is the
// Lilith's middle button.
TEST_F(MenuTest, MiddleButtonOffTheControlsPastesOverTheDisplayItIsTheLiliths) {
  open_window(); // full GUI, portrait
  Fl::copy("m", 1, 1);
  int keys_while_down = -1;
  auto push = [&](int x, int y, int button) {
    Fl::e_x = Fl::e_x_root = x;
    Fl::e_y = Fl::e_y_root = y;
    Fl::e_keysym = FL_Button + button;
    int used = wdw->handle(FL_PUSH);
    keys_while_down = MouseKeys;
    wdw->handle(FL_RELEASE);
    return used;
  };
  MouseKeys = 0;
  EXPECT_EQ(push(300, 400, 2), 1); // over the display
  EXPECT_EQ(keys_while_down, 2);
  EXPECT_FALSE(SimRdCmdf);
  push(300, 6, 1); // the left button on the title strip: nothing
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_EQ(push(300, 6, 2), 1); // the title strip
  EXPECT_EQ(keys_while_down, 0) << "not the Lilith's button";
  ASSERT_TRUE(SimRdCmdf);
  EXPECT_EQ(keyboard_reads(), (std::vector<int>{'m', 0}));
  EXPECT_EQ(push(DspSplit + 160, 50, 2), 1); // the logo
  EXPECT_EQ(keyboard_reads(), (std::vector<int>{'m', 0}));
}

// ---- dialogs ----

TEST_F(MenuTest, CancelledDialogsAreNoErrors) {
  struct Case {
    const char *path;
    int cancel_at; // which dialog of the item is cancelled (0 first)
    DialogCall call;
  } cases[] = {
      {"System/ImageDir", 0, {"dir", "Select images directory", "img", ""}},
      {"System/FloppyDir", 0, {"dir", "Select virtual floppy directory", "floppy", ""}},
      {"System/CmdFile", 0, {"file", "Select commandfile", "*.cmd", "*.cmd"}},
      {"Image/Split_Img", 0, {"dir", "Select target directory", ".", ""}},
      {"Image/Make_Img", 0, {"dir", "Select source directory", ".", ""}},
      {"Image/Make_Img", 1, {"file", "Select target image file", "*.img", "*.img"}},
  };
  open_window();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    dialog_calls.clear();
    dialog_answers.clear();
    for (int i = 0; i < c.cancel_at; ++i) answer_with(tmp.path());
    answer_cancel();
    pick(c.path);
    ASSERT_EQ(dialog_calls.size(), static_cast<size_t>(c.cancel_at + 1));
    const DialogCall &d = dialog_calls.back();
    EXPECT_EQ(d.kind, c.call.kind);
    EXPECT_EQ(d.message, c.call.message);
    EXPECT_EQ(d.a, c.call.a);
    EXPECT_EQ(d.b, c.call.b);
    // Cancelling is the user's choice, not an error: nothing is said.
    for (const std::string &line : lines_of(browser))
      EXPECT_EQ(line.find("Simulation error"), std::string::npos) << line;
  }
  EXPECT_STREQ(SimDir, "img");
  EXPECT_STREQ(SimFloppy, "floppy");
  EXPECT_FALSE(SimRdCmdf);
  EXPECT_FALSE(SimDspHelp);
  EXPECT_FALSE(tmp.exists("make_img.log"));
}

TEST_F(MenuTest, ImageDirRefillsTheSelector) {
  tmp.write("img2/b.img", "b");
  tmp.write("img2/notes.txt", "n");
  open_window();
  ASSERT_EQ(choices().size(), 2u);
  answer_with(tmp.file("img2"));
  pick("System/ImageDir");
  EXPECT_EQ(std::string(SimDir), tmp.file("img2"));
  EXPECT_EQ(choices(), std::vector<std::string>{"b.img"});
  EXPECT_STREQ(SimDskImg, "b.img");
}

TEST_F(MenuTest, FloppyDirStoresTheChosenDirectory) {
  open_window();
  answer_with(tmp.file("my floppy"));
  pick("System/FloppyDir");
  EXPECT_EQ(std::string(SimFloppy), tmp.file("my floppy"));
}

// Paths longer than the 511 characters of the settings buffers are refused
// whole: a cut path would name some other directory.
TEST_F(MenuTest, OverlongPathsAreRefusedNotCut) {
  struct Case {
    const char *path;
    char *dest;
    int code;
    const char *text;
  } cases[] = {{"System/ImageDir", SimDir, 57, "invalid working directory."},
               {"System/FloppyDir", SimFloppy, 58, "invalid virtual floppy directory."}};
  open_window();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = c.dest;
    std::string too_long = "/" + std::string(SIM_NAME_LEN - 1, 'd'); // 512 characters
    answer_with(too_long);
    pick(c.path);
    EXPECT_EQ(std::string(c.dest), before);
    expect_error_block(c.code, c.text);
    std::vector<std::string> l = lines_of(browser);
    bool said_why = false;
    for (const std::string &s : l)
      if (s == "@fPath of 512 characters refused (at most 511).") said_why = true;
    EXPECT_TRUE(said_why);
  }
  std::string longest = "/" + std::string(SIM_NAME_LEN - 2, 'e'); // 511 characters fit
  answer_with(longest);
  pick("System/FloppyDir");
  EXPECT_EQ(std::string(SimFloppy), longest);
}

TEST_F(MenuTest, CmdFileStreamsAndReplacesAndKeepsAStreamOnFailure) {
  tmp.write("one.cmd", "ab\n");
  tmp.write("two.cmd", "xy\n");
  open_window();
  answer_with(tmp.file("one.cmd"));
  pick("System/CmdFile");
  ASSERT_TRUE(SimRdCmdf);
  ASSERT_NE(SimCmdf, nullptr);
  EXPECT_EQ(std::fgetc(SimCmdf), 'a');

  answer_with(tmp.file("two.cmd"));
  pick("System/CmdFile");
  ASSERT_TRUE(SimRdCmdf);
  EXPECT_EQ(std::fgetc(SimCmdf), 'x');

  std::FILE *running = SimCmdf;
  answer_with(tmp.file("missing.cmd"));
  pick("System/CmdFile");
  expect_error_block(54, "invalid command file.");
  EXPECT_TRUE(SimRdCmdf);
  EXPECT_EQ(SimCmdf, running);
  EXPECT_EQ(std::fgetc(SimCmdf), 'y');

  // A directory, a device or a FIFO is no command file: refused at once (the
  // FIFO's open would wait for a writer), the running stream goes on.
  tmp.mkdir("dir.cmd");
  ASSERT_EQ(mkfifo(tmp.file("fifo.cmd").c_str(), 0600), 0);
  for (const std::string &bad : {tmp.file("dir.cmd"), std::string("/dev/zero"), tmp.file("fifo.cmd")}) {
    SCOPED_TRACE(bad);
    answer_with(bad);
    pick("System/CmdFile");
    expect_error_block(54, "invalid command file.");
    EXPECT_EQ(SimCmdf, running);
  }
  EXPECT_EQ(std::fgetc(SimCmdf), '\n');
}

// ---- disk and image tools ----

TEST_F(MenuTest, ImageToolsTakeTheDiskOffline) {
  open_window();
  for (const char *path : {"Image/Split_Img", "Image/Make_Img"}) {
    SCOPED_TRACE(path);
    SimDskOn = true;
    online_b->value(1);
    answer_cancel();
    pick(path);
    EXPECT_FALSE(SimDskOn);
    EXPECT_EQ(online_b->value(), 0);
    EXPECT_STREQ(online_b->label(), "Offline");
  }
}

// The source directory and the image path come from two dialogs that share one
// buffer; the image lands where the second dialog said, built from the first.
TEST_F(MenuTest, MakeImgBuildsTheImageAndSplitImgGivesTheFilesBack) {
  tmp.write("src/hello.txt", "hello, lilith");
  tmp.write("src/data.bin", std::string("\x01\x02\x03", 3));
  open_window();
  answer_with(tmp.file("src"));
  answer_with(tmp.file("img/new.img"));
  pick("Image/Make_Img");
  EXPECT_TRUE(SimDspHelp);
  EXPECT_TRUE(shown(helpbrowser));
  EXPECT_GT(helpbrowser->size(), 0);
  EXPECT_EQ(tmp.read("img/new.img").size(), DSK_IMAGE_BYTES);
  std::vector<std::string> names = choices();
  EXPECT_NE(std::find(names.begin(), names.end(), "new.img"), names.end());

  pick("Image/CloseLog");
  std::snprintf(SimDskImg, SIM_NAME_LEN, "%s", "new.img");
  tmp.mkdir("out");
  answer_with(tmp.file("out"));
  pick("Image/Split_Img");
  EXPECT_TRUE(SimDspHelp);
  EXPECT_TRUE(shown(helpbrowser));
  EXPECT_EQ(tmp.read("out/data.bin"), std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(has_error(51));
}

TEST_F(MenuTest, OverlongSourceDirectoryBuildsNothing) {
  open_window();
  answer_with("/" + std::string(SIM_NAME_LEN, 's'));
  pick("Image/Make_Img");
  EXPECT_EQ(dialog_calls.size(), 1u); // the image file is not even asked for
  expect_error_block(52, "invalid source directory.");
  EXPECT_FALSE(SimDspHelp);
}

// ImageDir while an image is loaded and write-back is on: the image in use still
// goes back to the file it came from; the same name in the new directory stays.
TEST_F(MenuTest, ImageDirNeverWritesBackIntoTheNewDirectory) {
  tmp.write("img/dsk_1.img", image_bytes('A'));
  tmp.write("img2/dsk_1.img", image_bytes('B'));
  SimDskWrtBk = true;
  open_window();
  open_dsk_image();
  ASSERT_TRUE(SimDskRead);
  dsk_image[0] = 'W'; // the Lilith wrote to its disk
  dsk_written = true;
  answer_with(tmp.file("img2"));
  pick("System/ImageDir");
  ASSERT_EQ(std::string(SimDir), tmp.file("img2"));
  ASSERT_STREQ(SimDskImg, "dsk_1.img");

  cb_online(online_b, nullptr); // the user switches the disk off line
  ASSERT_FALSE(SimDskOn);
  std::string original = tmp.read("img/dsk_1.img");
  std::string other = tmp.read("img2/dsk_1.img");
  ASSERT_EQ(original.size(), DSK_IMAGE_BYTES);
  EXPECT_EQ(original[0], 'W');
  EXPECT_EQ(original[1], 'A');
  EXPECT_EQ(other, image_bytes('B'));
}

// ---- help text ----

std::vector<std::string> section(const std::vector<std::string> &l, const std::string &heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string &s : l) {
    if (s == heading) {
      in = true;
      continue;
    }
    if (in && s.rfind("@m", 0) == 0) break;
    if (in && s.rfind("@f", 0) == 0) out.push_back(s);
  }
  return out;
}

// The menu and GUI lines are a dotted table: every description starts in the
// same column, right after the name and its dots.
TEST_F(MenuTest, HelpTablesHaveAlignedColumns) {
  open_window();
  add_help_text(helpbrowser);
  std::vector<std::string> l = lines_of(helpbrowser);
  std::vector<std::string> menu_lines = section(l, "@m@uVandrel menu");
  std::vector<std::string> gui_lines = section(l, "@m@uVandrel GUI elements");
  ASSERT_EQ(menu_lines.size(), 34u); // 33 items and the pointer to the user guide
  ASSERT_EQ(gui_lines.size(), 7u);
  EXPECT_EQ(menu_lines.back(), "@fSee docs/user-guide.md for a more complete explanation of the menu.");
  menu_lines.pop_back();
  for (const std::vector<std::string> *t : {&menu_lines, &gui_lines}) {
    for (const std::string &s : *t) {
      SCOPED_TRACE(s);
      ASSERT_GT(s.size(), 29u);
      EXPECT_EQ(s[27], '.');
      EXPECT_NE(s[28], '.');
      EXPECT_NE(s[28], ' ');
    }
  }
  EXPECT_EQ(menu_lines.front(),
            "@fDisk->WrProt..............Write protect disk. Should not be enabled.");
  EXPECT_EQ(menu_lines.back(), "@fExit......................Close disk and exit Vandrel.");
  EXPECT_EQ(gui_lines[5], "@fMessagebox................Show emulator messages.");
  // Filling twice gives the text once.
  size_t n = l.size();
  add_help_text(helpbrowser);
  EXPECT_EQ(static_cast<size_t>(helpbrowser->size()), n);
}

// The help's menu table names each item as the menu shows it ("Submenu->Item"),
// and lists every item of the menu once.
TEST_F(MenuTest, HelpNamesEveryMenuItemAsTheMenuDoes) {
  open_window();
  add_help_text(helpbrowser);
  std::vector<std::string> listed;
  for (const std::string &s : section(lines_of(helpbrowser), "@m@uVandrel menu")) {
    size_t dots = s.find("..");
    if (dots == std::string::npos) continue; // the pointer to the user guide
    std::string path = s.substr(2, dots - 2);
    size_t arrow = path.find("->");
    if (arrow != std::string::npos) path.replace(arrow, 2, "/");
    const Fl_Menu_Item *it = menu->find_item(path.c_str());
    EXPECT_TRUE(it != nullptr && !it->submenu()) << s;
    listed.push_back(path);
  }
  std::vector<std::string> items;
  std::string submenu;
  for (int i = 0; i < menu_records; ++i) {
    const Fl_Menu_Item &m = menuitems[i];
    if (m.text == nullptr) submenu.clear();
    else if (m.flags & FL_SUBMENU) submenu = std::string(m.text) + "/";
    else items.push_back(submenu + m.text);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(listed, items);
}

// Save state writes the machine to the file the dialog names; Load state
// brings it back, and a file that is no state changes nothing.
TEST_F(MenuTest, SaveStateAndLoadStateGoThroughAStateFile) {
  state_files = {save_state, restore_state, restore_drops_writes};
  open_window();
  bs_mem[5] = 0x1234;
  answer_with(tmp.file("a.vst"));
  pick("System/Save state");
  ASSERT_EQ(dialog_calls.size(), 1u);
  EXPECT_EQ(dialog_calls[0].message, "Save state to");
  EXPECT_TRUE(tmp.exists("a.vst"));
  EXPECT_EQ(lines_of(msgbox()).back(), "@fState saved to " + tmp.file("a.vst"));
  bs_mem[5] = 0x4321;
  answer_with(tmp.file("a.vst"));
  pick("System/Load state");
  EXPECT_EQ(bs_mem[5], 0x1234);
  EXPECT_EQ(lines_of(msgbox()).back(), "@fState loaded from " + tmp.file("a.vst"));
  tmp.write("bad.vst", "nothing");
  bs_mem[5] = 0x4321;
  answer_with(tmp.file("bad.vst"));
  pick("System/Load state");
  EXPECT_EQ(bs_mem[5], 0x4321);
  EXPECT_EQ(lines_of(msgbox()).back(),
            "@fLoad state " + tmp.file("bad.vst") + ": not a Vandrel state file; the machine is unchanged");
  answer_cancel();
  pick("System/Load state"); // cancelled: nothing happens
  EXPECT_EQ(bs_mem[5], 0x4321);
}

// The help points to the README and to the docs, which exist, and to no
// manual, which does not; an installed user finds them in share/doc/vandrel
// and the manual page.
TEST_F(MenuTest, HelpPointsToTheReadme) {
  open_window();
  add_help_text(helpbrowser);
  int readme = 0, docs = 0;
  std::string all;
  for (const std::string &s : lines_of(helpbrowser)) all += s + " ";
  EXPECT_NE(all.find("share/doc/vandrel"), std::string::npos) << all;
  EXPECT_NE(all.find("'man vandrel'"), std::string::npos) << all;
  for (const std::string &s : lines_of(helpbrowser)) {
    EXPECT_EQ(s.find("manual"), std::string::npos) << s;
    EXPECT_EQ(s.find("<docu>"), std::string::npos) << s;
    if (s.find("README.md") != std::string::npos) ++readme;
    for (size_t at = s.find("docs/"); at != std::string::npos; at = s.find("docs/", at + 1)) {
      const size_t end = s.find(".md", at);
      if (end == std::string::npos) continue;
      const std::string name = s.substr(at, end + 3 - at);
      EXPECT_TRUE(file_status((std::string(VANDREL_SOURCE_DIR) + "/" + name).c_str()).is_regular) << name;
      ++docs;
    }
  }
  EXPECT_GT(readme, 0);
  EXPECT_GE(docs, 4);
}

} // namespace
