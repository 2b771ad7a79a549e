// test_window_unit.cpp: the main window built in the test process: widget layout
// of both GUIs and display modes, the message box, the image selector, the
// indicators, the online switch, keyboard and mouse events on the display
// widget, and what a refresh paints.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "gui_test_env.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "shell/host_fs.h"
#include "shell/host_ui.h"
#include "shell/settings.h"
#include "shell/shell_state.h"
#include "support/scratch.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    set_defaults();
    dir.mkdir("img");
    std::snprintf(SimDir, sizeof SimDir, "%s", dir.file("img").c_str());
    SimDskOn = true;
    KbVal = KbFlag = 0;
    MouseX = MouseY = MouseKeys = 0;
    left = mid = right = 0;
  }
  void TearDown() override {
    if (wdw) terminate_screen();
    std::memset(mem, 0, sizeof mem);
  }
  void build(bool landscape, bool full) {
    SimFullGui = full;
    setup_screen(landscape);
    wdw->wait_for_expose();
    Fl::check();
  }
  std::vector<std::string> lines(Fl_Browser *b) {
    std::vector<std::string> v;
    for (int i = 1; i <= b->size(); i++) v.push_back(b->text(i));
    return v;
  }
};

struct Box {
  int x, y, w, h;
};
void expect_box(const Fl_Widget *wd, Box b, const char *name) {
  EXPECT_EQ(wd->x(), b.x) << name;
  EXPECT_EQ(wd->y(), b.y) << name;
  EXPECT_EQ(wd->w(), b.w) << name;
  EXPECT_EQ(wd->h(), b.h) << name;
}

struct LayoutCase {
  bool landscape, full;
  int W, H, split, txt;
};

class Layout : public WindowTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, WidgetsSitWhereTheTableSays) {
  const LayoutCase c = GetParam();
  SimDspWob = c.landscape; // one of each colour scheme
  build(c.landscape, c.full);
  const int S = c.split;
  EXPECT_EQ(LilDspWidth, c.W);
  EXPECT_EQ(LilDspHeight, c.H);
  EXPECT_EQ(DspSplit, c.split);
  EXPECT_EQ(TxtBoxH, c.txt);
  EXPECT_EQ(LilDspXoff, c.full ? 12 : 6);
  EXPECT_EQ(LilDspYoff, c.full ? 18 : 30);
  EXPECT_EQ(wdw->w(), c.full ? c.W + 360 : c.W + 12);
  EXPECT_EQ(wdw->h(), c.H + 34);
  EXPECT_STREQ(wdw->label(),
               c.full ? "         - - - -  V a n d r e l   :   A   L i l i t h   E m u la t o r   "
                        "- - - -           --  V1.30 --"
                      : "  Vandrel  :  a  Lilith  Emulator      --  V1.30 --");
  if (c.full) {
    expect_box(menu, {S + 10, 110, 310, 24}, "menu");
    expect_box(ch, {S + 60, 162, 120, 24}, "ch");
    expect_box(online_b, {S + 200, 162, 100, 24}, "online_b");
  } else {
    expect_box(menu, {20, 2, 310, 24}, "menu");
    expect_box(ch, {400, 2, 120, 24}, "ch");
    expect_box(online_b, {600, 2, 100, 24}, "online_b");
  }
  expect_box(cyl, {S + 60, 198, 50, 24}, "cyl");
  expect_box(hd, {S + 150, 198, 50, 24}, "hd");
  expect_box(sct, {S + 240, 198, 50, 24}, "sct");
  expect_box(ucmips, {S + 80, 264, 60, 24}, "ucmips");
  expect_box(mcmips, {S + 240, 264, 60, 24}, "mcmips");
  expect_box(browser, {S + 10, 324, 300, c.txt}, "browser");
  expect_box(helpbrowser, {30, 40, 670, c.H - 40}, "helpbrowser");
  expect_box(EmuG, {LilDspXoff, LilDspYoff, c.W, c.H}, "EmuG");
  EXPECT_STREQ(ch->label(), "Image");
  EXPECT_STREQ(online_b->label(), "Online  ");
  EXPECT_EQ(online_b->value(), 1);
  EXPECT_STREQ(cyl->label(), "Cyl");
  EXPECT_STREQ(hd->label(), "Hd");
  EXPECT_STREQ(sct->label(), "Sct");
  EXPECT_STREQ(ucmips->label(), "UC-mips ");
  EXPECT_STREQ(mcmips->label(), "MC-mips ");
  EXPECT_EQ(cyl->type(), FL_NORMAL_OUTPUT);
  EXPECT_FALSE(static_cast<Fl_Widget *>(helpbrowser)->visible());
  EXPECT_EQ(wdw->child(wdw->children() - 1), EmuG) << "the display lies above all";
  EXPECT_EQ(EmuG->box(), FL_FLAT_BOX);
  EXPECT_EQ(Fl::focus(), EmuG);
  EXPECT_FALSE(SimDspHelp);
  EXPECT_EQ(BackCol, c.landscape ? FL_BLACK : FL_WHITE);
  EXPECT_EQ(FrontCol, c.landscape ? FL_WHITE : FL_BLACK);
  // The bitmap lies over memory in place.
  EXPECT_EQ(ldsp->data()[0], reinterpret_cast<const char *>(mem) + 0x20010);
  EXPECT_EQ(ldsp->w(), c.W);
  EXPECT_EQ(ldsp->h(), c.H);
  EXPECT_EQ(logo->w(), 320);
  EXPECT_EQ(logo->h(), 100);
}

INSTANTIATE_TEST_SUITE_P(BothModesBothGuis, Layout,
                         ::testing::Values(LayoutCase{false, true, 704, 928, 726, 560},
                                           LayoutCase{true, true, 768, 592, 800, 290},
                                           LayoutCase{false, false, 704, 928, 726, 560},
                                           LayoutCase{true, false, 768, 592, 800, 290}));

TEST_F(WindowTest, MessageBoxKeepsTheLatestHundredLines) {
  build(false, true);
  browser->clear();
  for (int i = 1; i <= 250; i++) TextBoxMsg(("message " + std::to_string(i)).c_str());
  std::vector<std::string> v = lines(browser);
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v.front(), "@fmessage 151");
  EXPECT_EQ(v.back(), "@fmessage 250");
  EXPECT_EQ(helpbrowser->size(), 0);
}

TEST_F(WindowTest, MinimalGuiMessagesGoToTheHiddenSharedBrowser) {
  build(true, false);
  helpbrowser->clear();
  browser->clear();
  TextBoxMsg("hello");
  EXPECT_FALSE(static_cast<Fl_Widget *>(helpbrowser)->visible());
  EXPECT_EQ(lines(helpbrowser), std::vector<std::string>{"@fhello"});
  EXPECT_EQ(browser->size(), 0);
}

TEST_F(WindowTest, BannerIsNotLostAndLongMessagesAreCutAt513) {
  build(false, true);
  browser->clear();
  std::string longmsg(2000, 'x');
  longmsg.replace(0, 3, "abc");
  TextBoxMsg(longmsg.c_str());
  std::string line = browser->text(1);
  EXPECT_EQ(line.size(), 2u + 513u);
  EXPECT_EQ(line.substr(0, 5), "@fabc");
}

TEST_F(WindowTest, LoggerAddsRawLinesWithoutLimitAndResetEmptiesBoth) {
  build(false, true);
  helpbrowser->clear();
  for (int i = 0; i < 150; i++) logger("@braw");
  EXPECT_EQ(helpbrowser->size(), 150);
  EXPECT_STREQ(helpbrowser->text(1), "@braw");
  TextBoxMsg("x");
  TextBoxReset();
  EXPECT_EQ(helpbrowser->size(), 0);
  EXPECT_EQ(browser->size(), 0);
}

TEST_F(WindowTest, IndicatorsShowFormattedValuesOnlyInTheFullGui) {
  build(false, true);
  ShowDisk(5, 1, 7);
  EXPECT_STREQ(cyl->value(), " 005");
  EXPECT_STREQ(hd->value(), " 01");
  EXPECT_STREQ(sct->value(), " 07");
  ShowSpeed(2345678, 456789);
  EXPECT_STREQ(ucmips->value(), " 2.346");
  EXPECT_STREQ(mcmips->value(), " 0.457");
  terminate_screen();
  build(false, false);
  ShowDisk(5, 1, 7);
  ShowSpeed(2345678, 456789);
  EXPECT_STREQ(cyl->value(), "");
  EXPECT_STREQ(ucmips->value(), "");
}

TEST_F(WindowTest, OnlineSwitchAndDiskOnChangeStateAndLabel) {
  build(false, true);
  SimDskOn = true;
  cb_online(online_b, nullptr);
  EXPECT_FALSE(SimDskOn);
  EXPECT_STREQ(online_b->label(), "Offline");
  EXPECT_EQ(online_b->value(), 0);
  cb_online(online_b, nullptr);
  EXPECT_TRUE(SimDskOn);
  EXPECT_STREQ(online_b->label(), "Online");
  EXPECT_EQ(online_b->value(), 1);
  EXPECT_EQ(Fl::focus(), EmuG);
  DiskOn(false);
  EXPECT_FALSE(SimDskOn);
  EXPECT_STREQ(online_b->label(), "Offline");
  DiskOn(true);
  EXPECT_TRUE(SimDskOn);
  EXPECT_STREQ(online_b->label(), "Online");
  EXPECT_EQ(online_b->value(), 1);
}

TEST_F(WindowTest, TerminateScreenTakesTheWindowOffTheScreenAtOnce) {
  build(false, true);
  unsigned long id = static_cast<unsigned long>(fl_xid(wdw));
  int w = 0, h = 0;
  ASSERT_TRUE(window_size(id, &w, &h));
  terminate_screen();
  EXPECT_EQ(wdw, nullptr);
  EXPECT_EQ(EmuG, nullptr);
  EXPECT_EQ(browser, nullptr);
  EXPECT_FALSE(window_size(id, &w, &h)) << "the old window is still on the screen";
  // Messages between two windows are not lost: they go to the console.
  testing::internal::CaptureStderr();
  TextBoxMsg("between windows");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "between windows\n");
}

// ---- image selector ----

std::vector<std::string> choice_names(Fl_Choice *c) {
  std::vector<std::string> v;
  for (int i = 0; i < c->size() - 1; i++)
    if (c->menu()[i].label()) v.push_back(c->menu()[i].label());
  return v;
}

TEST_F(WindowTest, SelectorOffersTheFirst29ImagesInDirectoryOrder) {
  for (int i = 0; i < 40; i++) dir.write("img/disk" + std::to_string(i) + ".img", "x");
  dir.write("img/readme.txt", "x");
  std::vector<std::string> all, images;
  ASSERT_TRUE(list_directory(SimDir, all));
  for (const std::string &n : all)
    if (n.find(".img") != std::string::npos) images.push_back(n);
  ASSERT_EQ(images.size(), 40u);
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", images[34].c_str()); // the 35th
  build(false, true);
  std::vector<std::string> offered = choice_names(ch);
  EXPECT_EQ(offered, std::vector<std::string>(images.begin(), images.begin() + 29));
  EXPECT_EQ(std::string(SimDskImg), images[28]) << "the 29th becomes the image";
  EXPECT_EQ(ch->value(), 28);
  // A configured image in the list is selected and kept.
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", images[3].c_str());
  FsBox(SimDir, ch);
  EXPECT_EQ(ch->value(), 3);
  EXPECT_EQ(std::string(SimDskImg), images[3]);
}

TEST_F(WindowTest, SelectorMatchesDotImgAnywhereCaseSensitively) {
  dir.write("img/notes.img.txt", "x");
  dir.write("img/DISK.IMG", "x");
  dir.write("img/back\\slash.img", "x");
  build(false, true);
  std::vector<std::string> offered = choice_names(ch);
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"back\\slash.img", "notes.img.txt"}));
  // Picking an entry takes the disk off line and makes it the image by name.
  std::vector<std::string> names = choice_names(ch);
  int idx = static_cast<int>(std::find(names.begin(), names.end(), "back\\slash.img") -
                             names.begin());
  ASSERT_LT(idx, static_cast<int>(names.size()));
  ch->value(idx);
  SimDskOn = true;
  cb_dsk_swp(ch, nullptr);
  EXPECT_STREQ(SimDskImg, "back\\slash.img");
  EXPECT_FALSE(SimDskOn);
  EXPECT_STREQ(online_b->label(), "Offline");
  EXPECT_EQ(online_b->value(), 0);
  EXPECT_EQ(Fl::focus(), EmuG);
}

TEST_F(WindowTest, SelectorReportsMissingDirectoryAndNoImages) {
  build(false, true); // img/ is empty: error 56
  std::vector<std::string> v = lines(browser);
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(v.end() - 5, v.end()),
            (std::vector<std::string>{"@f", "@f=== Simulation error === ", "@fErr Code =  56",
                                      "@fErr Msg  : ", "@fno disk images found."}));
  EXPECT_STREQ(SimDskImg, "dsk_1.img") << "unchanged";
  EXPECT_EQ(ch->size(), 0);
  dir.write("img/a.img", "x");
  FsBox(SimDir, ch);
  EXPECT_EQ(ch->size(), 2); // one entry and the terminator
  char missing[] = "/nonexistent/vandrel/dir";
  browser->clear();
  FsBox(missing, ch);
  v = lines(browser);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[2], "@fErr Code =  55");
  EXPECT_EQ(v[4], "@finvalid working dir.");
  EXPECT_EQ(ch->size(), 2) << "the selector is unchanged";
}

// ---- events on the display widget ----

void event_at(int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
}
int key_event(const char *text, int len) {
  Fl::e_text = const_cast<char *>(text);
  Fl::e_length = len;
  return EmuG->handle(FL_KEYDOWN);
}
int button_event(int ev, int button) {
  Fl::e_keysym = FL_Button + button;
  return EmuG->handle(ev);
}

TEST_F(WindowTest, KeysBecomeKbValWithBackspaceAsDel) {
  build(false, true);
  struct {
    const char *text;
    int len;
    int kbval; // -1: unchanged
  } cases[] = {{"a", 1, 0x61},   {"\x01", 1, 1},     {"\b", 1, 127}, {"\x1b", 1, 27},
               {"\r", 1, 13},    {"\xe9", 1, 0xFFE9}, {"", 0, -1},    {"\xc3\xa9", 2, -1}};
  for (auto &c : cases) {
    KbVal = 0x5555;
    KbFlag = 0;
    EXPECT_EQ(key_event(c.text, c.len), 1) << "every key is consumed";
    if (c.kbval < 0) {
      EXPECT_EQ(KbVal, 0x5555);
      EXPECT_EQ(KbFlag, 0);
    } else {
      EXPECT_EQ(KbVal, c.kbval) << c.text;
      EXPECT_EQ(KbFlag, 1);
    }
  }
  // Two backspaces before the Lilith reads: one pending 127.
  KbFlag = 0;
  key_event("\b", 1);
  key_event("\b", 1);
  EXPECT_EQ(KbVal, 127);
  EXPECT_EQ(KbFlag, 1);
  // Keys still reach the Lilith while the shared browser covers the display.
  SimDspHelp = true;
  key_event("q", 1);
  EXPECT_EQ(KbVal, 'q');
}

TEST_F(WindowTest, EventsTheWidgetTakesAndRefuses) {
  build(false, true);
  const int taken[] = {FL_ENTER, FL_LEAVE, FL_FOCUS, FL_UNFOCUS, FL_HIDE, FL_SHOW, FL_MOVE};
  for (int e : taken) EXPECT_EQ(EmuG->handle(e), 1) << e;
  const int refused[] = {FL_KEYUP, FL_SHORTCUT, FL_MOUSEWHEEL, FL_CLOSE, FL_PASTE};
  for (int e : refused) EXPECT_EQ(EmuG->handle(e), 0) << e;
}

TEST_F(WindowTest, MouseMotionIsDoubledWithYUpwardAndButtonsAreBits) {
  build(false, true);
  event_at(300, 400);
  EmuG->handle(FL_ENTER); // re-bases only
  EXPECT_EQ(MouseX, 0);
  EXPECT_EQ(MouseY, 0);
  EXPECT_EQ(old_x, 300 - 12);
  EXPECT_EQ(old_y, 928 + 18 - 400);
  event_at(310, 390); // 10 right, 10 up
  EXPECT_EQ(EmuG->handle(FL_MOVE), 1);
  EXPECT_EQ(MouseX, 20);
  EXPECT_EQ(MouseY, 20);
  event_at(305, 400); // 5 left, 10 down
  EmuG->handle(FL_DRAG);
  EXPECT_EQ(MouseX, 10);
  EXPECT_EQ(MouseY, 0);
  // Middle button without motion: keys 2, then 0.
  button_event(FL_PUSH, 2);
  EXPECT_EQ(MouseKeys, 2);
  EXPECT_EQ(MouseX, 10);
  button_event(FL_RELEASE, 2);
  EXPECT_EQ(MouseKeys, 0);
  // Left and right together give 5; releasing right gives 1.
  button_event(FL_PUSH, 1);
  button_event(FL_PUSH, 3);
  EXPECT_EQ(MouseKeys, 5);
  button_event(FL_RELEASE, 3);
  EXPECT_EQ(MouseKeys, 1);
  // Another button number changes no bit but sends the combination again.
  MouseKeys = 0;
  button_event(FL_PUSH, 4);
  EXPECT_EQ(MouseKeys, 1);
  button_event(FL_RELEASE, 1);
  // Dragging far beyond the display's edge keeps delivering deltas.
  event_at(2000, -500);
  EmuG->handle(FL_DRAG);
  EXPECT_EQ(MouseX, (10 + 2 * (2000 - 305)) % 1024);
  EXPECT_EQ(MouseY, (2 * 900) % 1024);
}

TEST_F(WindowTest, SharedBrowserTakesTheMouseButNotTheKeys) {
  build(false, true);
  event_at(100, 100);
  EmuG->handle(FL_ENTER);
  SimDspHelp = true;
  event_at(150, 50);
  EXPECT_EQ(EmuG->handle(FL_MOVE), 0);
  EXPECT_EQ(button_event(FL_PUSH, 1), 0);
  EXPECT_EQ(MouseX, 0);
  EXPECT_EQ(MouseKeys, 0);
  // Entering still re-bases, so clearing the browser does not make the mouse jump.
  event_at(400, 400);
  EXPECT_EQ(EmuG->handle(FL_ENTER), 1);
  SimDspHelp = false;
  event_at(401, 400);
  EmuG->handle(FL_MOVE);
  EXPECT_EQ(MouseX, 2);
}

TEST_F(WindowTest, CheckEventEndsTheRunWhenTheWindowIsGone) {
  build(false, true);
  SimExit = 0;
  EXPECT_NE(check_event(), 0);
  EXPECT_EQ(SimExit, 0);
  wdw->hide();
  // The next real check notices within a millisecond or two.
  EXPECT_TRUE(wait_for(
      [] {
        check_event();
        return SimExit == 1;
      },
      2000));
  SimExit = 0;
}

TEST_F(WindowTest, EscapeNeverClosesTheWindowButACloseRequestDoes) {
  build(false, true);
  // Escape with the focus away from the display, as after a click on the menu.
  Fl::focus(menu);
  Fl::e_number = FL_SHORTCUT;
  Fl::e_keysym = FL_Escape;
  wdw->do_callback();
  EXPECT_TRUE(wdw->shown());
  Fl::e_number = FL_CLOSE; // what the window manager's close button delivers
  Fl::e_keysym = 0;
  wdw->do_callback();
  EXPECT_FALSE(wdw->shown());
}

// ---- what a refresh paints ----

class Painting : public WindowTest {
 protected:
  unsigned long xid() { return static_cast<unsigned long>(fl_xid(wdw)); }
  Shot shot() {
    Fl::check();
    Fl::flush();
    XSync(fl_display, False);
    return screenshot(xid());
  }
  // Puts a word with the leftmost pixel lit at the start of display row r.
  void light_row(int r) { write_mem(0x10008 + r * (LilDspWidth / 16), 0x8000); }
};

TEST_F(Painting, FullRedrawLeavesTheDisplayUntilTheNextRefresh) {
  SimDspBrdr = true;
  build(false, true);
  light_row(5);
  Shot s = shot();
  ASSERT_TRUE(s.ok());
  unsigned bg = s.pixel(12 + 300, 18 + 300);
  EXPECT_NE(bg, 0xFFFFFFu) << "a full redraw does not paint the display";
  update_disp();
  EXPECT_TRUE(EmuG->damage() & FL_DAMAGE_USER2);
  s = shot();
  EXPECT_TRUE(s.white(12 + 300, 18 + 300));
  EXPECT_TRUE(s.black(12 + 0, 18 + 5));
  EXPECT_TRUE(s.white(12 + 1, 18 + 5));
  EXPECT_TRUE(s.white(12 + 0, 18 + 4));
  // Colours change at the next refresh, memory stays as it is.
  BackCol = FL_BLACK;
  FrontCol = FL_WHITE;
  update_disp();
  s = shot();
  EXPECT_TRUE(s.white(12 + 0, 18 + 5));
  EXPECT_TRUE(s.black(12 + 1, 18 + 5));
  EXPECT_EQ(read_mem(0x10008 + 5 * 44), 0x8000u);
}

TEST_F(Painting, RefreshesWaitWhileTheSharedBrowserCoversTheDisplay) {
  build(false, false);
  update_disp();
  Shot s = shot();
  EXPECT_TRUE(s.white(6 + 0, 30 + 700));
  SimDspHelp = true;
  light_row(700);
  update_disp();
  EXPECT_FALSE(EmuG->damage() & FL_DAMAGE_USER2);
  s = shot();
  EXPECT_TRUE(s.white(6 + 0, 30 + 700)) << "skipped while the browser is shown";
  SimDspHelp = false;
  update_disp();
  s = shot();
  EXPECT_TRUE(s.black(6 + 0, 30 + 700));
}

TEST_F(Painting, FramesAndLogoOnlyInTheFullGui) {
  const unsigned blue = 0x0000FF;
  struct {
    bool full, border, frame, logo_shown;
  } cases[] = {{true, true, true, true}, {true, false, false, true}, {false, true, false, false}};
  for (auto &c : cases) {
    SimDspBrdr = c.border;
    build(false, c.full);
    Shot s = shot();
    ASSERT_TRUE(s.ok());
    // The display frame's left side (x 6) halfway down, and the logo's outer
    // frame line at its top-left corner (DspSplit, 6).
    EXPECT_EQ(s.pixel(6, 18 + 464) == blue, c.frame) << c.full << c.border;
    EXPECT_EQ(s.pixel(DspSplit, 6) == blue, c.logo_shown) << c.full << c.border;
    EXPECT_EQ(s.pixel(DspSplit + 4, 152 + 40) == blue, c.frame) << "the Disk frame";
    terminate_screen();
  }
}

} // namespace
