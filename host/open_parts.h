// open_parts.h: the host's calls behind open_regular_file (open_posix.cpp,
// open_win.cpp); the checks between them are shared (open.cpp). Nothing else
// includes it.
#pragma once

#include <cstdio>

// Opens path for reading without waiting (a FIFO has no writer to wait for):
// the descriptor, or -1 with errno set.
int open_descriptor(const char *path);

// 0 when fd is a regular file (its size in *size), left ready for ordinary
// reads; else EISDIR for a directory, EINVAL for anything else that is no
// regular file, or the system's errno.
int regular_file_fault(int fd, unsigned long long *size);

// A binary read stream on fd (nullptr with errno set), and the descriptor's
// close when none is made.
std::FILE *descriptor_stream(int fd);
void close_descriptor(int fd);
