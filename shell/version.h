// version.h: the one version of Vandrel and its tools. The banner and the window
// title show VANDREL_VERSION; every program's --version prints the GNU form.
#pragma once

#include <cstdio>

#define VANDREL_VERSION "V1.30"
#define VANDREL_VERSION_NUMBER "1.30"

// What --version says after its first line: the copyright and the licence.
#define VANDREL_VERSION_NOTICE                                                   \
  "Copyright (C) 2026 the Vandrel developers.\n"                               \
  "License MIT: <https://opensource.org/licenses/MIT>.\n"                      \
  "This is free software: you are free to change and redistribute it.\n"      \
  "There is NO WARRANTY, to the extent permitted by law.\n"

// The --version text in the GNU form: "PROGRAM (Vandrel) 1.30", then the notice.
inline void print_version(const char *program) {
  std::printf("%s (Vandrel) %s\n%s", program, VANDREL_VERSION_NUMBER, VANDREL_VERSION_NOTICE);
}
