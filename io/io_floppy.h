// io_floppy.h: the virtual floppy server on the V24 serial line.
#pragma once

extern unsigned char V24_rxr; // the transmit queue holds a byte for the Lilith

// The Lilith sent byte b (V24 data register write).
void UCSD_RCV(unsigned char b);
// The next byte queued for the Lilith (V24 data register read).
unsigned char UCSD_XMIT();
