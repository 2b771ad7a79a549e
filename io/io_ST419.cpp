// io_ST419.cpp: the WD1001 controller (placeholder).
#include "io/io_ST419.h"

void close_mfm_image() {}
