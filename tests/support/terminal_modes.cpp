/*
 * Replays each "ESC [ ?" sequence in a program's output over a starting mode map: h sets and l
 * resets every listed mode, while s saves and r restores them only when savesModes is set. The
 * saved map lives only for one call.
 */
#include "support/terminal_modes.h"

#include <vector>

PrivateModes PrivateModesAfter(const std::string& output, PrivateModes modes, bool savesModes) {
  PrivateModes saved;
  for (size_t at = output.find("\x1b[?"); at != std::string::npos;
       at = output.find("\x1b[?", at + 1)) {
    size_t end = at + 3;
    // Parameters split on ';' and empty ones count as mode 0, so "ESC [ ? 7 ; 25 l" resets 7 and
    // 25.
    std::vector<int> numbers{0};
    while (end < output.size() &&
           ((output[end] >= '0' && output[end] <= '9') || output[end] == ';')) {
      if (output[end] == ';') {
        numbers.push_back(0);
      } else {
        numbers.back() = numbers.back() * 10 + (output[end] - '0');
      }
      ++end;
    }
    // A sequence cut off by the end of the output has no final byte, so the scan stops there.
    if (end >= output.size()) break;
    const char final = output[end];
    for (int mode : numbers) {
      if (final == 'h' || final == 'l') {
        modes[mode] = final == 'h';
      } else if (final == 's' && savesModes) {
        saved[mode] = modes[mode];
      } else if (final == 'r' && savesModes && saved.count(mode) != 0) {
        modes[mode] = saved[mode];
      }
    }
  }
  return modes;
}
