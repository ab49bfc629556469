// PutText and PutTextViaConsole with random texts, positions, widths and
// attributes, centred or not, on a console of random size (1 x 1 to 240 x
// 100): nothing is written outside the screen buffer, the console is never
// asked to show a cell it does not have or to put the cursor outside it, the
// buffer keeps its size, after each write the console shows what the buffer
// holds, and the console device shows what the console services take it to
// show (the text path's writes included).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/memory_console.h"
#include "textui/console.h"
#include "textui/draw.h"

namespace {

void CheckConsole(const MemoryConsole& device, size_t cells) {
  for (const std::string& fault : device.Faults()) std::fprintf(stderr, "%s\n", fault.c_str());
  FUZZ_CHECK(device.Faults().empty());
  FUZZ_CHECK(Console.ScreenBuffer.size() == cells);
  FUZZ_CHECK(Console.Flushed == Console.ScreenBuffer);
  // A console too small for the screens shows the notice instead.
  if (!Console.TooSmall) FUZZ_CHECK(device.Cells() == Console.Shown);
}

// Reads the input front to back; zeros once it runs out.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int16_t Short() { return static_cast<int16_t>(Byte() | (Byte() << 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int columns = 1 + in.Byte() % 240, rows = 1 + in.Byte() % 100;
  MemoryConsole device(columns, rows);
  StartConsole(device);
  // A console smaller than 80 x 25 gets a screen of that size all the same.
  const size_t cells = static_cast<size_t>(std::max(columns, 80)) * std::max(rows, 25);
  CheckConsole(device, cells);

  while (in.at < in.size) {
    const uint8_t how = in.Byte();
    SetCentring((how & 1) != 0, (how & 2) != 0);
    // Positions and widths as 16-bit numbers: far outside the screen on
    // either side as well as on it.
    const int column = (how & 4) ? in.Short() : in.Byte() % 90 - 4;
    const int row = (how & 8) ? in.Short() : in.Byte() % 40 - 4;
    const int width = (how & 16) ? in.Short() : in.Byte() % 100;
    const uint8_t attribute = in.Byte();
    const size_t length = in.Byte();
    std::string text;
    for (size_t i = 0; i < length && in.at < in.size; ++i) text += static_cast<char>(in.Byte());
    if (how & 32) {
      PutTextViaConsole(column, row, attribute, text, width);
    } else {
      PutText(column, row, attribute, text, width);
    }
    CheckConsole(device, cells);
  }
  Console = ConsoleServices{};
  return 0;
}
