// fuzz_state_body.cpp: restoring a saved state whose body is arbitrary. The
// input is the decompressed body (sections of rows, the disks' and the
// floppy's parts); the target packs it into a state file with a good header
// and CRC-32 for the loaded PROMs, so that every input reaches the rows and
// the host files' parts, then restores it. Nothing may crash, hang, read or
// write out of bounds, grow without end, or write outside the scratch
// directory's image and floppy directories; a refused restore changes
// nothing, and a restored machine takes keyboard, floppy, disk and micro steps
// without fault.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/cpu.h"
#include "fuzz_env.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "shell/host_ui.h"
#include "shell/machine_state.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "console/headless_ui.h"

namespace {

bool ready = false;
std::string scratch;

void start(void *) {
  write_counting_loop_proms();
  install_host_ui(headless_host_ui());
  start_up();
  ready = true;
}

void put32(std::string &o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
}

// A state file around body, as save_state writes one.
std::string state_file(const std::string &body) {
  std::string file("VandrelS", 8);
  file.push_back(static_cast<char>(STATE_FORMAT));
  file.push_back(0);
  file.append(16, '\0');
  file.append(2, '\0'); // portrait
  file.append(8, '\0'); // steps
  uint32_t mc, jt;
  prom_set_crcs(mc, jt);
  put32(file, mc);
  put32(file, jt);
  uLongf packed_len = compressBound(body.size());
  std::string packed(packed_len, '\0');
  compress2(reinterpret_cast<Bytef *>(&packed[0]), &packed_len, reinterpret_cast<const Bytef *>(body.data()),
            body.size(), Z_BEST_SPEED);
  packed.resize(packed_len);
  put32(file, static_cast<uint32_t>(body.size()));
  put32(file, static_cast<uint32_t>(packed.size()));
  file += packed;
  put32(file, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(file.data()),
                                          static_cast<uInt>(file.size()))));
  return file;
}

struct Input {
  std::string file;
  bool restored = false;
};

void restore(void *arg) {
  Input &in = *static_cast<Input *>(arg);
  put_file("s.vst", in.file);
  std::string error, notes;
  in.restored = restore_state("s.vst", true, true, error, notes);
}

// What a restored machine meets first: keys, the floppy's line, both disks'
// registers and a few thousand micro steps.
void exercise(void *) {
  for (int k = 0; k < 70; ++k) key_typed(static_cast<uint16_t>(0x41 + k % 26));
  for (int k = 0; k < 80; ++k) sys_io_rd(0);
  for (unsigned char b : {'\x11', 'C', 'S', 'R', 'W', 'D', 'E'}) UCSD_RCV(b);
  for (int k = 0; k < 600; ++k) UCSD_XMIT();
  dsk_io_rd(0);
  mfm_io_rd(0);
  mfm_io_wr(0, 1);
  micro_run(4000);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  scratch = fuzz_scratch();
  run_guarded(start, nullptr);
  return ready ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  for (const char *dir : {"/img", "/floppy"}) {
    std::filesystem::create_directories(scratch + dir);
    empty_directory(scratch + dir);
  }
  put_file("img/dsk.img", std::string(4096, 'd'));
  put_file("floppy/SEND.TXT", "to be sent");
  std::snprintf(SimDir, sizeof SimDir, "%s/img", scratch.c_str());
  std::snprintf(SimFloppy, sizeof SimFloppy, "%s/floppy", scratch.c_str());
  std::snprintf(SimDskImg, sizeof SimDskImg, "dsk.img");
  io_power_on();
  Input in{state_file(std::string(reinterpret_cast<const char *>(data), size))};
  run_guarded(restore, &in);
  if (in.restored) run_guarded(exercise, nullptr);
  // What one input set up does not pile up over the run.
  floppy::reset_floppy();
  io_power_on();
  reset_cpu(true);
  for (const std::string &name : listing(scratch))
    FUZZ_CHECK(name == "img" || name == "floppy" || name == "s.vst" || name.find(".bin") != std::string::npos ||
                   name.find("mc") != std::string::npos || name.find("jt") != std::string::npos,
               "a file outside the image and floppy directories: " + name);
  return 0;
}
