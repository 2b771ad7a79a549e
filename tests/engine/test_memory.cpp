// Tests of main memory in its bit-reversed stored form, the memory cycle
// through the bus registers, and the instruction fetch unit.
#include "engine_test.h"

namespace {

class MemoryTest : public EngineTest {};

TEST_F(MemoryTest, BitReverseTable) {
  EXPECT_EQ(BitReverseTable[1], 0x80);
  EXPECT_EQ(BitReverseTable[2], 0x40);
  EXPECT_EQ(BitReverseTable[0x0F], 0xF0);
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (i & (1u << bit)) r |= 0x80u >> bit;
    ASSERT_EQ(BitReverseTable[i], r) << i;
  }
}

TEST_F(MemoryTest, StoredFormIsBitReversed) {
  write_mem(0x10, 0x8000);
  EXPECT_EQ(mem[0x10], 0x0001);
  EXPECT_EQ(read_mem(0x10), 0x8000u);
  write_mem(5, 0x1234);
  EXPECT_EQ(mem[5], 0x2C48);
  EXPECT_EQ(read_mem(5), 0x1234u);
  write_mem(0x1FFFF, 0x1ABCD); // only the low 16 bits are stored
  EXPECT_EQ(read_mem(0x1FFFF), 0xABCDu);
  // Every bit goes to its mirror position, in both directions.
  for (int bit = 0; bit < 16; ++bit) {
    write_mem(7, 1u << bit);
    EXPECT_EQ(mem[7], 1u << (15 - bit));
    mem[8] = static_cast<uint16_t>(1u << bit);
    EXPECT_EQ(read_mem(8), 1u << (15 - bit));
  }
}

TEST_F(MemoryTest, OutOfRangeReadsOnesAndDropsWrites) {
  EXPECT_EQ(read_mem(0x20000), 0xFFFFu);
  EXPECT_EQ(read_mem(0xFFFFFFFFu), 0xFFFFu);
  write_mem(0x20000, 0);
  write_mem(0xFFFFFFFFu, 0x1234);
  for (unsigned a : {0u, 1u, 0x1FFFFu}) EXPECT_EQ(mem[a], 0);
}

struct FetchCase {
  unsigned f, pc;
  unsigned expect;
};

TEST_F(MemoryTest, FetchUnitBytes) {
  write_mem(0, 0xABCD);
  write_mem(0x201, 0x1357);
  write_mem(0x1FFFE, 0x2468);
  write_mem(0x1FFFF, 0x9ACE);
  const FetchCase cases[] = {
      {0, 0, 0xAB},           {0, 1, 0xCD},           {0x100, 2, 0x13},
      {0x100, 3, 0x57},       {0xFFFF, 0, 0x24},      {0xFFFF, 3, 0xCE},
      {0xFFFF, 4, 0xFF},      {0x10000, 0, 0xFF},     {0, 0x3FFFF, 0xCE},
      {0, 0x40000, 0xFF},     {0, 0xFFFFFFFFu, 0xFF}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF},
  };
  for (const FetchCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "f " << c.f << " pc " << c.pc);
    incr = 0;
    EXPECT_EQ(get_ifu_byte(c.f, c.pc), c.expect);
    EXPECT_EQ(incr, 1);
  }
  EXPECT_EQ(Pc_reg, 0); // the fetch does not move the program counter
}

TEST_F(MemoryTest, MemoryCycleThroughTheBus) {
  // Store: data write, then address write.
  bus_destination(BD_MD, 0x4321);
  EXPECT_EQ(wr_flg, 1);
  bus_destination(BD_MA, 0x0123);
  EXPECT_EQ(read_mem(0x123), 0x4321u);
  EXPECT_EQ(wr_flg, 0);
  EXPECT_EQ(Ma_reg, 0x123u);
  // Load: address write alone.
  write_mem(0x77, 0xBEEF);
  bus_destination(BD_MA, 0x77);
  EXPECT_EQ(Md_reg, 0xBEEF);
  EXPECT_EQ(read_mem(0x123), 0x4321u); // the load wrote nothing
  // Bank 1 applies to one access, then the bank is 0 again.
  bus_destination(BD_BANK, 5); // 5 and 3 = 1
  EXPECT_EQ(Bnk_reg, 1);
  bus_destination(BD_MD, 0x1111);
  bus_destination(BD_MA, 0x0004);
  EXPECT_EQ(read_mem(0x10004), 0x1111u);
  EXPECT_EQ(read_mem(0x4), 0u);
  EXPECT_EQ(Bnk_reg, 0);
  bus_destination(BD_MD, 0x2222);
  bus_destination(BD_MA, 0x0004);
  EXPECT_EQ(read_mem(0x4), 0x2222u);
  EXPECT_EQ(read_mem(0x10004), 0x1111u);
  // Banks 2 and 3 lie beyond memory.
  bus_destination(BD_BANK, 2);
  bus_destination(BD_MA, 0x0004);
  EXPECT_EQ(Md_reg, 0xFFFF);
  bus_destination(BD_BANK, 3);
  bus_destination(BD_MD, 0x3333);
  bus_destination(BD_MA, 0xFFFF);
  EXPECT_EQ(read_mem(0xFFFF), 0u);
  EXPECT_EQ(read_mem(0x1FFFF), 0u);
  // Values enter the registers as 16-bit words.
  bus_destination(BD_MD, 0x12345);
  EXPECT_EQ(Md_reg, 0x2345);
  bus_destination(BD_F, -1);
  EXPECT_EQ(F_reg, 0xFFFF);
  bus_destination(BD_MA, 0x10007); // a store at bank 0, address 7
  EXPECT_EQ(read_mem(7), 0x2345u);
  EXPECT_EQ(read_mem(0x10007), 0u);
}

TEST_F(MemoryTest, ResetKeepsAPendingWriteAndClearsMemoryOnlyWhenCold) {
  write_mem(0x100, 0x5555);
  write_mem(0x1FFFF, 0x6666);
  bus_destination(BD_BANK, 1);
  bus_destination(BD_MD, 0x7777);
  reset_cpu(false);
  EXPECT_EQ(Bnk_reg, 0);
  EXPECT_EQ(wr_flg, 1);
  EXPECT_EQ(Md_reg, 0x7777);
  EXPECT_EQ(read_mem(0x100), 0x5555u);
  bus_destination(BD_MA, 0x0200);
  EXPECT_EQ(read_mem(0x200), 0x7777u);
  reset_cpu(true);
  for (unsigned a = 0; a < MEM_WORDS; ++a) ASSERT_EQ(mem[a], 0) << a;
}

} // namespace
