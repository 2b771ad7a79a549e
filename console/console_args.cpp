// console_args.cpp: splitting console lines and reading their numbers and ranges.
#include "console/console_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Splits a line at spaces and tabs and turns its words into numbers and ranges for the commands.
// The readers report failure by returning false and print nothing; parse_range also fills in a
// reason for the caller to show. It takes its address reader as a parameter, so the same range
// syntax works for names as well as for numbers.
std::vector<std::string> console_words(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

bool parse_hex_wide(const std::string &t, uint64_t max, uint64_t &v) {
  const char *s = t.c_str();
  if (t.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  // strtoull would itself skip a blank and accept a sign, turning -1 into the largest value, so
  // these are turned away first.
  if (!*s || *s == '-' || *s == '+' || *s == ' ') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(s, &end, 16);
  if (errno || *end || n > max) return false;
  v = n;
  return true;
}

bool parse_hex(const std::string &t, unsigned long max, unsigned long &v) {
  uint64_t n;
  if (!parse_hex_wide(t, max, n)) return false;
  v = static_cast<unsigned long>(n);
  return true;
}

void complain(const std::string &msg) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
}

bool parse_count(const std::string &t, unsigned long long &v) {
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  char *end = nullptr;
  errno = 0;
  v = std::strtoull(t.c_str(), &end, 10);
  return !errno && !*end;
}

bool parse_range(const std::string &t, unsigned long max, AddressReader one, unsigned long long dflt,
                 unsigned long &first, unsigned long long &count, std::string &why) {
  // The dash is searched from the second character, so a leading one stays part of the address.
  // With both marks present the slash wins, and the text before it goes whole to the reader.
  const size_t dash = t.find('-', 1), slash = t.find('/');
  const size_t cut = slash != std::string::npos ? slash : dash;
  if (!one(t.substr(0, cut), max, first, why)) return false;
  if (cut == std::string::npos) {
    count = dflt;
  } else if (cut == slash) {
    const std::string n = t.substr(slash + 1);
    if (!parse_count(n, count) || count == 0) {
      why = "'" + n + "' is no count (a decimal number from 1)";
      return false;
    }
  } else {
    unsigned long last;
    if (!one(t.substr(dash + 1), max, last, why)) return false;
    if (last < first) {
      why = "the range " + t + " ends before it begins";
      return false;
    }
    // Both ends belong to the range: 100-10F gives F + 1, that is 16.
    count = static_cast<unsigned long long>(last - first) + 1;
  }
  // With max 1FF and first 1F0, a count of 100 is cut to 16.
  if (count > static_cast<unsigned long long>(max - first) + 1) count = static_cast<unsigned long long>(max - first) + 1;
  return true;
}
