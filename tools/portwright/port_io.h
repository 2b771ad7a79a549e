// port_io.h: the few host calls portwright makes to reach the PC parallel port,
// plus its one-second sleep. The program links port_io_hw.cpp (ioperm, inb and
// outb on x86 Linux); the tests link port_sim.cpp, an 8255 with an IDE drive.
#pragma once

namespace pw {

// True where this build can reach I/O ports at all.
bool port_io_available();

// Same contract as ioperm(2): 0 on success, -1 with errno set on failure.
int port_perm(unsigned long from, unsigned long num, int turn_on);

void port_outb(unsigned char value, unsigned short port);
unsigned char port_inb(unsigned short port);

void port_sleep_seconds(int seconds);

// Asked once per poll of a status wait, with the number of polls so far.
// Real hardware waits for ever; the simulated drive gives up after a bound so
// that a drive that never becomes ready cannot hang a test.
bool port_wait_expired(long polls);

} // namespace pw
