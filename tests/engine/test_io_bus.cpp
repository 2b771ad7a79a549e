// The micro step's connection to the I/O bus: bus destination 6 sends an
// address, source 7 reads and destination 7 writes a data word, observed
// through the system devices at the other end.
#include "engine_test.h"

#include "io/io_proc.h"

namespace {

class IoBusTest : public EngineTest {};

TEST_F(IoBusTest, AddressReadAndWriteReachTheDevices) {
  MicroProgram p;
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).konst(6));            // r5 := 6 (group 0, register 6)
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_IOADR));      // address
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 1).bus(BS_IO, BD_NONE));  // r1 := first read
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 2).bus(BS_IO, BD_NONE));  // r2 := second read
  p.emit(alu(FN_OR, SRC_DZ, DST_RAMF, 0, 5).konst(3));            // r5 := 3 (timer acknowledge)
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_IOADR));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_IOWR));
  p.emit(alu(FN_OR, SRC_ZA, DST_NOP, 5).bus(BS_A, BD_IOWR));
  ASSERT_TRUE(p.load());
  reset_cpu(true);
  MouseX = 0x123;
  flag_set(Tmr_intr);
  run_steps(2);
  EXPECT_EQ(io_grp, 0u);
  EXPECT_EQ(io_cmd, 6u);
  run_steps(2);
  EXPECT_EQ(bs_mem[1], 0); // the first transfer after an address does not reach the device
  EXPECT_EQ(bs_mem[2], 0x123);
  run_steps(3);
  EXPECT_EQ(io_cmd, 3u);
  EXPECT_TRUE(flag_is_set(Tmr_intr));
  micro_step(); // the second write acknowledges the timer
  EXPECT_FALSE(flag_is_set(Tmr_intr));
}

} // namespace
