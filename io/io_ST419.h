// io_ST419.h: the WD1001 controller with its ST419 disk (I/O group 2).
#pragma once

// Closes "./img/ST419.mfm" if it is open.
void close_mfm_image();
