// main.cpp: vandrel-img, the cartridge image tools on the command line. It runs
// the same code as the window's Make_Img and Split_Img menu items, so scripts can
// move files in and out of an image without the window.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/args.h"
#include "imgtools/img_cde.h"
#include "host/fs.h"
#include "host/signals.h"
#include "shell/host_ui.h"
#include "shell/version.h"

namespace {

const char *const usage_text =
    "Usage: vandrel-img make [--fixlf] SRC_DIR IMAGE\n"
    "       vandrel-img split [--fixlf] IMAGE TARGET_DIR\n"
    "       vandrel-img list [--fixlf] IMAGE\n"
    "       vandrel-img --help | --version\n";

const char *const help_text =
    "\n"
    "Builds and takes apart Medos cartridge images (9,633,792 bytes) for Vandrel.\n"
    "\n"
    "  make SRC_DIR IMAGE   builds a bootable image from the files in SRC_DIR:\n"
    "                       PC.BootFile, PC.BootFile.Back, PC.DumpFile and\n"
    "                       PC.Dump1File go to their fixed places, every other\n"
    "                       file becomes an ordinary Medos file (at most 759\n"
    "                       files of at most 196,608 bytes; names are cut to 24\n"
    "                       characters and end at their first blank).\n"
    "                       Writes \"make_img.log\" here.\n"
    "  split IMAGE TARGET_DIR\n"
    "                       writes every file of IMAGE into TARGET_DIR (which must\n"
    "                       exist) and lists them. A name that one split has\n"
    "                       already written, or that is IMAGE or the split's log,\n"
    "                       gets a suffix ~2, ~3, ... Writes \"split_img.log\" here.\n"
    "  list IMAGE           prints the split's listing; writes no file.\n"
    "\n"
    "  --fixlf              converts the line ends of text files, those whose names\n"
    "                       end in a suffix listed in \"ascii.def\" in the current\n"
    "                       directory: LF becomes 0x1E and CR a blank on the way\n"
    "                       into an image, 0x1E becomes LF on the way out. Only\n"
    "                       with it is \"ascii.def\" read.\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "\n"
    "The log goes to standard output, its errors and warnings to standard error.\n"
    "An image that a running Vandrel has loaded is in use: make does not write it\n"
    "and split does not take it apart; both name the process that holds it.\n"
    "\n"
    "Exit status: 0 on success; 1 when a directory or the image cannot be read or\n"
    "written, the image is in use, the image is not a whole Medos image, a file of\n"
    "the image cannot be written, or make left a file out (the image is still\n"
    "written); 2 for a wrong command line.\n";

int usage_error() {
  std::fputs(usage_text, stderr);
  std::fputs("Try 'vandrel-img --help' for more information.\n", stderr);
  return 2;
}

// Says on standard error why path cannot serve: the host's reason, or that it
// is not what the command needs. False when there is something to say.
bool path_usable(const char *path, bool want_dir) {
  HostFileStatus st = file_status(path);
  const char *why = nullptr;
  if (!st.exists)
    why = std::strerror(errno);
  else if (want_dir && !st.is_dir)
    why = std::strerror(ENOTDIR);
  else if (!want_dir && st.is_dir)
    why = std::strerror(EISDIR);
  else if (!want_dir && !st.is_regular)
    why = "not a regular file";
  if (!why) return true;
  std::fflush(stdout);
  std::fprintf(stderr, "vandrel-img: %s: %s\n", path, why);
  return false;
}

// Whether a browser line's leading format codes make it bold (read as
// strip_format_codes reads them): the tools' error and warning lines.
bool is_bold(const char *msg) {
  while (msg[0] == '@' && msg[1] != '\0' && msg[1] != '@' && msg[1] != '.') {
    char code = msg[1];
    if (code == 'b') return true;
    msg += 2;
    if (std::strchr("BCFS", code))
      while (*msg >= '0' && *msg <= '9') ++msg;
  }
  return false;
}

// The log without its format codes: errors and warnings to standard error,
// the rest to standard output. Each stream is flushed before the other is
// written, so that a terminal shows the lines in the order the tools wrote them.
void cli_logger(const char *msg) {
  std::FILE *to = is_bold(msg) ? stderr : stdout;
  std::fflush(to == stderr ? stdout : stderr);
  const char *text = strip_format_codes(msg);
  // An error line names the program, as GNU tools do; an indented line goes
  // on with the one before it.
  if (to == stderr && text[0] != ' ' && std::strncmp(text, "vandrel-img: ", 13) != 0)
    std::fputs("vandrel-img: ", to);
  std::fputs(text, to);
  std::fputc('\n', to);
  std::fflush(to);
}

} // namespace

int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  ignore_file_size_signal();
  end_cleanly_on_signals();
  // Message-box lines (numbered errors) to standard error as on any console;
  // there is no window.
  HostUi ui = console_host_ui();
  ui.logger = cli_logger;
  install_host_ui(ui);

  static const option long_options[] = {
      {"fixlf", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  bool fixlf = false;
  // getopt's own messages name the program, not the path it was started by.
  argv[0] = const_cast<char *>("vandrel-img");
  int opt;
  while ((opt = getopt_long(argc, argv, "hV", long_options, nullptr)) != -1) {
    switch (opt) {
    case 'f':
      fixlf = true;
      break;
    case 'h':
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      return 0;
    case 'V':
      print_version("vandrel-img");
      return 0;
    default:
      return usage_error();
    }
  }
  int nargs = argc - optind;
  if (nargs < 1) return usage_error();
  const char *cmd = argv[optind];
  const char *a = nargs > 1 ? argv[optind + 1] : nullptr;
  const char *b = nargs > 2 ? argv[optind + 2] : nullptr;

  bool ok;
  // A source or an image that is not there is said once, before anything
  // (the log, the format) is written.
  if (std::strcmp(cmd, "make") == 0 && nargs == 3) {
    if (!path_usable(a, true)) return 1;
    ok = make_image_file(a, b, fixlf);
    if (ok && make_not_added > 0) {
      std::fprintf(stderr, "vandrel-img: %d file%s of %s not added to %s\n", make_not_added,
                   make_not_added == 1 ? "" : "s", a, b);
      ok = false;
    }
  } else if (std::strcmp(cmd, "split") == 0 && nargs == 3) {
    if (!path_usable(b, true) || !path_usable(a, false)) return 1;
    ok = split_image_file(a, b, fixlf);
  } else if (std::strcmp(cmd, "list") == 0 && nargs == 2) {
    if (!path_usable(a, false)) return 1;
    ok = list_image_file(a, fixlf);
  } else {
    return usage_error();
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
