// run_settings.cpp: the settings of one run, between the command line and
// "./vandrel.ini".
#include "shell/run_settings.h"

#include <cstdio>

#include "shell/settings.h"

RunSettings run_settings;

namespace {

struct Kept {
  std::string key, given, before; // the override's value and the one it replaced
};
std::vector<Kept> kept;

} // namespace

void load_settings(const char *path) {
  set_defaults();
  if (run_settings.read_file) read_setup_file(path);
  kept.clear();
  for (const RunSettings::Override &o : run_settings.overrides) {
    std::string before, why;
    if (!get_setting(o.key, before) || !set_setting(o.key, o.value, why)) {
      std::fprintf(stderr, "vandrel: --set %s=%s: %s\n", o.key.c_str(), o.value.c_str(), why.c_str());
      continue;
    }
    // A key given twice: the first value it replaced is the one to keep.
    bool seen = false;
    for (Kept &k : kept)
      if (k.key == o.key) {
        k.given = o.value;
        seen = true;
      }
    if (!seen) kept.push_back({o.key, o.value, before});
  }
}

bool save_settings(const char *path) {
  if (!run_settings.write_file) return true;
  std::vector<Kept> restore;
  for (const Kept &k : kept) {
    std::string now, why;
    if (get_setting(k.key, now) && now == k.given && set_setting(k.key, k.before, why))
      restore.push_back({k.key, k.given, k.before});
  }
  const bool ok = write_setup_file(path);
  for (const Kept &k : restore) {
    std::string why;
    set_setting(k.key, k.given, why);
  }
  return ok;
}
