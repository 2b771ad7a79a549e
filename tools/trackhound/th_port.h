// th_port.h: Trackhound's access to the PC's I/O ports. The program links the
// real x86 Linux ports (th_port_hw.cpp; on other hosts a version that says
// port access is not available); the tests link a simulated disk-reader
// interface instead (th_port_sim.cpp).
#pragma once

// False when this build has no way to reach I/O ports at all.
bool port_io_available();

// ioperm: grants (on = 1) or gives up (on = 0) access to num ports from
// `from`. Returns 0, or -1 with errno set.
int port_perm(unsigned long from, unsigned long num, int on);

unsigned char port_inb(unsigned short port);
void port_outb(unsigned char value, unsigned short port);
