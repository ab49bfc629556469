/*
 * Writes digits from the right, four bits each; higher bits of `value` are dropped.
 */
#include "platform/common/hex_digits.h"

std::string HexDigits(uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 15];
    value >>= 4;
  }
  return text;
}
