// main.cpp: the program's entry: settings, PROM images, then the machine.
#include "engine/proms.h"
#include "shell/settings.h"
#include "shell/shell_state.h"

int main() {
  SimBigEndian = 0;
  set_defaults();
  read_setup_file("./vandrel.ini");
  read_mcode_proms();
  read_jump_table();
  return 0;
}
