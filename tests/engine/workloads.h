// workloads.h: the microprograms of the engine benchmark (bench/) and of the
// engine's differential tests, each with the memory it runs on: an ALU-heavy
// loop, a memory copy through the memory registers, an Mcode dispatch
// skeleton, and a small Mcode interpreter running a pseudo-random,
// stack-balanced Mcode stream.
#pragma once

#include <cstdint>
#include <string>

#include "support/micro_asm.h"

struct Workload {
  const char *name;
  MicroProgram program;
  void (*fill_memory)() = nullptr; // after reset_cpu(true)
  // Steps between two timer requests (0: none), as the clock thread would
  // raise them while the machine runs.
  uint64_t timer_every = 0;
};

Workload alu_loop();
Workload copy_loop();
Workload dispatch_loop();
Workload interpreter();

// The Mcode stream of interpreter(): its length in bytes and how many of them
// are opcodes (the rest are operand bytes).
struct McodeStream {
  unsigned bytes = 0, opcodes = 0;
};
McodeStream interpreter_stream();

// The interpreter counts the passes through its stream in register 7, and its
// timer entry appends the pass and Pc_reg (the byte not yet dispatched) to a
// log of 256 pairs at kTimerLog (register 5 counts the pairs), so that a test
// can replay where a request from another thread was taken.
constexpr unsigned kTimerLog = 0x5000;
constexpr unsigned kTimerAckAdr = MC_ENTRY_TIMER + 2; // the write that acknowledges
constexpr int kPassCountReg = 7, kTimerLogCountReg = 5;
