// fuzz_bcasm.cpp: vandrel-bcasm's assembler on arbitrary source text. The
// input is the source, and after the first NUL byte an include file "inc.bc"
// it may name. Whatever the text, the assembly ends (no crash, no overflow of
// the assembler's own stack or arithmetic, memory within the runner's limit),
// every error names one of the two files as FILE:LINE (or is the closing "too
// many errors"), and a program that assembles is a whole boot file.
#include <cstring>
#include <string>

#include "bcasm.h"
#include "bytecode.h"
#include "fuzz_env.h"

namespace {

bool located(const std::string &e) {
  for (const char *f : {"t.bc:", "inc.bc:"}) {
    const size_t n = std::strlen(f);
    if (e.compare(0, n, f) == 0 && e.size() > n && e[n] >= '0' && e[n] <= '9') return true;
  }
  return e == "too many errors";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  const std::string in(reinterpret_cast<const char *>(data), size);
  const size_t nul = in.find('\0');
  put_file("inc.bc", nul == std::string::npos ? "" : in.substr(nul + 1));
  BcOptions opt;
  opt.font_path = "no-font.pcf"; // .font fails with its message; no font is read
  BcResult out;
  const bool ok = bc_assemble_text(in.substr(0, nul), "t.bc", opt, &out);
  for (const std::string &e : out.errors) FUZZ_CHECK(located(e), "an error without FILE:LINE: " + e);
  if (ok) {
    FUZZ_CHECK(out.errors.empty(), "success with errors");
    FUZZ_CHECK(out.image.size() == static_cast<size_t>(BC_IMAGE_BYTES), "the boot file is not whole");
  }
  return 0;
}
