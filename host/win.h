// win.h: what the Windows halves of host/ share: file names travel through the
// program as UTF-8 and reach the system through its wide-character calls, and
// the system's error codes become errno values. Only *_win.cpp include it.
#pragma once

#include <string>

// UTF-8 to UTF-16 and back ("" for a string that does not convert).
std::wstring widen(const char *utf8);
std::string narrow(const wchar_t *wide);
// errno for the system's last error (GetLastError()), and errno set to it.
int errno_of_last_error();
void set_errno_from_last_error();
