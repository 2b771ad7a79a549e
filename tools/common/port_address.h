// port_address.h: the base address of a PC parallel port as the companion
// programs take it on their command lines (--port ADDR).
#pragma once

#include <cctype>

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
