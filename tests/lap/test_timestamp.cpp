// The lap timestamp's fixed-point division by 10 on the 64-bit product.
#include <gtest/gtest.h>

#include "application_vkt.h"

namespace {

TEST(LapTimestamp, IsTheFixedPointTenthOfTheTimestamp) {
  struct Case {
    uint32_t ts, want;
  };
  // A 32-bit product shifted by 27 would give 0..31 (12345 → 18, 2^32 − 1 → 31).
  const Case cases[] = {
      {0, 0},
      {9, 0},
      {10, 1},
      {12345, 1234},
      {671088639, 67108864},      // from here one unit above ts / 10 (67108863)
      {2147483648u, 214748368},   // 4 above
      {4294967295u, 429496735},   // 6 above ts / 10 near 2^32: about 6 ms
  };
  for (const Case& c : cases) EXPECT_EQ(application_vkt_lapTimestamp(c.ts), c.want) << c.ts;
}

}  // namespace
