// host_ui_double.cpp: recording window functions for the unit tests.
#include "support/host_ui_double.h"

#include <string>

#include "shell/host_ui.h"

// Stands in for the window functions: text passed in is copied to a vector of its own kind and
// also, with a prefix, to the shared call list, while indicator calls go to the call list alone.
// The vectors are global and grow across tests until rec_clear() empties them.
std::vector<std::string> rec_textbox;
std::vector<std::string> rec_log;
std::vector<std::string> rec_calls;

void rec_clear() {
  rec_textbox.clear();
  rec_log.clear();
  rec_calls.clear();
}

namespace {

void rec_text_box_msg(const char *msg) {
  rec_textbox.emplace_back(msg);
  rec_calls.push_back(std::string("TextBoxMsg:") + msg);
}

void rec_logger(const char *msg) {
  rec_log.emplace_back(msg);
  rec_calls.push_back(std::string("logger:") + msg);
}

void rec_text_box_reset() { rec_calls.emplace_back("TextBoxReset"); }

void rec_show_online(bool on) { rec_calls.push_back(on ? "ShowOnline:1" : "ShowOnline:0"); }

void rec_show_disk(int cylinder, int head, int sector) {
  rec_calls.push_back("ShowDisk:" + std::to_string(cylinder) + "," + std::to_string(head) + "," +
                      std::to_string(sector));
}

} // namespace

const HostUi &recording_host_ui() {
  // Starts from the console table, so entries not replaced below keep its behaviour; built once,
  // on first use.
  static const HostUi ui = [] {
    HostUi u = console_host_ui();
    u.text_box_msg = rec_text_box_msg;
    u.logger = rec_logger;
    u.text_box_reset = rec_text_box_reset;
    u.show_disk = rec_show_disk;
    u.show_disk_online = rec_show_online;
    return u;
  }();
  return ui;
}

void install_recording_ui() { install_host_ui(recording_host_ui()); }
