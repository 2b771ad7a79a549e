// io_floppy.cpp: the virtual floppy server (placeholder).
#include "io/io_floppy.h"

unsigned char V24_rxr = 0;

void UCSD_RCV(unsigned char) {}
unsigned char UCSD_XMIT() { return 0; }
