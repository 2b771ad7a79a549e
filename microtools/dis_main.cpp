// dis_main.cpp: vandrel-dis, the disassembler's command line. It reads a
// microcode set through the emulator's own image readers and lists it in the
// assembler's syntax.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/args.h"
#include "engine/proms.h"
#include "microtools/micro_dis.h"
#include "host/signals.h"
#include "host/replace_file.h"
#include "shell/version.h"

namespace {

const char *const kUsage =
    "Usage: vandrel-dis [OPTION]... [DIR]\n"
    "List the Lilith microcode set in DIR/mcode/ (default: ./mcode/) in the syntax of\n"
    "vandrel-masm: the jump table with its cross-reference (Mcode byte -> entry\n"
    "address -> name), and per word its labels, its fields, its address and 40-bit\n"
    "word, and marks for unreached words, the micro stack, the conditional-source step,\n"
    "dispatch points and illegal field values. The listing assembles back into the\n"
    "same images. Words are named by the source's labels from DIR/mcode/labels.sym\n"
    "when it is there (vandrel-masm writes it), else by names made up for them.\n"
    "\n"
    "      --from=ADR     list from this address on (0-4095, default 0)\n"
    "      --to=ADR       list up to this address (default 4095)\n"
    "  -o, --output=FILE  write the listing to FILE instead of standard output\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Missing or short images are reported as the emulator reports them; a set that\n"
    "cannot be loaded gives exit status 1, a wrong command line status 2.\n";

// Every wrong command line ends here, and main returns the 2 as exit status. An empty msg prints
// the usage alone, which suits the case where getopt_long has already written its own complaint to
// stderr.
int usage_error(const std::string &msg) {
  if (!msg.empty()) std::fprintf(stderr, "vandrel-dis: %s\n", msg.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Base 0 lets strtol read C notation: "16", "0x10" and "020" all give 16. out is written only on
// success, so a refused text leaves the caller's default alone.
bool parse_address(const char *text, int &out) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  // errno catches a number too large for long, end == text a text without digits, and *end
  // anything left behind the number, as in "12x". The range is tested on the long, before the cast
  // to int could cut it.
  if (errno || end == text || *end || v < 0 || v >= MICRO_CODE_SIZE) return false;
  out = static_cast<int>(v);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  ignore_file_size_signal(); // a file-size limit fails a write instead of killing the program
  // These codes start at 256, above any character code, so a long option cannot be mistaken for
  // 'o', 'h' or 'V' in the switch.
  enum { OPT_FROM = 256, OPT_TO, OPT_HELP, OPT_VERSION };
  static const option longopts[] = {{"from", required_argument, nullptr, OPT_FROM},
                                    {"to", required_argument, nullptr, OPT_TO},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"help", no_argument, nullptr, OPT_HELP},
                                    {"version", no_argument, nullptr, OPT_VERSION},
                                    {nullptr, 0, nullptr, 0}};
  int from = 0, to = MICRO_CODE_SIZE - 1;
  // While this stays empty, the listing goes to standard output.
  std::string output;
  // getopt's own messages name the program, not the path it was started by.
  argv[0] = const_cast<char *>("vandrel-dis");
  prom_report_program = "vandrel-dis";
  int c;
  while ((c = getopt_long(argc, argv, "o:hV", longopts, nullptr)) != -1) {
    switch (c) {
    case OPT_FROM:
      if (!parse_address(optarg, from)) return usage_error(std::string("bad --from address: ") + optarg);
      break;
    case OPT_TO:
      if (!parse_address(optarg, to)) return usage_error(std::string("bad --to address: ") + optarg);
      break;
    case 'o':
      output = optarg;
      break;
    case 'h':
    case OPT_HELP:
      std::fputs(kUsage, stdout);
      return 0;
    case 'V':
    case OPT_VERSION:
      print_version("vandrel-dis");
      return 0;
    // getopt_long has met an unknown option or a missing argument and has printed its own message,
    // so only the usage follows.
    default:
      return usage_error("");
    }
  }
  if (argc - optind > 1) return usage_error("only one DIR may be given");
  // Tested after the option loop, so --to may come before --from on the command line. Equal
  // addresses pass and list a single word.
  if (from > to) return usage_error("--from lies after --to");
  const std::string dir = optind < argc ? argv[optind] : ".";

  auto set = std::make_unique<MicroSet>();
  MicroSetRead r = read_micro_set(dir, *set);
  // Both parts of the set must have loaded before anything is labelled or written; on either
  // failure an existing output file stays as it was. A missing mnemo.txt is no failure, it only
  // changes the heading.
  if (!r.mcode_ok) {
    std::fprintf(stderr, "vandrel-dis: Error code 1 : Cannot open microcode PROM images\n");
    return 1;
  }
  if (!r.jt_ok) {
    std::fprintf(stderr, "vandrel-dis: Error code 2 : Cannot open jump table PROM images\n");
    return 1;
  }
  auto labels = std::make_unique<MicroStoreLabels>();
  // The whole store is labelled even when --from and --to select a part of it: the range limits
  // what dis_listing prints, while the reached count in the heading covers the full set.
  label_micro_store(*set, *labels);
  std::string heading = "vandrel-dis listing of " + dir + "/mcode: " + std::to_string(r.words) +
                        " words, " + std::to_string(r.entries) + " jump-table entries" +
                        (r.have_mnemonics ? ", mnemo.txt" : ", no mnemo.txt") + "\n" +
                        std::to_string(labels->reached_count) +
                        " words reached from address 0, the jump table and the interrupt "
                        "entries 12 and 14";
  const std::string text = dis_listing(*set, *labels, from, to, heading);
  if (output.empty()) {
    // fwrite may merely fill stdio's buffer, so the fflush is what brings a full disk or a closed
    // pipe to light while the exit status can still report it.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout)) {
      std::perror("vandrel-dis: standard output");
      return 1;
    }
    return 0;
  }
  if (!replace_file(output.c_str(), text.data(), text.size())) {
    std::perror(("vandrel-dis: " + output).c_str());
    return 1;
  }
  return 0;
}
