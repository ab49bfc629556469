#pragma once
// What the console services need from a console: a grid of cells, a cursor
// and a keyboard. The device is dumb; the console services own the logic.

#include <cstdint>
#include <memory>
#include <string>

// One cell: CP437 character byte in the low byte, attribute in the high byte.
using ScreenCell = uint16_t;

inline ScreenCell MakeCell(uint8_t character, uint8_t attribute) {
  return static_cast<ScreenCell>(character | (attribute << 8));
}
inline uint8_t CellChar(ScreenCell cell) {
  return static_cast<uint8_t>(cell & 0xFF);
}
inline uint8_t CellAttr(ScreenCell cell) {
  return static_cast<uint8_t>(cell >> 8);
}

// A key as a PC keyboard gives it: a character (Char != 0), or Char == 0 and
// the PC key code in Code for a key without a character.
struct PcKey {
  uint8_t Char = 0;
  uint8_t Code = 0;
  bool operator==(const PcKey&) const = default;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // The console's size in cells now. It may change while the program runs
  // (a terminal window made larger or smaller).
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;

  // Shows the cells of the rectangle left..right x top..bottom (0-based,
  // inclusive). `cells` is the whole screen, row-major, `stride` cells a row.
  // What lies outside the console is not shown.
  virtual void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                         int stride) = 0;

  // Places the cursor (0-based) and sets its shape: hidden, or a visible underline.
  virtual void PlaceCursor(int column, int row) = 0;
  virtual void SetCursorVisible(bool visible) = 0;

  // Waits up to timeoutMs milliseconds (negative: for ever) for the next key.
  // Returns false when none came in time, and may return false early when
  // the console's size changed. Never spins.
  virtual bool ReadKey(int timeoutMs, PcKey& key) = 0;

  // Puts the console back as it was found. Called once, at the end.
  virtual void Restore() = 0;

  // Where an end the program does not come to itself (Ctrl-C, SIGTERM,
  // SIGHUP, a crash) leaves the console, so that it looks as the program's
  // own end leaves it: the cursor at the start of `row` (0-based), and with
  // `clearBelow` every cell from there down blank in attribute 7. A row below
  // 0: the console is left as it shows. A console that cannot be ended from
  // outside the program ignores it.
  virtual void SetEndPlace(int /*row*/, bool /*clearBelow*/) {}
};

// The platform's console; nullptr when no console can be had. `failure` then
// says why in a few words for the user when there is a console that cannot
// be taken over ("the terminal refuses raw mode (Input/output error)"); it is
// empty when there is no console at all.
std::unique_ptr<ConsoleDevice> OpenConsoleDevice(std::string& failure);

// Why the platform's console cannot show the screens (a terminal that cannot
// move its cursor or show colours), in a few words naming it for the user:
// "TERM=dumb". Empty when it can, and when there is no console at all.
std::string ConsoleCannotDraw();
