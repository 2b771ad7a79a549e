// main.cpp: entry of Trackhound, the cartridge disk reader
// ("Trackhound <dskname>"; needs the privilege for ioperm).
#include <cstdio>

#include "tools/trackhound/trackhound.h"

int main(int argc, char **argv) { return trackhound_main(argc, argv, stdin); }
