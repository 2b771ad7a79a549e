// cartridge_ask.cpp: the question the window asks before it drops sectors
// written to the cartridge while write-back is off (closing the window,
// another image, the drive off line): write them to the image, save them as
// a copy beside it, or discard them as a close without write-back does.
#include <FL/fl_ask.H>

#include <string>

#include "gui/fltk_cde.h"
#include "io/io_MD120.h"
#include "shell/host_ui.h"

namespace {

// fl_choice's buttons run right to left; Escape and the dialog's close take
// the first (the copy: nothing is lost, the image file stays as it was),
// Return the second. Each has its letter as a shortcut.
int ask_with_fltk(const char *question) {
  fl_message_title("Vandrel: unsaved disk changes");
  switch (fl_choice("%s", "Save a &copy beside it", "&Write to the image", "&Discard", question)) {
  case 1: return CARTRIDGE_WRITE;
  case 2: return CARTRIDGE_DISCARD;
  default: return CARTRIDGE_COPY;
  }
}

} // namespace

int (*ask_cartridge_writes)(const char *question) = ask_with_fltk;

bool settle_cartridge_writes(const char *event) {
  const int sectors = dsk_unsaved_sectors();
  if (sectors == 0) return true;
  const std::string question = std::to_string(sectors) + (sectors == 1 ? " sector was" : " sectors were") +
                               " written to the cartridge since it was loaded from\n" + dsk_image_path() +
                               "\nand write-back is off: " + event +
                               " drops them.\n\nWrite them to the image, save them as a copy beside it, or "
                               "discard them?";
  const int choice = ask_cartridge_writes(question.c_str());
  if (choice == CARTRIDGE_DISCARD) return true;
  std::string line;
  if (dsk_keep_unsaved(choice == CARTRIDGE_WRITE, line)) return true;
  // Nothing is dropped while it could not be kept: the user may try again.
  TextBoxMsg(line.c_str());
  fl_message_title("Vandrel: unsaved disk changes");
  fl_alert("%s\nThe image stays loaded with its changes.", line.c_str());
  return false;
}
