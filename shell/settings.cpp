// settings.cpp: "./vandrel.ini", one "Key = value" line per setting.
// A value is the rest of its line after the equals sign and one blank, with
// trailing white space removed, so directory names with blanks survive a run.
#include "shell/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/open.h"
#include "host/replace_file.h"
#include "shell/shell_state.h"

bool SimDspLsc, SimDspBrdr, SimDspWob, SimFullGui, SimShowDisk, SimDskWrpt, SimDskWrtBk, ImgFixLF;
bool SimRealSpeed;
bool SimIdle;
char SimDskImg[SIM_NAME_LEN];
char SimDir[SIM_NAME_LEN];
char SimFloppy[SIM_NAME_LEN];
int SimDspScale = 1;

namespace {

// Longest line the reader takes: a key, " = " and the longest name with room to spare.
constexpr size_t SETUP_LINE_LEN = 4 * SIM_NAME_LEN;

struct FlagKey { const char *key; bool *flag; };
struct NameKey { const char *key; char *name; };

const FlagKey flag_keys[] = {
    {"Landscape", &SimDspLsc}, {"Border", &SimDspBrdr},    {"RevVid", &SimDspWob},
    {"FullGui", &SimFullGui},  {"DskDsp", &SimShowDisk},   {"DskWrpt", &SimDskWrpt},
    {"DskWrtBk", &SimDskWrtBk}, {"FixLF", &ImgFixLF},
};
const NameKey name_keys[] = {
    {"Image", SimDskImg}, {"Imagedir", SimDir}, {"Floppydir", SimFloppy},
};
// Settings added to the original eleven: written after them, so a file of an
// older version still reads (the key is then missing and the default stays).
const FlagKey added_flag_keys[] = {
    {"RealSpeed", &SimRealSpeed},
    {"Idle", &SimIdle},
};

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Applies one line. Lines without the key-equals-value shape change nothing.
void apply_line(const std::string &line) {
  size_t i = 0, n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  size_t key_start = i;
  while (i < n && !is_blank(line[i])) ++i;
  std::string key = line.substr(key_start, i - key_start);
  while (i < n && is_blank(line[i])) ++i;
  if (key.empty() || i >= n || line[i] != '=') return;
  ++i;
  if (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end = n;
  while (end > i && is_blank(line[end - 1])) --end;
  std::string value = line.substr(i, end - i);
  // A value the buffers cannot hold, or one with a NUL in it, is not a setting we wrote.
  if (value.empty() || value.size() >= SIM_NAME_LEN || value.find('\0') != std::string::npos) return;

  for (const FlagKey &f : flag_keys)
    if (key == f.key) { *f.flag = value[0] == 'Y'; return; }
  for (const NameKey &k : name_keys)
    if (key == k.key) { std::memcpy(k.name, value.c_str(), value.size() + 1); return; }
  // The display scale: 2 doubles every Lilith pixel, anything else is 1x.
  if (key == "Scale") { SimDspScale = value == "2" ? 2 : 1; return; }
  for (const FlagKey &f : added_flag_keys)
    if (key == f.key) { *f.flag = value[0] == 'Y'; return; }
}

} // namespace

char cyn(bool flag) { return flag ? 'Y' : 'N'; }

void set_defaults() {
  SimDspLsc = true;
  SimDspBrdr = true;
  SimDspWob = false;
  SimFullGui = true;
  SimShowDisk = true;
  SimDskWrpt = false;
  SimDskWrtBk = false;
  ImgFixLF = true;
  SimRealSpeed = false;
  SimIdle = true;
  std::snprintf(SimDskImg, SIM_NAME_LEN, "%s", "dsk_1.img");
  std::snprintf(SimDir, SIM_NAME_LEN, "%s", "img");
  std::snprintf(SimFloppy, SIM_NAME_LEN, "%s", "floppy");
  SimDspScale = 1;
  SimMakeMovie = 0;
}

void read_setup_file(const char *path) {
  std::string why;
  std::FILE *f = open_regular_file(path, why);
  if (!f) {
    // No file is the first start; a FIFO, a device or a directory there is
    // named, and the settings stay as they are.
    if (errno != ENOENT) std::fprintf(stderr, "-- Vandrel : %s cannot be read (%s) --\n", path, why.c_str());
    return;
  }
  std::string line;
  bool any_text = false;
  bool overlong = false;
  int c;
  // A line longer than the buffer is skipped whole: what fits of it could look
  // like a shorter, valid setting (a value followed by a long run of blanks).
  while ((c = std::getc(f)) != EOF) {
    if (!is_blank(c)) any_text = true;
    if (c == '\n') {
      if (!overlong) apply_line(line);
      line.clear();
      overlong = false;
    } else if (line.size() < SETUP_LINE_LEN) {
      line.push_back(static_cast<char>(c));
    } else {
      overlong = true;
    }
  }
  if (!line.empty() && !overlong) apply_line(line);
  std::fclose(f);
  if (!any_text) std::puts("-- Vandrel : Cannot read setup file --\n");
}

bool write_setup_file(const char *path) {
  std::string tmp;
  std::FILE *f = replace_open(path, tmp);
  if (!f) return false;
  for (const FlagKey &k : flag_keys) std::fprintf(f, "%s = %c\n", k.key, cyn(*k.flag));
  for (const NameKey &k : name_keys) std::fprintf(f, "%s = %s\n", k.key, k.name);
  // Keys added since the first eleven follow them, so older files still load.
  std::fprintf(f, "Scale = %d\n", SimDspScale == 2 ? 2 : 1);
  for (const FlagKey &k : added_flag_keys) std::fprintf(f, "%s = %c\n", k.key, cyn(*k.flag));
  return replace_commit(f, tmp, path);
}

// One setting by its key, as --set gives it: a flag takes Y or N, the scale 1
// or 2, a name any text that fits its buffer and reads back the same.
bool set_setting(const std::string &key, const std::string &value, std::string &why) {
  auto is_flag = [&](const FlagKey &f) { return key == f.key; };
  const FlagKey *flag = nullptr;
  for (const FlagKey &f : flag_keys) if (is_flag(f)) flag = &f;
  for (const FlagKey &f : added_flag_keys) if (is_flag(f)) flag = &f;
  if (flag) {
    if (value != "Y" && value != "N") {
      why = key + " takes Y or N, not '" + value + "'";
      return false;
    }
    *flag->flag = value == "Y";
    return true;
  }
  if (key == "Scale") {
    if (value != "1" && value != "2") {
      why = "Scale takes 1 or 2, not '" + value + "'";
      return false;
    }
    SimDspScale = value == "2" ? 2 : 1;
    return true;
  }
  for (const NameKey &k : name_keys) {
    if (key != k.key) continue;
    // What the file would not give back the same: no line ends, no blanks at the ends.
    bool bad = value.empty() || is_blank(value.front()) || is_blank(value.back());
    for (char c : value) bad = bad || c == '\n' || c == '\r' || c == '\0';
    if (bad || value.size() >= SIM_NAME_LEN) {
      why = key + " takes a name of 1 to " + std::to_string(SIM_NAME_LEN - 1) +
            " characters, without line ends or blanks at either end";
      return false;
    }
    std::memcpy(k.name, value.c_str(), value.size() + 1);
    return true;
  }
  why = "no setting '" + key + "' (the keys: " + setting_keys() + ")";
  return false;
}

bool get_setting(const std::string &key, std::string &value) {
  for (const FlagKey &f : flag_keys) if (key == f.key) { value = std::string(1, cyn(*f.flag)); return true; }
  for (const FlagKey &f : added_flag_keys) if (key == f.key) { value = std::string(1, cyn(*f.flag)); return true; }
  for (const NameKey &k : name_keys) if (key == k.key) { value = k.name; return true; }
  if (key == "Scale") { value = SimDspScale == 2 ? "2" : "1"; return true; }
  return false;
}

std::string setting_keys() {
  std::string keys;
  auto add = [&](const char *k) { keys += keys.empty() ? k : std::string(", ") + k; };
  for (const FlagKey &f : flag_keys) add(f.key);
  for (const NameKey &k : name_keys) add(k.key);
  add("Scale");
  for (const FlagKey &f : added_flag_keys) add(f.key);
  return keys;
}
