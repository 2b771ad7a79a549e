// fuzz_floppy.cpp: the virtual floppy server on arbitrary byte streams from the
// Lilith, with the Lilith reading the replies at times the input chooses. It
// checks that nothing is written outside the floppy directory and only regular
// files inside it, that no temporary file is left once the server has closed
// its file, that the transmit queue never loses or overwrites a byte it holds,
// and that a byte that found the queue full is always reported.
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_env.h"
#include "io/io_floppy.h"
#include "shell/name_text.h"
#include "shell/settings.h"
#include "support/host_ui_double.h"

namespace {

std::vector<std::string> root_before;

uint32_t queued() { return (floppy::wptr - floppy::rptr) & (floppy::TX_BFFR_SIZE - 1); }


} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_prepare(argc, argv);
  std::filesystem::create_directories("floppy");
  std::snprintf(SimFloppy, sizeof SimFloppy, "%s", "floppy");
  root_before = listing(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  empty_directory("floppy");
  // Two files to read: a short text and one past 64 KiB.
  put_file("floppy/a.txt", "one\ntwo\r\n\x03");
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  put_file("floppy/big.bin", big);
  floppy::reset_floppy();
  rec_clear();
  std::set<std::string> opened; // every name the server opened, from its own lines
  const std::string opening = "opening floppy/";

  // The first byte chooses how the Lilith reads: after every byte (0), never
  // (so the queue fills), or after every byte equal to the second byte.
  FuzzInput in(data, size);
  const uint8_t mode = in.byte() % 3;
  const uint8_t drain_on = in.byte();
  while (!in.done()) {
    const uint8_t b = in.byte();
    const bool resync = floppy::state == 'W';
    const uint32_t before = queued(), rptr = floppy::rptr;
    const size_t reported = rec_textbox.size();
    UCSD_RCV(b);
    bool lost_reported = false;
    for (size_t i = reported; i < rec_textbox.size(); ++i)
    {
      if (rec_textbox[i].rfind("transmit queue full: ", 0) == 0) lost_reported = true;
      if (rec_textbox[i].rfind(opening, 0) == 0) opened.insert(rec_textbox[i].substr(opening.size()));
    }
    FUZZ_CHECK(floppy::tx_lost == 0, "bytes that found the queue full were not reported");
    if (!resync) {
      FUZZ_CHECK(floppy::rptr == rptr && queued() >= before, "a queued byte was lost or overwritten");
      FUZZ_CHECK(!lost_reported || queued() == floppy::TX_BFFR_SIZE - 1,
                 "a full queue was reported while there was room");
    }
    if (mode == 0 || (mode == 2 && b == drain_on)) {
      uint32_t n = queued();
      for (uint32_t i = 0; i < n; ++i) UCSD_XMIT();
      FUZZ_CHECK(!V24_rxr, "the ready flag stays set on an empty queue");
    }
    if (rec_textbox.size() > 10000) rec_clear();
  }
  floppy::reset_floppy(); // closes the file: it replaces its original now

  FUZZ_CHECK(listing(".") == root_before, "a file was written outside the floppy directory");
  FUZZ_CHECK(all_regular_files("floppy"), "something other than a regular file in the floppy directory");
  for (const std::string &name : listing("floppy"))
    // The message lines show a name escaped, as a terminal may take it.
    FUZZ_CHECK(name == "a.txt" || name == "big.bin" || opened.count(shown_name(name.c_str())),
               "a file the Lilith never named is left in the floppy directory: " + name);
  return 0;
}
