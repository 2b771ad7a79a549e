// name_text.h: file names that come from a disk image or from the Lilith, as
// they may be shown on a terminal, in the message box or in a log. Such a name
// may hold any byte; printed raw, an escape sequence in it would reach the
// user's terminal. The image tools and the virtual floppy share these.
#pragma once

#include <string>

// A name as it may be shown on a terminal or in the log: control characters
// and bytes above 0x7E appear as \t, \n, \r or \xHH, never as themselves.
std::string shown_name(const char *name);
// Whether name holds a control character (0x00-0x1F, 0x7F, 0x80-0x9F), which
// no host file name written by the split may contain.
bool has_control_char(const char *name);
