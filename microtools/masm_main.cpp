// masm_main.cpp: vandrel-masm, the micro-assembler's command line.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "host/args.h"
#include "microtools/masm.h"
#include "host/signals.h"
#include "host/replace_file.h"
#include "shell/version.h"

namespace {

// The same text goes to stdout for -h and to stderr after a wrong command line, so the exit
// statuses named in it must stay in step with main and usage_error.
const char *const kUsage =
    "Usage: vandrel-masm SOURCE -o DIR [-l FILE]\n"
    "Assemble the Lilith microprogram SOURCE into the PROM images of DIR/mcode/:\n"
    "r13-2-05a.rom ... r13-2-01a.rom (the microcode store), jt_01.rom ... jt_03.rom\n"
    "(the Mcode jump table), mnemo.txt and labels.sym (the source's labels, for the\n"
    "console and vandrel-dis). The syntax is described in docs/microcode.md.\n"
    "\n"
    "  -o, --output=DIR    write the set into DIR/mcode/ (DIR is created if needed)\n"
    "  -l, --listing=FILE  also write a listing: address, word and source line\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Errors are reported as vandrel-masm: FILE:LINE: reason. On any error nothing is written and\n"
    "the exit status is 1; a wrong command line gives status 2.\n";

// msg is null when getopt_long has already printed its own complaint. The result is the exit
// status for a wrong command line, so main can return it directly.
int usage_error(const char *msg) {
  if (msg) std::fprintf(stderr, "vandrel-masm: %s\n", msg);
  std::fputs(kUsage, stderr);
  return 2;
}

} // namespace

// The command line is checked in full before the source is read. The listing is then written ahead
// of the set, and the labels join the set last, because write_micro_set takes them from
// set.symbols.
int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  ignore_file_size_signal(); // a file-size limit fails a write instead of killing the program
  // Each long option yields the letter of its short form, so one switch serves both spellings. The
  // zero entry ends the table for getopt_long.
  static const option longopts[] = {{"output", required_argument, nullptr, 'o'},
                                    {"listing", required_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  std::string out_dir, listing;
  bool have_out = false;
  // getopt's own messages name the program, not the path it was started by.
  argv[0] = const_cast<char *>("vandrel-masm");
  int c;
  // A repeated -o or -l overrides the earlier one, while -h and -V return at once and ignore
  // whatever follows them.
  while ((c = getopt_long(argc, argv, "o:l:hV", longopts, nullptr)) != -1) {
    switch (c) {
    case 'o':
      out_dir = optarg;
      have_out = true;
      break;
    case 'l':
      listing = optarg;
      break;
    case 'h':
      std::fputs(kUsage, stdout);
      return 0;
    case 'V':
      print_version("vandrel-masm");
      return 0;
    default:
      return usage_error(nullptr);
    }
  }
  // After the loop optind is the index of the first operand. With "vandrel-masm -o out prog" argc
  // is 4 and optind 3, which is exactly one SOURCE; optind 4 would mean none, and a fifth argument
  // one too many.
  if (optind == argc) return usage_error("no SOURCE given");
  if (optind + 1 < argc) return usage_error("only one SOURCE may be given");
  if (!have_out || out_dir.empty()) return usage_error("no output directory given (-o DIR)");
  const std::string source = argv[optind];
  // The set replaces DIR/mcode/ whole: a listing among its files would be lost.
  std::string clash;
  if (!listing.empty() && is_micro_set_file(out_dir, listing, clash)) {
    std::fprintf(stderr, "vandrel-masm: -l %s: that is %s, a file of the set written; nothing written\n",
                 listing.c_str(), clash.c_str());
    return 1;
  }

  // The result goes on the heap because its placed array alone has an entry for each store
  // address, which is a lot for a stack frame.
  auto result = std::make_unique<MasmResult>();
  if (!masm_assemble(source, *result)) {
    for (const std::string &e : result->errors) std::fprintf(stderr, "vandrel-masm: %s\n", e.c_str());
    std::fprintf(stderr, "vandrel-masm: %zu error(s); nothing written\n", result->errors.size());
    return 1;
  }
  if (!listing.empty()) {
    const std::string text = masm_listing(*result);
    if (!replace_file(listing.c_str(), text.data(), text.size())) {
      std::perror(("vandrel-masm: " + listing).c_str());
      return 1;
    }
  }
  // The set's labels go beside the images (mcode/labels.sym), by address,
  // then by name, for the console and vandrel-dis.
  for (const auto &kv : result->labels)
    if (kv.second >= 0 && kv.second < MICRO_CODE_SIZE)
      result->set.symbols.emplace_back(static_cast<unsigned>(kv.second), kv.first);
  // The map hands the labels over in name order. Sorting the pairs compares addresses first and
  // names second, so (7, b), (3, z), (7, a) become (3, z), (7, a), (7, b).
  std::sort(result->set.symbols.begin(), result->set.symbols.end());
  std::string error;
  if (!write_micro_set(out_dir, result->set, error)) {
    std::fprintf(stderr, "vandrel-masm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
