// code_pages_posix.cpp: code pages by mprotect on POSIX hosts.
#include "host/code_pages.h"

#include <sys/mman.h>
#include <unistd.h>

bool host_protect_code(void *at, size_t bytes, bool executable) {
  return mprotect(at, bytes, executable ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE) == 0;
}

size_t host_page_size() {
  const long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 0;
}
