// machine_devices.cpp: the list of every device's state table, in the order of
// a state file's sections. Apart from the state files, so that the page (which
// has none) shares it with the idle detector.
#include "engine/cpu.h"
#include "io/io_MD120.h"
#include "io/io_ST419.h"
#include "io/io_floppy.h"
#include "io/io_proc.h"
#include "shell/loops.h"
#include "shell/machine_state.h"

const StateDevice *const machine_state[] = {&cpu_state,   &bus_state,    &sys_state, &md120_state,
                                            &st419_state, &floppy::floppy_state, &run_state};
const size_t machine_state_count = sizeof machine_state / sizeof machine_state[0];
