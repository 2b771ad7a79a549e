// main.cpp: vandrel-img, the cartridge image tools on the command line. It runs
// the same code as the window's Make_Img and Split_Img menu items, so scripts can
// move files in and out of an image without the window.
#include <cstdio>
#include <cstring>

#include "imgtools/img_cde.h"
#include "shell/host_fs.h"
#include "shell/host_ui.h"

namespace {

const char *const usage_text =
    "usage: vandrel-img make SRC_DIR IMAGE [--fixlf]\n"
    "       vandrel-img split IMAGE TARGET_DIR [--fixlf]\n"
    "       vandrel-img list IMAGE [--fixlf]\n"
    "       vandrel-img --help\n";

const char *const help_text =
    "\n"
    "Builds and takes apart Medos cartridge images (9,633,792 bytes) for Vandrel.\n"
    "\n"
    "  make SRC_DIR IMAGE   builds a bootable image from the files in SRC_DIR:\n"
    "                       PC.BootFile, PC.BootFile.Back, PC.DumpFile and\n"
    "                       PC.Dump1File go to their fixed places, every other\n"
    "                       file becomes an ordinary Medos file (at most 759\n"
    "                       files of at most 196,608 bytes; names are cut to 24\n"
    "                       characters). Writes \"make_img.log\" here.\n"
    "  split IMAGE TARGET_DIR\n"
    "                       writes every file of IMAGE into TARGET_DIR (which must\n"
    "                       exist) and lists them. Writes \"split_img.log\" here.\n"
    "  list IMAGE           prints the split's listing; writes no file.\n"
    "\n"
    "  --fixlf              converts the line ends of text files, those whose names\n"
    "                       end in a suffix listed in \"ascii.def\" in the current\n"
    "                       directory: LF becomes 0x1E and CR a blank on the way\n"
    "                       into an image, 0x1E becomes LF on the way out.\n"
    "\n"
    "The log goes to standard output, error blocks to standard error. Exit status:\n"
    "0 on success, 1 when a directory or the image cannot be read or written (or a\n"
    "file of the image cannot be written), 2 for a wrong command line.\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  // The log to standard output, message-box lines (numbered errors) to standard
  // error; there is no window.
  install_host_ui(console_host_ui());
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    std::fputs(usage_text, stdout);
    std::fputs(help_text, stdout);
    return 0;
  }
  if (argc < 3) return usage();

  const char *cmd = argv[1];
  const char *args[2] = {nullptr, nullptr};
  int nargs = 0;
  bool fixlf = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fixlf") == 0)
      fixlf = true;
    else if (nargs < 2)
      args[nargs++] = argv[i];
    else
      return usage();
  }

  bool ok;
  if (std::strcmp(cmd, "make") == 0 && nargs == 2) {
    ok = make_image(args[0], args[1], fixlf);
  } else if (std::strcmp(cmd, "split") == 0 && nargs == 2) {
    HostFileStatus st = file_status(args[1]);
    if (!st.is_dir) {
      std::fprintf(stderr, "vandrel-img: %s is not a directory\n", args[1]);
      return 1;
    }
    ok = split_image_file(args[0], args[1], fixlf);
  } else if (std::strcmp(cmd, "list") == 0 && nargs == 1) {
    ok = list_image_file(args[0], fixlf);
  } else {
    return usage();
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
