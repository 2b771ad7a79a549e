// args_posix.cpp: on POSIX hosts the command line is UTF-8 as it comes.
#include "host/args.h"

void host_utf8_args(int &, char **&) {}
