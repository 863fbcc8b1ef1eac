// The serial layer's small helpers: the hex word, the range test, and memory blocks from
// DOS when it is there, from the heap when not, null when a request cannot be met.
#include "comm/helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "comm_fixture.h"
#include "machine/cpu.h"

namespace {

TEST(AllocBlock, WithoutDosEveryBlockIsItsOwn) {
  machine::IntHandler saved = machine::IntVecSet(0x21) ? machine::GetIntVec(0x21) : nullptr;
  machine::SetIntVec(0x21, nullptr);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(AllocBlock(a, 5000));
  ASSERT_TRUE(AllocBlock(b, 100));
  // Blocks that overlapped would let the port record and both rings write over each other.
  auto* pa = static_cast<uint8_t*>(a);
  auto* pb = static_cast<uint8_t*>(b);
  EXPECT_TRUE(pb >= pa + 5000 || pb + 100 <= pa);
  FreeBlock(b, 100);
  FreeBlock(a, 5000);
  EXPECT_EQ(a, nullptr);
  machine::SetIntVec(0x21, saved);
}

class HelpersTest : public CommTest {};

TEST_F(HelpersTest, HelpersHexAllocRange) {
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  void* p = nullptr;
  FreeBlock(p, 10);  // null: nothing
  std::vector<void*> blocks;
  void* q = nullptr;
  while (AllocBlock(q, 60000)) blocks.push_back(q);
  EXPECT_EQ(q, nullptr) << "memory requests that cannot be met give null";
  EXPECT_LE(blocks.size(), 11u);
  for (void*& b : blocks) FreeBlock(b, 60000);
  EXPECT_TRUE(AllocBlock(q, 60000));
  FreeBlock(q, 60000);
  EXPECT_EQ(q, nullptr);
}
}  // namespace
