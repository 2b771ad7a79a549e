// main.cpp: entry of framefold, the movie frame converter
// ("framefold FILE..."; converts each raw frame to a BMP in place).
#include "tools/framefold/framefold.h"

int main(int argc, char **argv) { return framefold_main(argc, argv); }
