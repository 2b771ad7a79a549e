// main.cpp: portwright, the parallel-port IDE disk writer for Lilith cartridge
// images. Everything but the entry lives in portwright.cpp.
#include "tools/portwright/portwright.h"

int main(int argc, char **argv) { return pw::portwright_main(argc, argv); }
