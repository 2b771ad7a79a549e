// lock.cpp: what the image locks share on every host.
#include "host/lock.h"

std::string lock_holder_text(long holder) {
  return holder > 0 ? "process " + std::to_string(holder) : std::string("another process");
}
