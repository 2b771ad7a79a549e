// io_MD120.cpp: the MD120 cartridge disk controller (placeholder).
#include "io/io_MD120.h"

bool SimDskOn = true;

void close_dsk_image() {}
