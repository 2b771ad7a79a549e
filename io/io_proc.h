// io_proc.h: the Lilith's I/O bus and its system devices.
#pragma once

// The only entry from the micro-engine: op 'a' sends an I/O address, 'w' a data
// word, 'r' reads a data word into *value.
void io_opr(char op, int *value);
