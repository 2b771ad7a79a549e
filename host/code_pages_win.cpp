// code_pages_win.cpp: code pages by VirtualProtect on Windows. The executable
// pages are flushed from the instruction cache after a change, as Windows asks
// of code written at run time.
#include "host/code_pages.h"

#include <windows.h>

bool host_protect_code(void *at, size_t bytes, bool executable) {
  DWORD old;
  if (!VirtualProtect(at, bytes, executable ? PAGE_EXECUTE_READ : PAGE_READWRITE, &old)) return false;
  if (executable) FlushInstructionCache(GetCurrentProcess(), at, bytes);
  return true;
}

size_t host_page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
