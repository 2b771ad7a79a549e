// plain_step.h: a plain switch-based micro step, compiled into the benchmark
// as the yardstick for the engine's speed.
#pragma once

// Executes the microinstruction at bs_mcadr as micro_step() does, decoding the
// MCODE record with one switch per phase.
void plain_step();
