// name_text.cpp: file names as they may be shown.
#include "shell/name_text.h"

#include <cstdio>

// Makes a name's bytes printable and tests them for control characters, reading them as unsigned
// char so that bytes from 0x80 up do not compare as negative.
std::string shown_name(const char *name) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // Four characters, such as \x1B for an escape, and the closing zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

bool has_control_char(const char *name) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    if (*p < 0x20 || (*p >= 0x7F && *p <= 0x9F)) return true;
  return false;
}
