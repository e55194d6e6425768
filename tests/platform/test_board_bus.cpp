// The board's register bus: windows by physical address, overlaps refused, unmapped reads counted.
#include <gtest/gtest.h>

#include <cstdint>

#include "board.h"

namespace {

// Two small register models are attached to the bus at neighbouring addresses, and one test checks
// that accesses reach the right one and that bad attachments are refused.
class Scratch : public BoardModel {
public:
  uint32_t regs[4] = {};
  // Byte offset to word index, so 0xC gives register 3.
  uint32_t read(uint32_t off) override { return regs[(off / 4) % 4]; }
  void write(uint32_t off, uint32_t v) override { regs[(off / 4) % 4] = v; }
};

TEST(BoardBus, RoutesByAddressAndRefusesOverlaps) {
  // Static because the bus hands these pointers back later.
  static Scratch a, b;
  ASSERT_EQ(board_attach(0x43C00000, 0x10, &a), 0);
  ASSERT_EQ(board_attach(0x43C10000, 0x10, &b), 0);
  EXPECT_EQ(board_attach(0x43C00008, 0x10, &b), -1); // overlaps a
  EXPECT_EQ(board_attach(0x43C20002, 0x10, &b), -1); // unaligned
  EXPECT_EQ(board_attach(0x43C20000, 0x10, nullptr), -1);
  board_write32(0x43C00004, 0xCAFE);
  board_write32(0x43C1000C, 0xBEEF);
  EXPECT_EQ(a.regs[1], 0xCAFEu);
  EXPECT_EQ(b.regs[3], 0xBEEFu);
  EXPECT_EQ(board_read32(0x43C00004), 0xCAFEu);
  EXPECT_EQ(board_model_at(0x43C1000C), &b);
  // Counted from here: the read and the write below add one each.
  uint64_t faults = board_bus_faults();
  EXPECT_EQ(board_read32(0x43C00010), 0u); // just past a's window
  board_write32(0x50000000, 1);
  EXPECT_EQ(board_bus_faults(), faults + 2);
}

}  // namespace
