// fuzz_io_bus.cpp: the I/O bus as arbitrary microcode drives it: addresses,
// reads and writes in any order to every group, with both disk controllers
// attached (the MD120 with a cartridge image, the WD1001 with a small ST419
// image), the drive switched off line, write protection and write-back toggled,
// and now and then the ST419 image taken away (the restore's fatal error is
// caught). Nothing may be written outside the image and floppy directories, the
// cartridge image keeps its size, the ST419 image never grows beyond the drive,
// and no fatal error happens but that one.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_env.h"
#include "io/io_floppy.h"
#include "io/io_test_util.h"
#include "shell/host_ui.h"
#include "shell/settings.h"

namespace {

constexpr uint64_t ST419_DRIVE_BYTES = 306ull * MFM_HEADS * MFM_SECTORS_PER_TRACK * MFM_SECTOR_BYTES;
std::vector<std::string> root_before;

struct Run {
  FuzzInput *in;
  bool st419_removed;
};

void drive_bus(void *arg) {
  Run &r = *static_cast<Run *>(arg);
  FuzzInput &in = *r.in;
  while (!in.done()) {
    const uint8_t kind = in.byte();
    int value = static_cast<int>(in.word());
    switch (kind % 10) {
      case 0: io_opr('a', &value); break;
      case 1: io_opr('r', &value); break;
      case 2: io_opr('w', &value); break;
      case 3: dev_write(value & 0x3F, static_cast<int>(in.word())); break; // address, dummy, write
      case 4: dev_read(value & 0x3F); break;
      case 5: {
        // A whole sector through a controller's data register.
        const int group = value & 1 ? 2 : 1;
        bus_addr(io_address(group, 0));
        for (int i = 0; i < (group == 1 ? 4 * 128 : 4 * 256); ++i) bus_write(value + i);
        break;
      }
      case 6: DiskOn(!SimDskOn); break; // the online switch; off line closes the image
      case 7: SimDskWrpt = !SimDskWrpt; break;
      case 8:
        if ((value & 0xFF) == 0x5A) {
          std::remove("img/ST419.mfm");
          r.st419_removed = true;
        }
        break;
      default: io_opr(static_cast<char>(value), &value); break; // not an operation: no effect
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  if (!std::freopen("/dev/null", "w", stdout)) return 1; // the WD1001 trace and the debug prints
  std::filesystem::create_directories("img");
  std::filesystem::create_directories("floppy");
  std::string cartridge(DSK_IMAGE_BYTES, '\0');
  for (size_t i = 0; i < cartridge.size(); ++i) cartridge[i] = static_cast<char>(i * 7 + (i >> 8));
  put_file("img/dsk_1.img", cartridge);
  put_file("img/ST419.mfm", std::string(64 * MFM_SECTOR_BYTES, '\x33'));
  root_before = listing(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  set_defaults();
  std::snprintf(SimFloppy, sizeof SimFloppy, "%s", "floppy");
  FuzzInput in(data, size);
  const uint8_t flags = in.byte();
  SimShowDisk = flags & 8;
  reset_io_state();
  floppy::reset_floppy();
  empty_directory("floppy");
  put_file("img/ST419.mfm", std::string(64 * MFM_SECTOR_BYTES, '\x33'));
  // Write-back costs a whole image per close: one input in eight has it.
  SimDskWrtBk = (flags & 7) == 7;

  Run run{&in, false};
  int status = 0;
  bool returned = run_guarded(drive_bus, &run, &status);
  FUZZ_CHECK(returned || (status == 1 && run.st419_removed), "a fatal error other than the missing ST419 image");

  SimDskWrtBk = false;
  reset_io_state();
  floppy::reset_floppy();
  FUZZ_CHECK(listing(".") == root_before, "a file was written outside the image and floppy directories");
  for (const std::string &name : listing("img"))
    FUZZ_CHECK(name == "dsk_1.img" || name == "ST419.mfm", "a stray file in the image directory: " + name);
  FUZZ_CHECK(file_size("img/dsk_1.img") == DSK_IMAGE_BYTES, "the cartridge image changed its size");
  FUZZ_CHECK(file_size("img/ST419.mfm") <= ST419_DRIVE_BYTES, "the ST419 image grew beyond the drive");
  FUZZ_CHECK(all_regular_files("floppy"), "something other than a regular file in the floppy directory");
  return 0;
}
