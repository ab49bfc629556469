#pragma once
// Console services: the cell buffer of the program, the console's text path
// and the keyboard, over a console device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_device.h"

constexpr uint8_t CursorHidden = 0;
constexpr uint8_t CursorUnderline = 1;

constexpr int kMaxScreenColumns = 240;
constexpr int kMaxScreenRows = 255;
// The smallest console the screens fit on. On a smaller one a notice says
// so instead, until the console is made large enough.
constexpr int kNeededColumns = 80;
constexpr int kNeededRows = 25;

struct ConsoleServices {
  std::unique_ptr<ConsoleDevice> OwnedDevice;
  ConsoleDevice* Device = nullptr;  // null until ScreenInit, and when none could be had
  bool Restored = false;

  // The screen the program draws on: the console's size at the start, and
  // never less than 80 x 25, so that the screens are the same whatever the
  // console does later.
  int ScreenColumns = 80;
  int ScreenRows = 25;
  std::vector<ScreenCell> ScreenBuffer;  // what the program draws into
  std::vector<ScreenCell> Flushed;       // ScreenBuffer as of the last flush
  std::vector<ScreenCell> Shown;         // what the console shows, text path included

  uint8_t CurrentAttr = 7;
  // The text window and the cursor, in 1-based screen positions.
  int WindowLeft = 1, WindowTop = 1, WindowRight = 80, WindowBottom = 25;
  int CursorColumn = 1, CursorRow = 1;

  int PendingCode = -1;  // the key code GetKey returns after a 0
  bool HaveQueuedKey = false;
  PcKey QueuedKey;

  // The console's own size as last seen. While it is smaller than 80 x 25
  // it shows the notice instead of the screen, and only Esc reaches the
  // program as a key; the screen is shown again once the console is large
  // enough.
  int DeviceColumns = 80, DeviceRows = 25;
  bool TooSmall = false;
  int NoticeBottom = 0;  // the notice's last row, 0-based
  int CursorShape = -1;  // as the program last set it; -1 never
  // The first row the program's own end clears and puts the cursor on, so
  // that an end it does not come to (a signal) leaves the same; 0: none.
  int EndRow = 0;
};

extern ConsoleServices Console;

// Opens the platform's console; without one the program stops with runtime
// error 103.
void ScreenInit();
// The same over a given device (tests, benchmarks). The device must outlive
// the console services' use of it.
void ScreenInit(ConsoleDevice& device);
// Puts the console back as it was found; the contents stay.
void ScreenDone();

// The first screen row (1-based) the program's own end clears, the
// cursor then at its start: an end the program does not come to itself
// (Ctrl-C, SIGTERM, SIGHUP, a crash) leaves the console so too. 0: such an
// end leaves the console as it shows. While the notice shows, the cursor
// goes below it, as ScreenDone puts it.
void SetEndRow(int row);

void ScreenFlush(bool force);
void SetCursorShape(uint8_t shape);
void CursorTo(int column, int row);
void SetTextWindow(int left, int top, int right, int bottom);
void ClearWindow();
void ConsoleWrite(const std::string& text);

bool KeyAvailable();
uint8_t GetKey();

// The cell index of a 1-based screen position.
inline size_t CellIndex(int column, int row) {
  return static_cast<size_t>(row - 1) * static_cast<size_t>(Console.ScreenColumns) +
         static_cast<size_t>(column - 1);
}
