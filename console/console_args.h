// console_args.h: the words of a console command line and the numbers in
// them: hexadecimal addresses and values (0x optional), decimal counts, and
// the ranges of ex and dis ("100", "100-10F", "100/16"), shared by every
// command that takes them; and the commands' complaints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The blank-separated words of a line.
std::vector<std::string> console_words(const std::string &line);

// A hexadecimal number up to max; false for anything else (signs, junk, too big).
bool parse_hex(const std::string &t, unsigned long max, unsigned long &v);
// The same for values of up to 64 bits, whatever the host's long.
bool parse_hex_wide(const std::string &t, uint64_t max, uint64_t &v);
// A decimal count; false for anything but digits.
bool parse_count(const std::string &t, unsigned long long &v);

// A range of addresses: "A" (count as given in dflt), "A-B" (A to B, B not
// below A) or "A/N" (N a decimal count, at least 1). Each address is read by
// one (a number or a name up to max); false with why set ("no label zzz",
// "200 is past 1FF", ...) when the text is no such range. The count is cut at
// the end of the space (max + 1).
// A command's complaint on standard error, after what it printed so far.
void complain(const std::string &msg);

using AddressReader = bool (*)(const std::string &t, unsigned long max, unsigned long &adr, std::string &why);
bool parse_range(const std::string &t, unsigned long max, AddressReader one, unsigned long long dflt,
                 unsigned long &first, unsigned long long &count, std::string &why);
