// port_address.h: the base address of a PC parallel port as the companion
// programs take it on their command lines (--port ADDR), and the options the
// two port programs share.
#pragma once

#include <getopt.h>

#include <cctype>
#include <cstdio>

#include "shell/version.h"

// "0x278" (hexadecimal) or "632" (decimal). False for anything else, for 0,
// and for a base whose three registers (data, status, control) would not all
// lie below 0x10000.
inline bool parse_port_address(const char *text, unsigned short &base) {
  int radix = 10;
  const char *digits = text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    digits = text + 2;
  }
  unsigned long value = 0;
  for (const char *p = digits; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    int d = std::isdigit(c) ? c - '0' : radix == 16 && std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : -1;
    if (d < 0) return false;
    value = value * static_cast<unsigned long>(radix) + static_cast<unsigned long>(d);
    if (value > 0xFFFF) return false; // and no wrap-around of a long digit string
  }
  if (value == 0 || value > 0xFFFD) return false; // no digits at all read as 0
  base = static_cast<unsigned short>(value);
  return true;
}

// Scans the options of a port program: --port ADDR into base, --help, --version.
// Returns -1 when the program goes on with its operands from argv[optind], else
// the exit status to end with (0 after --help or --version, usage_error()'s
// after a wrong option).
inline int scan_port_options(int argc, char **argv, const char *program, unsigned short &base,
                             void (*help)(), int (*usage_error)()) {
  static const option long_options[] = {
      {"port", required_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0; // the whole scan starts afresh on every call
  // getopt's own messages name the program, not the path it was started by.
  if (argc > 0) argv[0] = const_cast<char *>(program);
  int opt;
  while ((opt = getopt_long(argc, argv, "hV", long_options, nullptr)) != -1) {
    switch (opt) {
    case 'p':
      if (!parse_port_address(optarg, base)) {
        std::fprintf(stderr, "%s: invalid port address '%s'\n", program, optarg);
        return usage_error();
      }
      break;
    case 'h':
      help();
      return 0;
    case 'V':
      print_version(program);
      return 0;
    default:
      return usage_error();
    }
  }
  return -1;
}
