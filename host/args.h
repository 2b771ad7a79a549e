// args.h: the program's command line and console text in UTF-8, which is how
// every name travels through the programs.
#pragma once

// Replaces argc and argv with the command line in UTF-8 (on Windows from the
// wide-character command line, with the console's output set to UTF-8;
// elsewhere they already are). Every program calls it first thing.
void host_utf8_args(int &argc, char **&argv);
