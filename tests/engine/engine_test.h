// engine_test.h: shared fixture and helpers for the micro-engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/cpu.h"
#include "engine/proms.h"
#include "support/host_ui_double.h"
#include "support/micro_asm.h"
#include "support/scratch.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_machine();
    rec_clear();
  }
};

// Random memory, data-path registers and micro address, drawn from rng in
// this order (the random tests' seeds reproduce their runs through it).
inline void random_registers(std::mt19937 &rng) {
  for (auto &w : mem) w = static_cast<uint16_t>(rng());
  for (auto &r : bs_mem) r = static_cast<int32_t>(rng() & 0xFFFF);
  bs_q = static_cast<int32_t>(rng() & 0xFFFF);
  F_reg = static_cast<int32_t>(rng() & 0xFFFF);
  Pc_reg = static_cast<int32_t>(rng() & 0x7FFF);
  SR_reg = static_cast<int32_t>(rng() & 15);
  int_msk_reg = static_cast<uint32_t>(rng() & 0xFFFF);
  bs_mcadr = static_cast<uint16_t>(rng() & 0xFFF);
}

// Printed by a dying child after the fatal path, so a test can see the state
// in which the process ended (the fatal text does not show the data word).
inline void dump_engine_state() {
  std::printf("STATE stack_ptr=%u mc_stack_ptr=%u bs_mcadr=%u\n", stack_ptr, mc_stack_ptr,
              bs_mcadr);
  std::fflush(stdout);
}

// Runs stmt in a child; it must end through the fatal path with exit code 1
// and print the error line. The child's standard output lands in 'out'
// (opened binary, so that Windows' text mode adds no carriage returns).
#define EXPECT_FATAL(stmt, code, msg, out)                                                \
  do {                                                                                     \
    TempDir fatal_dir_;                                                                    \
    const std::string fatal_path_ = fatal_dir_.file("stdout.txt");                         \
    EXPECT_EXIT(                                                                           \
        {                                                                                  \
          if (!std::freopen(fatal_path_.c_str(), "wb", stdout)) std::abort();              \
          std::atexit(dump_engine_state);                                                  \
          stmt;                                                                            \
          std::exit(0);                                                                    \
        },                                                                                 \
        ::testing::ExitedWithCode(1), "");                                                 \
    out = read_file(fatal_path_);                                                          \
    EXPECT_NE(out.find(std::string("\nError code ") + std::to_string(code) + " : " + (msg) + \
                       "\n"),                                                              \
              std::string::npos)                                                           \
        << out;                                                                            \
    EXPECT_NE(out.find("-- Vandrel : Fatal error --\n"), std::string::npos) << out;        \
  } while (0)
