// host_signal.cpp: the host's signal calls (POSIX; a host without SIGXFSZ has
// nothing to ignore).
#include "shell/host_signal.h"

#include <csignal>

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}
