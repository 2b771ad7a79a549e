// main.cpp: vandrel-bcasm, the byte-code assembler's command line. It writes
// the boot file (PC.BootFile) and, when asked, a listing of the program.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/args.h"
#include "bcasm.h"
#include "host/signals.h"
#include "host/replace_file.h"
#include "shell/version.h"

namespace {

// The caller picks the stream: requested help goes to stdout with exit status 0, while a usage
// error goes to stderr with status 2.
void usage(std::FILE *to) {
  std::fputs("Usage: vandrel-bcasm [OPTION]... SOURCE\n"
             "Assemble the demo firmware's byte code SOURCE into a boot file.\n"
             "\n"
             "  -o, --output FILE    write the boot file to FILE (default PC.BootFile)\n"
             "  -f, --font FILE      the PCF font that .font embeds\n"
             "  -l, --listing FILE   write a listing of the program to FILE\n"
             "  -h, --help           show this help and exit\n"
             "  -V, --version        show the version and exit\n",
             to);
}

// The message takes its reason from errno, so no other call may come between a failed replace_file
// and the strerror that reads it.
bool write_whole(const std::string &path, const void *data, size_t len) {
  if (replace_file(path.c_str(), data, len)) return true;
  std::fprintf(stderr, "vandrel-bcasm: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

} // namespace

int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  ignore_file_size_signal(); // a file-size limit fails a write instead of killing the program
  static const option longopts[] = {{"output", required_argument, nullptr, 'o'},
                                     {"font", required_argument, nullptr, 'f'},
                                     {"listing", required_argument, nullptr, 'l'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
  // An empty listing name means that no listing is written.
  std::string output = "PC.BootFile", listing;
  BcOptions opt;
  // getopt's own messages name the program, not the path it was started by.
  argv[0] = const_cast<char *>("vandrel-bcasm");
  int c;
  // A repeated option replaces the earlier value, and -h or -V ends the run at once, before SOURCE
  // is checked.
  while ((c = getopt_long(argc, argv, "o:f:l:hV", longopts, nullptr)) != -1) {
    switch (c) {
    case 'o': output = optarg; break;
    case 'f': opt.font_path = optarg; break;
    case 'l': listing = optarg; break;
    case 'h': usage(stdout); return 0;
    case 'V': print_version("vandrel-bcasm"); return 0;
    default: usage(stderr); return 2;
    }
  }
  // optind now indexes the first argument that is not an option, and it must also be the last.
  // With "-o X a", argc is 4 and optind 3, which passes; a second source makes argc 5 and fails.
  if (optind != argc - 1) {
    std::fputs("vandrel-bcasm: one SOURCE file expected\n", stderr);
    usage(stderr);
    return 2;
  }
  BcResult r;
  // Errors end the run before anything is written, so a boot file from an earlier run stays as it
  // was.
  if (!bc_assemble_file(argv[optind], opt, &r)) {
    for (const std::string &e : r.errors) std::fprintf(stderr, "vandrel-bcasm: %s\n", e.c_str());
    return 1;
  }
  if (!write_whole(output, r.image.data(), r.image.size())) return 1;
  // The boot file is already in place here, so a listing that can't be written gives status 1 but
  // leaves the new boot file behind.
  if (!listing.empty() && !write_whole(listing, r.listing.data(), r.listing.size())) return 1;
  // The 17 in the text repeats BC_EXPR_STACK and must change with it.
  std::printf("%s: %d bytes of program, expression stack %d of 17, procedure stack %d words\n",
              output.c_str(), r.program_bytes, r.stack_need, r.frame_words);
  return 0;
}
