// Memory blocks of the serial layer: from DOS when it is there, from the heap when not.
#include "comm/helpers.h"

#include <gtest/gtest.h>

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

}  // namespace
