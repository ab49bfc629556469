/*
 * Keeps three cell buffers over one console device: the program draws into ScreenBuffer,
 * ScreenFlush copies the changed rectangle into Flushed and Shown and sends it to the device, and
 * ConsoleWrite's text path writes straight into Shown inside the text window. The screen's size is
 * fixed at ScreenInit and is never less than 80 x 25, while the device's size is read again before
 * every key read. When the device is smaller, a centred notice replaces the screen and only Esc
 * passes as a key; when it grows back, Shown is drawn again. Keys come out of GetKey one byte at a
 * time, an extended key as 0 and then its code.
 */
#include "textui/console.h"

#include <algorithm>

#include "platform/pc_keys.h"
#include "platform/process.h"
#include "textui/draw.h"

ConsoleServices Console;

namespace {

// Registered by ScreenInit with AddFinalProc, so that the console is put back when the program
// ends.
void RestoreAtEnd() {
  ScreenDone();
}

// Every drawing helper checks this, so Shown still changes while the notice shows, and
// ShowScreenAgain can bring the changes back later.
bool DeviceShowsScreen() {
  return Console.Device != nullptr && !Console.Restored && !Console.TooSmall;
}

void ShowRect(int left, int top, int right, int bottom) {
  if (!DeviceShowsScreen()) return;
  // The rectangle is 1-based and inclusive and goes to the device 0-based, with Shown and its row
  // stride ScreenColumns, so the device reads it out of the whole buffer.
  Console.Device->ShowCells(left - 1, top - 1, right - 1, bottom - 1, Console.Shown.data(),
                            Console.ScreenColumns);
}

void PlaceDeviceCursor() {
  if (!DeviceShowsScreen()) return;
  Console.Device->PlaceCursor(Console.CursorColumn - 1, Console.CursorRow - 1);
}

bool TooSmall(int columns, int rows) {
  return columns < kNeededColumns || rows < kNeededRows;
}

// Up to `width` characters of `text` a line, broken between words where it
// can be.
std::vector<std::string> WrapWords(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    const std::string joined = line.empty() ? word : line + " " + word;
    // A word on an empty line is taken whatever its length and cut to the width below; e.g. "ab cd
    // ef" at width 5 gives "ab cd" and "ef".
    if (static_cast<int>(joined.size()) <= width || line.empty()) {
      line = joined;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& each : lines) each = each.substr(0, static_cast<size_t>(width));
  return lines;
}

// Tells the device where an end the program does not come to leaves the
// console: as ScreenDone leaves it while the notice shows, else as the
// program's own end.
void TellDeviceEndPlace() {
  if (Console.Device == nullptr) return;
  // With the notice showing, the end place is the row below it, kept within the device's last row;
  // otherwise it is EndRow - 1, which is -1 while no end row is set.
  if (Console.TooSmall) {
    Console.Device->SetEndPlace(std::min(Console.NoticeBottom + 1, Console.DeviceRows - 1), false);
  } else {
    Console.Device->SetEndPlace(Console.EndRow - 1, true);
  }
}

// The notice alone on the console, centred, and the cursor hidden.
void ShowNotice() {
  const int columns = Console.DeviceColumns, rows = Console.DeviceRows;
  if (columns < 1 || rows < 1) return;
  const std::string notice = "tirven-update needs at least " + std::to_string(kNeededColumns) +
                             " x " + std::to_string(kNeededRows) + "; this terminal is " +
                             std::to_string(columns) + " x " + std::to_string(rows);
  // One line where it fits, else what is needed on one and what there is on
  // the next, each broken between words where it must be.
  std::vector<std::string> lines;
  if (static_cast<int>(notice.size()) <= columns) {
    lines.push_back(notice);
  } else {
    // split lies just past the ';', so the first part keeps it and the second starts after the
    // blank. On a 40 x 10 console the 62-character notice becomes "tirven-update needs at least 80
    // x 25;" (37) and "this terminal is 40 x 10" (24).
    const size_t split = notice.find("; ") + 1;
    for (const std::string& part : {notice.substr(0, split), notice.substr(split + 1)}) {
      for (std::string& line : WrapWords(part, columns)) lines.push_back(std::move(line));
    }
  }
  std::vector<ScreenCell> cells(static_cast<size_t>(columns) * rows, MakeCell(' ', 7));
  // Centred vertically; for those two lines on 10 rows, top is 4, the lines go on rows 4 and 5,
  // and NoticeBottom ends at 5. Wrapped lines never exceed the width, so left is never negative:
  // (40 - 37) / 2 = 1.
  const int top = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  Console.NoticeBottom = top;
  for (size_t n = 0; n < lines.size() && top + static_cast<int>(n) < rows; ++n) {
    const int row = top + static_cast<int>(n);
    const int left = (columns - static_cast<int>(lines[n].size())) / 2;
    for (size_t i = 0; i < lines[n].size(); ++i) {
      cells[static_cast<size_t>(row) * columns + left + i] =
          MakeCell(static_cast<uint8_t>(lines[n][i]), 7);
    }
    Console.NoticeBottom = row;
  }
  // The cursor stays hidden until ShowScreenAgain applies the program's shape again.
  Console.Device->SetCursorVisible(false);
  Console.Device->ShowCells(0, 0, columns - 1, rows - 1, cells.data(), columns);
  TellDeviceEndPlace();
}

// The screen again after the notice: every cell of the console, blank where
// the console is larger than the screen, and the cursor as the program has it.
void ShowScreenAgain() {
  const int columns = Console.DeviceColumns, rows = Console.DeviceRows;
  std::vector<ScreenCell> cells(static_cast<size_t>(columns) * rows, MakeCell(' ', 7));
  // Only the overlap is copied; a 100 x 30 console over an 80 x 25 screen shows the screen at the
  // top left, with blanks beside and below it.
  for (int row = 0; row < std::min(rows, Console.ScreenRows); ++row) {
    std::copy_n(Console.Shown.begin() + CellIndex(1, row + 1),
                std::min(columns, Console.ScreenColumns),
                cells.begin() + static_cast<ptrdiff_t>(row) * columns);
  }
  Console.Device->ShowCells(0, 0, columns - 1, rows - 1, cells.data(), columns);
  // CursorShape -1 means the program never set a shape, so the cursor stays hidden, as the notice
  // left it.
  if (Console.CursorShape >= 0)
    Console.Device->SetCursorVisible(Console.CursorShape == CursorUnderline);
  PlaceDeviceCursor();
  TellDeviceEndPlace();
}

// Shows the notice or the screen, as the console's size now asks.
void FollowConsoleSize() {
  const int columns = Console.Device->Columns(), rows = Console.Device->Rows();
  // Only a change of size does anything, and the screen's own size never follows it.
  if (columns == Console.DeviceColumns && rows == Console.DeviceRows) return;
  Console.DeviceColumns = columns;
  Console.DeviceRows = rows;
  // A console that is still too small but has been resized gets the notice drawn again, so that it
  // names the new size. A console that grows while it is large enough changes nothing.
  if (TooSmall(columns, rows)) {
    // Shown again at the new size, the size it names among it.
    Console.TooSmall = true;
    ShowNotice();
  } else if (Console.TooSmall) {
    Console.TooSmall = false;
    ShowScreenAgain();
  }
}

// The next key for the program. While the notice shows, a key typed at a
// screen the user cannot see answers nothing and is dropped; Esc still
// answers, so that the user can leave. `wait`: block until there is one
// (a change of size wakes the wait, the key wait goes on).
bool ReadConsoleKey(bool wait, PcKey& key) {
  for (;;) {
    FollowConsoleSize();
    // A timeout of -1 blocks and 0 polls. A blocking read that returns no key was woken, so the
    // loop checks the size again. A poll checks the size again before it returns false, so a
    // resize is shown at once.
    if (!Console.Device->ReadKey(wait ? -1 : 0, key)) {
      if (!wait) {
        FollowConsoleSize();
        return false;
      }
      continue;
    }
    // A key dropped while the notice shows loops back, so in poll mode it leads to another poll
    // and not to false.
    if (!Console.TooSmall || key == PcKey{kEsc, 0}) return true;
  }
}

// Scrolls the text window of the shown cells up by one row.
void ScrollWindowUp() {
  // Only the window's columns move, and only in Shown; ScreenBuffer and Flushed keep their cells.
  const int width = Console.WindowRight - Console.WindowLeft + 1;
  for (int row = Console.WindowTop; row < Console.WindowBottom; ++row) {
    std::copy_n(Console.Shown.begin() + CellIndex(Console.WindowLeft, row + 1), width,
                Console.Shown.begin() + CellIndex(Console.WindowLeft, row));
  }
  std::fill_n(Console.Shown.begin() + CellIndex(Console.WindowLeft, Console.WindowBottom), width,
              MakeCell(' ', Console.CurrentAttr));
}

// Without a console the text path still reaches the user: on standard output.
void WriteWithoutConsole(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // Control bytes other than newline are dropped; bytes from 0x7F up are written as they are.
    if (b == '\n' || b >= 0x20) out += c;
  }
  WriteStandardOutput(out);
}

}  // namespace

void ScreenInit() {
  Console = ConsoleServices{};
  std::string failure;
  std::unique_ptr<ConsoleDevice> device = OpenConsoleDevice(failure);
  if (device == nullptr) {
    // The advice goes to standard error only when TextUi supplies the hook.
    if (TextUi.NoConsoleAdvice != nullptr) WriteStandardError(TextUi.NoConsoleAdvice(failure));
    RunError(103);
  }
  ConsoleDevice& opened = *device;
  ScreenInit(opened);
  // The overload resets Console again, so ownership is stored after it; if it were stored before,
  // that reset would destroy the device that Console.Device points to.
  Console.OwnedDevice = std::move(device);
}

void ScreenInit(ConsoleDevice& device) {
  Console = ConsoleServices{};
  Console.Device = &device;
  Console.DeviceColumns = device.Columns();
  Console.DeviceRows = device.Rows();
  Console.TooSmall = TooSmall(Console.DeviceColumns, Console.DeviceRows);
  // The device's size is clamped to 80..240 columns and 25..255 rows; a 60 x 20 console gets an 80
  // x 25 screen and the notice, and a 300 x 60 console gets a 240 x 60 screen.
  Console.ScreenColumns = std::clamp(Console.DeviceColumns, kNeededColumns, kMaxScreenColumns);
  Console.ScreenRows = std::clamp(Console.DeviceRows, kNeededRows, kMaxScreenRows);
  const size_t cells = static_cast<size_t>(Console.ScreenColumns) * Console.ScreenRows;
  Console.ScreenBuffer.assign(cells, MakeCell(' ', 7));
  Console.Flushed = Console.ScreenBuffer;
  Console.Shown = Console.ScreenBuffer;
  Console.CurrentAttr = 7;
  // The window covers the whole screen, which can be larger than the header's 80 x 25 defaults.
  Console.WindowRight = Console.ScreenColumns;
  Console.WindowBottom = Console.ScreenRows;
  if (Console.TooSmall) ShowNotice();
  // While the notice shows, this draws nothing; the screen appears once the console is large
  // enough.
  ShowRect(1, 1, Console.ScreenColumns, Console.ScreenRows);
  PlaceDeviceCursor();
  AddFinalProc(RestoreAtEnd);
}

void ScreenDone() {
  // A second call, or a call before ScreenInit, does nothing, so both the final proc and an
  // explicit call can run.
  if (Console.Device == nullptr || Console.Restored) return;
  // Ended while the notice shows: it stays, and the shell goes on below it.
  if (Console.TooSmall)
    Console.Device->PlaceCursor(0, std::min(Console.NoticeBottom + 1, Console.DeviceRows - 1));
  Console.Device->Restore();
  Console.Restored = true;
}

void SetEndRow(int row) {
  Console.EndRow = row;
  // The device is told at once, so an end the program does not come to already leaves the console
  // this way.
  TellDeviceEndPlace();
}

void ScreenFlush(bool force) {
  // Before ScreenInit there are no buffers to compare.
  if (Console.ScreenBuffer.empty()) return;
  const int columns = Console.ScreenColumns;
  int left = 1, top = 1, right = columns, bottom = Console.ScreenRows;
  if (!force) {
    // The rectangle starts empty (left past the last column, right 0) and grows to hold every cell
    // that differs from Flushed; changes at row 3, column 10 and at row 5, column 20 give columns
    // 10 to 20 on rows 3 to 5.
    left = columns + 1, top = Console.ScreenRows + 1, right = 0, bottom = 0;
    for (int row = 1; row <= Console.ScreenRows; ++row) {
      const ScreenCell* now = &Console.ScreenBuffer[CellIndex(1, row)];
      const ScreenCell* then = &Console.Flushed[CellIndex(1, row)];
      int first = 0;
      while (first < columns && now[first] == then[first]) ++first;
      if (first == columns) continue;
      int last = columns - 1;
      while (now[last] == then[last]) --last;
      left = std::min(left, first + 1);
      right = std::max(right, last + 1);
      top = std::min(top, row);
      bottom = row;
    }
    if (right == 0) return;
  }
  // The whole rectangle is copied, unchanged cells included, so any text-path cells in Shown
  // inside it take ScreenBuffer's cells.
  for (int row = top; row <= bottom; ++row) {
    const size_t from = CellIndex(left, row);
    const int width = right - left + 1;
    std::copy_n(Console.ScreenBuffer.begin() + from, width, Console.Flushed.begin() + from);
    std::copy_n(Console.ScreenBuffer.begin() + from, width, Console.Shown.begin() + from);
  }
  ShowRect(left, top, right, bottom);
}

void SetCursorShape(uint8_t shape) {
  // The shape is recorded even while it isn't shown, so ShowScreenAgain can apply it; only the
  // underline shape makes the cursor visible.
  Console.CursorShape = shape;
  if (!DeviceShowsScreen()) return;
  Console.Device->SetCursorVisible(shape == CursorUnderline);
}

void CursorTo(int column, int row) {
  if (column < 1 || row < 1) return;
  // The position is relative to the window; with the window at column 10, row 5, CursorTo(3, 2)
  // gives column 12, row 6. A position outside the window leaves the cursor where it is.
  const int screenColumn = Console.WindowLeft + column - 1;
  const int screenRow = Console.WindowTop + row - 1;
  if (screenColumn > Console.WindowRight || screenRow > Console.WindowBottom) return;
  Console.CursorColumn = screenColumn;
  Console.CursorRow = screenRow;
  PlaceDeviceCursor();
}

void SetTextWindow(int left, int top, int right, int bottom) {
  // An invalid or oversized rectangle is ignored as a whole, and the old window and cursor stay.
  if (left < 1 || top < 1 || left > right || top > bottom) return;
  if (right > Console.ScreenColumns || bottom > Console.ScreenRows) return;
  Console.WindowLeft = left;
  Console.WindowTop = top;
  Console.WindowRight = right;
  Console.WindowBottom = bottom;
  CursorTo(1, 1);
}

void ClearWindow() {
  if (Console.Shown.empty()) return;
  // Only Shown is cleared, so a later flush of those cells brings ScreenBuffer's contents back.
  for (int row = Console.WindowTop; row <= Console.WindowBottom; ++row) {
    std::fill_n(Console.Shown.begin() + CellIndex(Console.WindowLeft, row),
                Console.WindowRight - Console.WindowLeft + 1, MakeCell(' ', Console.CurrentAttr));
  }
  ShowRect(Console.WindowLeft, Console.WindowTop, Console.WindowRight, Console.WindowBottom);
  CursorTo(1, 1);
}

void ConsoleWrite(const std::string& text) {
  // Before ScreenInit, after ScreenDone, and without a device, the text goes to standard output.
  if (Console.Device == nullptr || Console.Restored || Console.Shown.empty()) {
    WriteWithoutConsole(text);
    return;
  }
  int dirtyTop = Console.CursorRow, dirtyBottom = Console.CursorRow;
  bool scrolled = false;
  auto lineFeed = [&] {
    // A line feed keeps the column; only '\r' goes back to the window's left edge. At the bottom
    // row the window scrolls instead.
    if (Console.CursorRow < Console.WindowBottom) {
      ++Console.CursorRow;
    } else {
      ScrollWindowUp();
      scrolled = true;
    }
  };
  for (char c : text) {
    const uint8_t b = static_cast<uint8_t>(c);
    switch (b) {
      case '\r':
        Console.CursorColumn = Console.WindowLeft;
        break;
      case '\n':
        lineFeed();
        break;
      case '\b':
        if (Console.CursorColumn > Console.WindowLeft) --Console.CursorColumn;
        break;
      // BEL is ignored; every other byte, control bytes included, is written as a cell.
      case 7:
        break;
      default:
        Console.Shown[CellIndex(Console.CursorColumn, Console.CursorRow)] =
            MakeCell(b, Console.CurrentAttr);
        dirtyTop = std::min(dirtyTop, Console.CursorRow);
        dirtyBottom = std::max(dirtyBottom, Console.CursorRow);
        // Writing in the window's last column wraps: with the window spanning columns 1 to 80, the
        // 80th character puts the cursor at column 1 of the next row.
        if (++Console.CursorColumn > Console.WindowRight) {
          Console.CursorColumn = Console.WindowLeft;
          lineFeed();
        }
    }
    // This covers the row a line feed moved to, even when nothing is written on it.
    dirtyBottom = std::max(dirtyBottom, Console.CursorRow);
  }
  // A scroll moved every row of the window, so all of them are sent.
  if (scrolled) dirtyTop = Console.WindowTop, dirtyBottom = Console.WindowBottom;
  ShowRect(Console.WindowLeft, dirtyTop, Console.WindowRight, dirtyBottom);
  PlaceDeviceCursor();
}

bool KeyAvailable() {
  if (Console.PendingCode >= 0 || Console.HaveQueuedKey) return true;
  if (Console.Device == nullptr || Console.Restored) return false;
  // A key found by the poll is queued for GetKey, so asking does not lose it.
  Console.HaveQueuedKey = ReadConsoleKey(false, Console.QueuedKey);
  return Console.HaveQueuedKey;
}

uint8_t GetKey() {
  if (Console.PendingCode >= 0) {
    const uint8_t code = static_cast<uint8_t>(Console.PendingCode);
    Console.PendingCode = -1;
    return code;
  }
  PcKey key;
  if (Console.HaveQueuedKey) {
    key = Console.QueuedKey;
    Console.HaveQueuedKey = false;
  } else {
    // Without a console no key can come, and the program stops with runtime error 103, as
    // ScreenInit does.
    if (Console.Device == nullptr || Console.Restored) RunError(103);
    ReadConsoleKey(true, key);
  }
  if (key.Char != 0) return key.Char;
  // An extended key returns 0 now and its code on the next call.
  Console.PendingCode = key.Code;
  return 0;
}
