// keys.cpp: keyboard text through the command-file stream. The stream reads a
// FILE, so the text goes into an anonymous scratch file (tmpfile(), removed by
// the host when it is closed), after what a running stream has not yet typed.
#include "console/keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/io_proc.h"

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

bool unescape_keys(const std::string &text, std::string &bytes, std::string &error) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++i == text.size()) {
      error = "a backslash ends the text";
      return false;
    }
    switch (text[i]) {
    case 'n': bytes += '\n'; break; // the stream turns LF, CR and CR LF into one Return
    case 'r': bytes += '\r'; break;
    case 't': bytes += '\t'; break;
    case 'e': bytes += '\x1b'; break;
    case '\\': bytes += '\\'; break;
    case 'x': {
      int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        error = "\\x needs two hexadecimal digits";
        return false;
      }
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
      break;
    }
    default:
      error = std::string("unknown escape \\") + text[i];
      return false;
    }
  }
  return true;
}

bool queue_keys(const std::string &bytes, std::string &error) {
  std::string all;
  if (SimRdCmdf && SimCmdf)
    for (int c; (c = std::fgetc(SimCmdf)) != EOF;) all += static_cast<char>(c);
  all += bytes;
  std::FILE *f = std::tmpfile();
  if (!f || (!all.empty() && std::fwrite(all.data(), 1, all.size(), f) != all.size()) ||
      std::fflush(f) != 0) {
    error = std::strerror(errno);
    if (f) std::fclose(f);
    return false;
  }
  std::rewind(f);
  start_cmd_stream(f);
  return true;
}

bool queue_keys_replacing(const std::string &bytes, std::string &error) {
  stop_cmd_stream();
  return queue_keys(bytes, error);
}
