// th_port_hw.cpp: the real I/O ports, through ioperm, inb and outb on x86
// Linux. Elsewhere there are no ports to reach: every call fails.
#include "tools/trackhound/th_port.h"

#include <cerrno>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && defined(__has_include)
#if __has_include(<sys/io.h>)
#define TH_PORT_IO 1
#include <sys/io.h>
#endif
#endif

#ifdef TH_PORT_IO

bool port_io_available() { return true; }
int port_perm(unsigned long from, unsigned long num, int on) { return ioperm(from, num, on); }
unsigned char port_inb(unsigned short port) { return inb(port); }
void port_outb(unsigned char value, unsigned short port) { outb(value, port); }

#else

bool port_io_available() { return false; }
int port_perm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
unsigned char port_inb(unsigned short) { return 0xFF; }
void port_outb(unsigned char, unsigned short) {}

#endif
