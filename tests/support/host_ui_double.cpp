// host_ui_double.cpp: recording window functions for the unit tests.
#include "support/host_ui_double.h"

#include <string>

#include "io/io_MD120.h"
#include "shell/host_ui.h"

std::vector<std::string> rec_textbox;
std::vector<std::string> rec_log;
std::vector<std::string> rec_calls;

void rec_clear() {
  rec_textbox.clear();
  rec_log.clear();
  rec_calls.clear();
}

void TextBoxMsg(const char *msg) {
  rec_textbox.emplace_back(msg);
  rec_calls.push_back(std::string("TextBoxMsg:") + msg);
}

void logger(const char *msg) {
  rec_log.emplace_back(msg);
  rec_calls.push_back(std::string("logger:") + msg);
}

void TextBoxReset() { rec_calls.emplace_back("TextBoxReset"); }

void DiskOn(bool on) {
  rec_calls.push_back(on ? "DiskOn:1" : "DiskOn:0");
  SimDskOn = on;
  if (!on) close_dsk_image();
}

void ShowDisk(int cylinder, int head, int sector) {
  rec_calls.push_back("ShowDisk:" + std::to_string(cylinder) + "," + std::to_string(head) + "," +
                      std::to_string(sector));
}
