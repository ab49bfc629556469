/*
 * Checks that HexDigits writes upper-case hex padded with zeros to the given width, keeping only
 * the lowest digits when the value is wider: 0x1FF in 2 gives "FF".
 */
#include "platform/common/hex_digits.h"

#include <gtest/gtest.h>

namespace {

TEST(HexDigitsTest, UpperCaseWithLeadingZerosCutToTheLowDigits) {
  struct Case {
    uint32_t value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0, 2, "00"},
      {0xB8, 2, "B8"},
      {0x1FF, 2, "FF"},
      {0xB8, 4, "00B8"},
      {0xABCD, 4, "ABCD"},
      {0x123456, 8, "00123456"},
      {0xFFFFFFFF, 8, "FFFFFFFF"},
      {0xABCDEF01, 4, "EF01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HexDigits(c.value, c.digits), c.text) << c.value << " in " << c.digits;
}

}  // namespace
