// fuzz_settings.cpp: the reader of "vandrel.ini" on arbitrary files. Whatever it
// takes from a file, writing those settings and reading them back gives the
// same settings: a read-write-read round trip is stable, the written file holds
// one line per setting, and every name stays terminated inside its buffer.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_env.h"
#include "shell/settings.h"
#include "shell/shell_state.h"

namespace {

// The eleven original keys, then "Scale", "RealSpeed" and "Idle".
constexpr size_t SETTING_LINES = 14;

struct Snapshot {
  bool flags[10];
  int scale;
  std::string names[3];
  bool operator==(const Snapshot &o) const {
    return std::memcmp(flags, o.flags, sizeof flags) == 0 && scale == o.scale &&
           names[0] == o.names[0] && names[1] == o.names[1] && names[2] == o.names[2];
  }
};

std::string name_of(const char *buf) {
  const void *end = std::memchr(buf, 0, SIM_NAME_LEN);
  FUZZ_CHECK(end != nullptr, "a name is not terminated inside its buffer");
  return std::string(buf);
}

Snapshot take() {
  Snapshot s;
  const bool f[10] = {SimDspLsc,  SimDspBrdr,  SimDspWob, SimFullGui,   SimShowDisk,
                      SimDskWrpt, SimDskWrtBk, ImgFixLF,  SimRealSpeed, SimIdle};
  std::memcpy(s.flags, f, sizeof f);
  s.scale = SimDspScale;
  s.names[0] = name_of(SimDskImg);
  s.names[1] = name_of(SimDir);
  s.names[2] = name_of(SimFloppy);
  return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  // "Cannot read setup file" for every empty input is not the fuzzer's business.
  return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  put_file("in.ini", std::string(reinterpret_cast<const char *>(data), size));
  set_defaults();
  read_setup_file("in.ini");
  const Snapshot first = take();

  FUZZ_CHECK(write_setup_file("out.ini"), "the settings cannot be written");
  std::string written;
  {
    std::FILE *f = std::fopen("out.ini", "rb");
    FUZZ_CHECK(f != nullptr, "the written settings are missing");
    int c;
    while ((c = std::fgetc(f)) != EOF) written.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  size_t lines = 0;
  for (char c : written) lines += c == '\n';
  FUZZ_CHECK(lines == SETTING_LINES, "the written file does not hold one line per setting");

  set_defaults();
  read_setup_file("out.ini");
  FUZZ_CHECK(take() == first, "reading the written settings gives other settings");
  return 0;
}
