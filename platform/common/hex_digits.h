#pragma once
// Numbers in hexadecimal, as the runtime-error reports write addresses.

#include <cstdint>
#include <string>

// The low `digits` hexadecimal digits of `value`, most significant first,
// upper case, with leading zeros: HexDigits(0xB8, 4) is "00B8".
std::string HexDigits(uint32_t value, int digits);
