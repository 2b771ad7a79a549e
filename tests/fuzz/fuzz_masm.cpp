// fuzz_masm.cpp: vandrel-masm's assembler on arbitrary source text. The input
// is the source "t.mc", and after the first NUL byte an include file "inc.mc"
// it may name. Whatever the text, the assembly ends (no crash, no runaway
// expansion, memory within the runner's limit), every error names one of the
// two files as FILE:LINE (or is the closing "too many errors" line), and a
// program that assembles has a listing.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_env.h"
#include "microtools/masm.h"

namespace {

bool located(const std::string &e) {
  for (const char *f : {"t.mc:", "inc.mc:"}) {
    const size_t n = std::strlen(f);
    if (e.compare(0, n, f) == 0 && e.size() > n && e[n] >= '0' && e[n] <= '9') return true;
  }
  return e == "too many errors; the rest are not shown";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch();
  const std::string in(reinterpret_cast<const char *>(data), size);
  const size_t nul = in.find('\0');
  put_file("t.mc", in.substr(0, nul));
  put_file("inc.mc", nul == std::string::npos ? "" : in.substr(nul + 1));
  static auto result = std::make_unique<MasmResult>();
  const bool ok = masm_assemble("t.mc", *result);
  for (const std::string &e : result->errors) FUZZ_CHECK(located(e), "an error without FILE:LINE: " + e);
  if (ok) {
    FUZZ_CHECK(result->errors.empty(), "success with errors");
    FUZZ_CHECK(!masm_listing(*result).empty(), "no listing");
  }
  return 0;
}
