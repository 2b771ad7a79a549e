// bootfont.cpp: vandrel-bootfont makes the microcode of the firmware's boot
// screen. Before anything is loaded the machine holds no data but the 8-bit
// constants of its microwords, so each text of the screen becomes a micro
// subroutine of one word per character, and each character the texts use
// becomes one word per pixel row of its glyph. The words are calls of macros
// that the firmware's source defines (BOOT_CHAR, BOOT_GLYPH, BOOT_ROW).
#include <getopt.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcf_font.h"
#include "host/signals.h"
#include "host/replace_file.h"
#include "shell/version.h"

namespace {

void usage(std::FILE *to) {
  std::fputs("Usage: vandrel-bootfont [OPTION]... TEXTS\n"
             "Make the boot screen's microcode from the texts in TEXTS (lines of\n"
             "NAME TEXT) and the glyphs of a PCF font.\n"
             "\n"
             "  -f, --font FILE      the PCF font (required)\n"
             "  -o, --output FILE    write the microcode to FILE (default boot_text.mc)\n"
             "  -h, --help           show this help and exit\n"
             "  -V, --version        show the version and exit\n",
             to);
}

struct Text {
  std::string name, text;
};

std::string base_name(const std::string &p) {
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool read_texts(const std::string &path, std::vector<Text> *texts) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "vandrel-bootfont: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size() || line[i] == '#') continue;
    size_t j = i;
    while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
    Text t{line.substr(i, j - i), ""};
    while (j < line.size() && std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    t.text = line.substr(j);
    bool bad = t.name.empty() || std::isdigit(static_cast<unsigned char>(t.name[0])) || t.text.empty();
    for (unsigned char c : t.text) bad = bad || c < 32 || c > 126;
    if (bad) {
      std::fprintf(stderr, "vandrel-bootfont: %s:%d: NAME and a text of printable ASCII characters expected\n", path.c_str(), n);
      return false;
    }
    for (const Text &o : *texts)
      if (o.name == t.name) {
        std::fprintf(stderr, "vandrel-bootfont: %s:%d: text '%s' given twice\n", path.c_str(), n, t.name.c_str());
        return false;
      }
    texts->push_back(t);
  }
  if (texts->empty()) {
    std::fprintf(stderr, "vandrel-bootfont: %s holds no text\n", path.c_str());
    return false;
  }
  return true;
}

std::string printable(unsigned char c) { return c == ' ' ? "space" : std::string(1, static_cast<char>(c)); }

} // namespace

int main(int argc, char **argv) {
  ignore_file_size_signal(); // a file-size limit fails a write instead of killing the program
  static const option longopts[] = {{"output", required_argument, nullptr, 'o'},
                                     {"font", required_argument, nullptr, 'f'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
  std::string output = "boot_text.mc", font_path;
  // getopt's own messages name the program, not the path it was started by.
  argv[0] = const_cast<char *>("vandrel-bootfont");
  int c;
  while ((c = getopt_long(argc, argv, "o:f:hV", longopts, nullptr)) != -1) {
    switch (c) {
    case 'o': output = optarg; break;
    case 'f': font_path = optarg; break;
    case 'h': usage(stdout); return 0;
    case 'V': print_version("vandrel-bootfont"); return 0;
    default: usage(stderr); return 2;
    }
  }
  if (optind != argc - 1 || font_path.empty()) {
    std::fputs("vandrel-bootfont: a --font and one TEXTS file expected\n", stderr);
    usage(stderr);
    return 2;
  }
  std::vector<Text> texts;
  if (!read_texts(argv[optind], &texts)) return 1;
  CellFont font;
  std::string why;
  if (!read_pcf_font(font_path, &font, &why)) {
    std::fprintf(stderr, "vandrel-bootfont: %s\n", why.c_str());
    return 1;
  }

  bool used[256] = {};
  for (const Text &t : texts)
    for (unsigned char ch : t.text) used[ch] = true;
  std::ostringstream o;
  o << "; boot_text.mc: the boot screen's texts and glyphs, made by vandrel-bootfont\n"
    << "; from " << base_name(argv[optind]) << " and the font " << base_name(font_path) << ". Do not edit.\n\n";
  o << "; Each text is a subroutine: one BOOT_CHAR word per character.\n";
  for (const Text &t : texts) {
    o << ".equ TEXT_" << upper(t.name) << "_LEN, " << t.text.size() << "\n";
    o << "text_" << t.name << ":                          ; \"" << t.text << "\"\n";
    for (unsigned char ch : t.text) o << "        BOOT_CHAR " << static_cast<int>(ch) << "          ; " << printable(ch) << "\n";
    o << "        jmp seq=ret\n\n";
  }
  int count = 0;
  for (int ch = 0; ch < 256; ++ch) count += used[ch] && ch != ' ';
  o << "; The glyphs of the " << count << " characters the texts use (the blank needs none):\n"
    << "; a BOOT_GLYPH word selects the character, a BOOT_ROW word per pixel row,\n"
    << "; top first, bit 7 the leftmost pixel.\n";
  o << "boot_glyphs:\n";
  for (int ch = 0; ch < 256; ++ch) {
    if (!used[ch] || ch == ' ') continue;
    if (!font.present[ch]) {
      std::fprintf(stderr, "vandrel-bootfont: the font has no glyph for '%c'\n", ch);
      return 1;
    }
    o << "        BOOT_GLYPH " << ch << "         ; " << printable(static_cast<unsigned char>(ch)) << "\n";
    for (int r = 0; r < CELL_H; ++r) {
      char buf[80];
      std::string pic;
      for (int b = 7; b >= 0; --b) pic += (font.rows[ch][r] >> b) & 1 ? '#' : '.';
      std::snprintf(buf, sizeof buf, "        BOOT_ROW 0x%02X        ; %s\n", font.rows[ch][r], pic.c_str());
      o << buf;
    }
  }
  o << "        jmp seq=ret\n";
  const std::string text = o.str();
  if (!replace_file(output.c_str(), text.data(), text.size())) {
    std::fprintf(stderr, "vandrel-bootfont: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
