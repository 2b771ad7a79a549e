// args_win.cpp: the command line in UTF-8 on Windows. The C library's argv is
// in the ANSI code page, which cannot hold every name: the wide-character
// command line is split by CommandLineToArgvW and converted instead. The
// console shows UTF-8 from then on.
#include "host/args.h"

#include <string>
#include <vector>
#include <windows.h>
#include <shellapi.h>

#include "host/win.h"

void host_utf8_args(int &argc, char **&argv) {
  SetConsoleOutputCP(CP_UTF8);
  int n = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  // Kept for the life of the program, as argv is.
  static std::vector<std::string> text;
  static std::vector<char *> ptrs;
  text.clear();
  for (int i = 0; i < n; ++i) text.push_back(narrow(wide[i]));
  LocalFree(wide);
  ptrs.clear();
  for (std::string &s : text) ptrs.push_back(&s[0]);
  ptrs.push_back(nullptr);
  argc = n;
  argv = ptrs.data();
}
