// code_pages.h: the host's calls that switch the native tier's code pages
// (engine/native_pages.cpp) between writable and executable; a page is never
// both at once.
#pragma once

#include <cstddef>

// Makes the whole pages at..at+bytes read-write (executable false) or
// read-only and executable (true). False when the host refuses.
bool host_protect_code(void *at, size_t bytes, bool executable);
// The host's page size in bytes (0 when unknown).
size_t host_page_size();
