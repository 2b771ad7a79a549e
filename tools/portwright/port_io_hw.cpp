// port_io_hw.cpp: direct port access for portwright. On x86 Linux this is
// ioperm, inb and outb from <sys/io.h>; elsewhere the program still builds and
// reports that port access is not available.
#include "tools/portwright/port_io.h"

#include <cerrno>
#include <chrono>
#include <thread>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define PW_HAVE_PORT_IO 1
#else
#define PW_HAVE_PORT_IO 0
#endif

namespace pw {

#if PW_HAVE_PORT_IO

bool port_io_available() { return true; }

int port_perm(unsigned long from, unsigned long num, int turn_on) {
  return ioperm(from, num, turn_on);
}

void port_outb(unsigned char value, unsigned short port) { outb(value, port); }

unsigned char port_inb(unsigned short port) { return inb(port); }

#else

bool port_io_available() { return false; }

int port_perm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}

void port_outb(unsigned char, unsigned short) {}

unsigned char port_inb(unsigned short) { return 0xFF; }

#endif

void port_sleep_seconds(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The drive is polled without a time limit, as the interface was built.
bool port_wait_expired(long) { return false; }

} // namespace pw
