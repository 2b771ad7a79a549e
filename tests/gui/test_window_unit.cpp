// test_window_unit.cpp: the main window built in the test process: widget layout
// of both GUIs and display modes, the message box, the image selector, the
// indicators, the online switch, keyboard and mouse events on the display
// widget, and what a refresh paints.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/x.H>

#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "gui/fltk_cde.h"
#include "gui_test_env.h"
#include "io/io_MD120.h"
#include "io/io_proc.h"
#include "host/fs.h"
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
  int scale;
  int W, H, split, txt, win_w, win_h;
};

// Where a title of the bar ends, measured as Fl_Menu_Bar lays them out: from
// x + 6, each title its label's width plus 16.
int titles_end(const Fl_Menu_Bar *bar) {
  fl_font(bar->textfont(), bar->textsize());
  int x = bar->x() + 6;
  for (const Fl_Menu_Item *m = bar->menu(); m->text; m = m->next())
    x += static_cast<int>(std::ceil(fl_width(m->text))) + 16;
  return x;
}

class Layout : public WindowTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, WidgetsSitWhereTheTableSays) {
  const LayoutCase c = GetParam();
  SimDspWob = c.landscape; // one of each colour scheme
  SimDspScale = c.scale;
  build(c.landscape, c.full);
  const int S = c.split;
  const int DW = c.W * c.scale, DH = c.H * c.scale; // the display in host pixels
  EXPECT_EQ(LilDspWidth, c.W);
  EXPECT_EQ(LilDspHeight, c.H);
  EXPECT_EQ(LilDspScale, c.scale);
  EXPECT_EQ(DspSplit, c.split);
  EXPECT_EQ(TxtBoxH, c.txt);
  EXPECT_EQ(LilDspXoff, c.full ? 12 : 6);
  EXPECT_EQ(LilDspYoff, c.full ? 18 : 30);
  EXPECT_EQ(wdw->w(), c.win_w);
  EXPECT_EQ(wdw->h(), c.win_h);
  int ww = 0, wh = 0;
  ASSERT_TRUE(window_size(static_cast<unsigned long>(fl_xid(wdw)), &ww, &wh));
  EXPECT_EQ(ww, c.win_w);
  EXPECT_EQ(wh, c.win_h);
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
  expect_box(ucmips, {S + 80, 264, 76, 24}, "ucmips");
  expect_box(mcmips, {S + 240, 264, 76, 24}, "mcmips");
  expect_box(browser, {S + 10, 324, 300, c.txt}, "browser");
  expect_box(helpbrowser, {30, 40, 670 + DW - c.W, DH - 40}, "helpbrowser");
  expect_box(EmuG, {LilDspXoff, LilDspYoff, DW, DH}, "EmuG");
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
  // At 1x the bitmap lies over memory in place; at 2x over a copy twice the size.
  if (c.scale == 1) {
    EXPECT_EQ(ldsp->data()[0], reinterpret_cast<const char *>(mem) + 0x20010);
  }
  EXPECT_EQ(ldsp->w(), DW);
  EXPECT_EQ(ldsp->h(), DH);
  EXPECT_EQ(logo->w(), 320);
  EXPECT_EQ(logo->h(), 100);

  // Nothing clipped. Every title of the bar, "Exit" the last, lies inside it.
  EXPECT_STREQ(menu->menu()[menu->menu()->size() - 2].text, "Exit");
  EXPECT_LE(titles_end(menu), menu->x() + menu->w());
  // The minimal GUI's "Image" label, right-aligned to the selector, is clear of the bar.
  if (!c.full) {
    fl_font(ch->labelfont(), ch->labelsize());
    EXPECT_GE(ch->x() - 3 - static_cast<int>(std::ceil(fl_width("Image"))), menu->x() + menu->w());
  }
  // The speed fields hold their widest value, " %5.3f" of 9,999.999, in the
  // fields' usual text size; FLTK draws the text one pixel into the box.
  for (Fl_Output *o : {ucmips, mcmips}) {
    EXPECT_EQ(o->textsize(), cyl->textsize());
    fl_font(o->textfont(), o->textsize());
    EXPECT_LE(static_cast<int>(std::ceil(fl_width(" 9999.999"))) + 1, o->w() - Fl::box_dw(o->box()))
        << o->label();
  }
  // And the panel's fields stay inside their frames (right edge DspSplit + 316).
  if (c.full) {
    for (Fl_Widget *o : {static_cast<Fl_Widget *>(sct), static_cast<Fl_Widget *>(mcmips)})
      EXPECT_LE(o->x() + o->w(), S + 316) << o->label();
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModesGuisScales, Layout,
    ::testing::Values(LayoutCase{false, true, 1, 704, 928, 726, 560, 1064, 962},
                      LayoutCase{true, true, 1, 768, 592, 800, 290, 1128, 626},
                      LayoutCase{false, false, 1, 704, 928, 726, 560, 716, 962},
                      LayoutCase{true, false, 1, 768, 592, 800, 290, 780, 626},
                      LayoutCase{false, true, 2, 704, 928, 1430, 1488, 1768, 1890},
                      LayoutCase{true, true, 2, 768, 592, 1568, 882, 1896, 1218},
                      LayoutCase{false, false, 2, 704, 928, 1430, 1488, 1420, 1890},
                      LayoutCase{true, false, 2, 768, 592, 1568, 882, 1548, 1218}),
    [](const ::testing::TestParamInfo<LayoutCase> &i) {
      return std::string(i.param.landscape ? "Landscape" : "Portrait") +
             (i.param.full ? "Full" : "Minimal") + std::to_string(i.param.scale) + "x";
    });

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
  std::string line = last_message(browser);
  EXPECT_EQ(line.size(), 2u + 513u);
  EXPECT_EQ(line.substr(0, 5), "@fabc");
}

// A message wider than the box wraps, after a blank where it has one: no line
// is wider than the box, no horizontal scroll bar covers the newest line, and
// the newest line is the box's bottom visible one. At either scale, in either
// GUI.
TEST_F(WindowTest, LongMessagesWrapAndTheNewestLineIsVisible) {
  for (bool full : {true, false})
    for (int scale : {1, 2}) {
      SCOPED_TRACE(std::string(full ? "full " : "minimal ") + std::to_string(scale) + "x");
      SimDspScale = scale;
      build(true, full);
      Fl_Browser *box = full ? browser : helpbrowser;
      if (!full) helpbrowser->show();
      box->clear();
      const std::string words = "The quick brown fox jumps over the lazy dog and keeps running far away";
      const std::string one_word(400, 'w');
      for (int i = 0; i < 80; i++) TextBoxMsg(("message " + std::to_string(i)).c_str());
      TextBoxMsg(words.c_str());
      TextBoxMsg(one_word.c_str());
      Fl::check();
      const std::vector<std::string> v = lines(box);
      ASSERT_GT(v.size(), 82u);
      // The two long messages, each whole again from its pieces.
      EXPECT_EQ(last_message(box), "@f" + one_word);
      std::string joined;
      size_t i = v.size();
      while (i > 0 && v[i - 1].rfind("@f@.", 0) == 0) --i; // the pieces of one_word
      ASSERT_GT(i, 1u);
      size_t j = i - 1;
      while (j > 0 && v[j - 1].rfind("@f@.", 0) == 0) --j;
      if (full) {
        EXPECT_LT(j, i - 1) << "the sentence is wider than the box and wraps";
      }
      for (size_t k = j - 1; k < i - 1; ++k) joined += v[k].substr(v[k].rfind("@f@.", 0) == 0 ? 4 : 2);
      EXPECT_EQ(joined, words);
      if (full) {
        EXPECT_EQ(v[j - 1].substr(v[j - 1].size() - 1), " ") << "broken after a blank: " << v[j - 1];
      }
      EXPECT_GT(v.size() - i, 0u) << "the long word wraps too";
      fl_font(FL_COURIER, box->textsize());
      const int inner = box->w() - Fl::box_dw(box->box()) - Fl::scrollbar_size();
      for (const std::string &line : v)
        EXPECT_LE(fl_width(line.c_str() + (line.rfind("@f@.", 0) == 0 ? 4 : 2)), inner) << line;
      EXPECT_FALSE(box->hscrollbar.visible()) << "no horizontal scroll bar";
      EXPECT_TRUE(box->displayed(box->size())) << "the newest line is in view";
      EXPECT_FALSE(box->displayed(1)) << "the box scrolled";
      terminate_screen();
    }
  SimDspScale = 1;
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

// The title: "Vandrel", the image in use and the version, in plain words; it
// follows the image when another one is picked.
TEST_F(WindowTest, TitleNamesVandrelAndTheImage) {
  dir.write("img/a.img", "x");
  dir.write("img/b.img", "x");
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full GUI" : "minimal GUI");
    std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "b.img");
    build(false, full);
    EXPECT_STREQ(wdw->label(), "Vandrel: b.img  (Lilith emulator V1.30)");
    std::vector<std::string> names = choice_names(ch);
    ch->value(static_cast<int>(std::find(names.begin(), names.end(), "a.img") - names.begin()));
    cb_dsk_swp(ch, nullptr);
    EXPECT_STREQ(wdw->label(), "Vandrel: a.img  (Lilith emulator V1.30)");
    Fl::check();
    XSync(fl_display, False);
    EXPECT_EQ(run_cmd("xdotool getwindowname " + std::to_string(fl_xid(wdw))),
              "Vandrel: a.img  (Lilith emulator V1.30)\n");
    terminate_screen();
  }
  // An image the directory does not hold gives way to the last one listed.
  std::snprintf(SimDskImg, sizeof SimDskImg, "%s", "gone.img");
  build(false, true);
  EXPECT_EQ(std::string(wdw->label()), std::string("Vandrel: ") + SimDskImg + "  (Lilith emulator V1.30)");
  EXPECT_STRNE(SimDskImg, "gone.img");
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
  // Two backspaces before the Lilith reads: one 127 waiting, the other held behind it.
  KbFlag = 0;
  key_event("\b", 1);
  key_event("\b", 1);
  EXPECT_EQ(KbVal, 127);
  EXPECT_EQ(KbFlag, 1);
  EXPECT_EQ(keys_held(), 1);
  // Keys still reach the Lilith while the shared browser covers the display.
  sys_power_on();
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

// At 2x a Lilith pixel is two host pixels wide: one count per host pixel, so a
// motion across the whole display counts as much as at 1x.
TEST_F(WindowTest, AtTwiceTheScaleTheMouseCountsOnePerHostPixel) {
  SimDspScale = 2;
  build(false, true);
  event_at(300, 400);
  EmuG->handle(FL_ENTER);
  EXPECT_EQ(old_x, 300 - 12);
  EXPECT_EQ(old_y, 2 * 928 + 18 - 400);
  event_at(310, 390); // 10 right, 10 up
  EmuG->handle(FL_MOVE);
  EXPECT_EQ(MouseX, 10);
  EXPECT_EQ(MouseY, 10);
  // From the bottom-left corner to the top-right one: 2 x 704 and 2 x 928 counts.
  MouseX = MouseY = 0;
  event_at(12, 18 + 2 * 928);
  EmuG->handle(FL_ENTER);
  event_at(12 + 2 * 704, 18);
  EmuG->handle(FL_DRAG);
  EXPECT_EQ(MouseX, (2 * 704) % 1024);
  EXPECT_EQ(MouseY, (2 * 928) % 1024);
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

// An idle machine's refreshes: one that finds the display area as the last
// one painted it paints nothing; a changed word or colour paints again.
TEST_F(Painting, ARefreshFindingNothingNewPaintsNothing) {
  build(false, true);
  update_disp();
  ASSERT_TRUE(shot().ok());
  EmuG->clear_damage();
  update_disp();
  EXPECT_FALSE(EmuG->damage() & FL_DAMAGE_USER2);
  light_row(5);
  update_disp();
  EXPECT_TRUE(EmuG->damage() & FL_DAMAGE_USER2);
  ASSERT_TRUE(shot().ok());
  EmuG->clear_damage();
  BackCol = FL_BLACK;
  update_disp();
  EXPECT_TRUE(EmuG->damage() & FL_DAMAGE_USER2);
}

// At 2x every Lilith pixel is a 2 x 2 square of host pixels, in the display's
// own rows: the leftmost and the rightmost pixel of a word, the last pixel of
// the last row.
TEST_F(Painting, TwiceTheScaleDrawsEachPixelAsTwoByTwo) {
  SimDspScale = 2;
  build(true, false); // landscape, minimal GUI: the display at (6, 30), 1536 x 1184
  write_mem(0x10008 + 5 * 48, 0x8001);           // row 5: columns 0 and 15
  write_mem(0x10008 + 5 * 48 + 1, 0x4000);       // row 5: column 17
  write_mem(0x10008 + 591 * 48 + 47, 0x0001);    // row 591: column 767
  update_disp();
  Shot s = shot();
  ASSERT_TRUE(s.ok());
  auto lit = [&](int hx, int hy) { return s.black(6 + hx, 30 + hy); };
  struct Pixel {
    int col, row;
  } pixels[] = {{0, 5}, {15, 5}, {17, 5}, {767, 591}};
  for (const Pixel &p : pixels) {
    SCOPED_TRACE(std::to_string(p.col) + "," + std::to_string(p.row));
    for (int dy = 0; dy < 2; dy++)
      for (int dx = 0; dx < 2; dx++) EXPECT_TRUE(lit(2 * p.col + dx, 2 * p.row + dy));
    EXPECT_FALSE(lit(2 * p.col - 1, 2 * p.row));
    EXPECT_FALSE(lit(2 * p.col, 2 * p.row - 1));
    if (p.col < 767) {
      EXPECT_FALSE(lit(2 * p.col + 2, 2 * p.row));
    }
    if (p.row < 591) {
      EXPECT_FALSE(lit(2 * p.col, 2 * p.row + 2));
    }
  }
  EXPECT_FALSE(lit(2 * 16, 10)) << "column 16 is dark";
  EXPECT_TRUE(s.white(6 + 2 * 767 + 1, 30 + 2 * 591 - 2));
  // Memory changes show at the next refresh, as at 1x.
  write_mem(0x10008 + 5 * 48, 0);
  update_disp();
  s = shot();
  EXPECT_FALSE(lit(0, 10));
  EXPECT_TRUE(lit(2 * 17, 10));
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
