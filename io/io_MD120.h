// io_MD120.h: the MD120 cartridge disk controller (I/O group 1).
#pragma once

extern bool SimDskOn; // the cartridge drive is on line

// Ends the use of the loaded image, writing it back when write-back is on.
void close_dsk_image();
