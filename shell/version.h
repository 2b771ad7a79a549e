// version.h: the one version of Vandrel and its tools. The banner and the window
// title show VANDREL_VERSION; every program's --version prints the GNU form.
#pragma once

#include <cstdio>

#define VANDREL_VERSION "V1.30"
#define VANDREL_VERSION_NUMBER "1.30"

// The --version line in the GNU form: "PROGRAM (Vandrel) 1.30".
inline void print_version(const char *program) {
  std::printf("%s (Vandrel) %s\n", program, VANDREL_VERSION_NUMBER);
}
