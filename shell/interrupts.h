// interrupts.h: the Lilith's two interrupt request lines. The clock thread
// raises the timer request and the system group's timer acknowledge clears it;
// the MD120 status read clears the disk request, which no device raises. The
// sequencer looks at both at Mcode dispatch points. They live here, below the
// engine and the devices, because both sides touch them.
#pragma once

#include "shell/shell_state.h"

inline clock_flag Tmr_intr{0};      // timer request; set by the clock thread
inline unsigned char Dsk_intr = 0;  // disk request; only ever cleared
