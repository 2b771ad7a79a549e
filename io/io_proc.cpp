// io_proc.cpp: the Lilith's I/O bus (placeholder until the devices are wired in).
#include "io/io_proc.h"

void io_opr(char op, int *value) {
  if (op == 'r') *value = 0;
}
