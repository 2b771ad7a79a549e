// main.cpp: entry of framefold, the movie frame converter
// ("framefold FILE..."; converts each raw frame to a BMP in place).
#include "host/args.h"
#include "tools/framefold/framefold.h"

int main(int argc, char **argv) {
  host_utf8_args(argc, argv);
  return framefold_main(argc, argv);
}
