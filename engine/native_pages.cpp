// native_pages.cpp: the memory that holds the native tier's x86-64 code, and
// its switching between writable and executable (by host/code_pages.h). A
// page is never both: the translator makes its pages writable, writes, and
// makes them read-only and executable again before any of it runs.
//
// The area is a static array, so that the code lies within two gigabytes of
// the engine's globals and reaches them by rip-relative addresses.
#include <cstddef>
#include <cstdint>

#include "host/code_pages.h"

namespace cpu {

constexpr size_t NATIVE_PAGE = 4096;
constexpr size_t NATIVE_CODE_BYTES = size_t{8} << 20; // the most code the tier makes
alignas(NATIVE_PAGE) uint8_t native_code_area[NATIVE_CODE_BYTES];

namespace {

#if VANDREL_NATIVE
bool protect(size_t from, size_t to, bool exec) {
  from &= ~(NATIVE_PAGE - 1);
  to = (to + NATIVE_PAGE - 1) & ~(NATIVE_PAGE - 1);
  if (to > NATIVE_CODE_BYTES) to = NATIVE_CODE_BYTES;
  if (from >= to) return true;
  return host_protect_code(native_code_area + from, to - from, exec);
}
#endif

} // namespace

// Bytes from..to of the area, widened to whole pages.
bool native_pages_writable(size_t from, size_t to) {
#if VANDREL_NATIVE
  return protect(from, to, false);
#else
  (void)from;
  (void)to;
  return false;
#endif
}

bool native_pages_executable(size_t from, size_t to) {
#if VANDREL_NATIVE
  return protect(from, to, true);
#else
  (void)from;
  (void)to;
  return false;
#endif
}

bool native_page_size_ok() {
#if VANDREL_NATIVE
  const size_t p = host_page_size();
  return p > 0 && NATIVE_PAGE % p == 0;
#else
  return true;
#endif
}

} // namespace cpu
