// The console on Windows: cells through WriteConsoleOutputA (they show in the
// console's output code page), keys from ReadConsoleInputA, waiting on the
// input handle. Drawn into the console's window where it stands, so the
// screen buffer and what scrolled out of view stay as they were.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <vector>

#include "platform/common/win32_keys.h"
#include "platform/console_device.h"
#include "platform/win32/console_events.h"

namespace {

constexpr int kMaxColumns = 240;
// Older consoles refuse a WriteConsoleOutput buffer of 64 KiB or more.
constexpr int kMaxCellsPerWrite = 8000;
constexpr DWORD kCursorSize = 10;  // per cent of the cell: an underline

// What the console was like when the program took it over. Plain storage:
// the console event handler restores from it on its own thread.
struct ConsoleState {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD savedMode = 0;
  CONSOLE_CURSOR_INFO savedCursor{};
  WORD savedAttributes = 7;
  UINT savedInputCodePage = 0;
  volatile LONG active = 0;
  // Where an end the program does not come to leaves the console
  // (SetEndPlace), changed under the console event lock: the row in the
  // program's window, -1 none, whether the rows from there down are
  // cleared, and the window.
  int endRow = -1;
  bool endClears = false;
  SHORT left = 0, top = 0;
  int columns = 80, rows = 25;
};
ConsoleState console;

void RestoreConsole() {
  if (InterlockedExchange(&console.active, 0) == 0) return;
  SetConsoleMode(console.input, console.savedMode);
  SetConsoleCursorInfo(console.output, &console.savedCursor);
  SetConsoleTextAttribute(console.output, console.savedAttributes);
  if (console.savedInputCodePage != 0) SetConsoleCP(console.savedInputCodePage);
}

// The program ends without coming to its own end (Ctrl-C, Ctrl-Break, the
// console closed, a crash): the console is left as that end leaves it, then
// put back.
void EndConsole() {
  if (console.active != 0 && console.endRow >= 0 && console.endRow < console.rows) {
    DWORD done = 0;
    for (int row = console.endClears ? console.endRow : console.rows; row < console.rows; ++row) {
      const COORD at{console.left, static_cast<SHORT>(console.top + row)};
      const auto cells = static_cast<DWORD>(console.columns);
      FillConsoleOutputCharacterA(console.output, ' ', cells, at, &done);
      FillConsoleOutputAttribute(console.output, 7, cells, at, &done);
    }
    SetConsoleCursorPosition(console.output,
                             COORD{console.left, static_cast<SHORT>(console.top + console.endRow)});
  }
  RestoreConsole();
}

void OnStdTerminate() {
  EndConsole();
  std::abort();
}

HANDLE OpenConsoleFile(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

void CloseConsoleFiles() {
  if (console.input != INVALID_HANDLE_VALUE) CloseHandle(console.input);
  if (console.output != INVALID_HANDLE_VALUE) CloseHandle(console.output);
  console.input = console.output = INVALID_HANDLE_VALUE;
}

// The console itself, whatever standard input and output were redirected to.
bool OpenConsoleFiles() {
  console.input = OpenConsoleFile("CONIN$");
  console.output = OpenConsoleFile("CONOUT$");
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleMode(console.input, &mode) && GetConsoleScreenBufferInfo(console.output, &info))
    return true;
  CloseConsoleFiles();
  return false;
}

class Win32Console final : public ConsoleDevice {
 public:
  explicit Win32Console(const SMALL_RECT& window) : left_(window.Left), top_(window.Top) {
    TakeSize(window);
    console.left = left_;
    console.top = top_;
    console.endRow = -1;
  }

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }

  void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                 int stride) override {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, columns_ - 1);
    bottom = std::min(bottom, rows_ - 1);
    if (left > right || top > bottom) return;
    const int width = right - left + 1;
    const int band = std::max(1, kMaxCellsPerWrite / width);
    ConsoleEventLock lock;
    for (int first = top; first <= bottom; first += band) {
      const int last = std::min(bottom, first + band - 1);
      const int height = last - first + 1;
      buffer_.resize(static_cast<size_t>(width) * height);
      for (int row = 0; row < height; ++row) {
        const ScreenCell* from = cells + static_cast<size_t>(first + row) * stride + left;
        CHAR_INFO* to = &buffer_[static_cast<size_t>(row) * width];
        for (int column = 0; column < width; ++column) {
          to[column].Char.AsciiChar = static_cast<CHAR>(CellChar(from[column]));
          to[column].Attributes = CellAttr(from[column]);
        }
      }
      SMALL_RECT region{static_cast<SHORT>(left_ + left), static_cast<SHORT>(top_ + first),
                        static_cast<SHORT>(left_ + right), static_cast<SHORT>(top_ + last)};
      WriteConsoleOutputA(console.output, buffer_.data(),
                          COORD{static_cast<SHORT>(width), static_cast<SHORT>(height)}, COORD{0, 0},
                          &region);
    }
  }

  void PlaceCursor(int column, int row) override {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return;
    ConsoleEventLock lock;
    SetConsoleCursorPosition(
        console.output, COORD{static_cast<SHORT>(left_ + column), static_cast<SHORT>(top_ + row)});
  }

  void SetCursorVisible(bool visible) override {
    const CONSOLE_CURSOR_INFO info{kCursorSize, visible ? TRUE : FALSE};
    ConsoleEventLock lock;
    SetConsoleCursorInfo(console.output, &info);
  }

  bool ReadKey(int timeoutMs, PcKey& key) override {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      if (!keys_.empty()) {
        key = keys_.front();
        keys_.pop_front();
        return true;
      }
      DWORD wait = INFINITE;
      if (timeoutMs >= 0) {
        const ULONGLONG passed = GetTickCount64() - start;
        const auto limit = static_cast<ULONGLONG>(timeoutMs);
        wait = passed >= limit ? 0 : static_cast<DWORD>(limit - passed);
      }
      const DWORD woke = WaitForSingleObject(console.input, wait);
      if (woke == WAIT_TIMEOUT) return false;
      if (woke != WAIT_OBJECT_0) HangUp();
      DWORD pending = 0;
      if (!GetNumberOfConsoleInputEvents(console.input, &pending)) HangUp();
      // Events that are no keys are dropped; the next wait has what is left
      // of the timeout. A change of the window's size ends the wait without
      // a key, so that the console services look at the new size.
      if (pending > 0) ReadEvents(std::min<DWORD>(pending, kRecordsPerRead));
      if (FollowWindowSize() && keys_.empty()) return false;
    }
  }

  void Restore() override {
    {
      ConsoleEventLock lock;
      RestoreConsole();
    }
    CloseConsoleFiles();
  }

  void SetEndPlace(int row, bool clearBelow) override {
    ConsoleEventLock lock;
    console.endRow = row;
    console.endClears = clearBelow;
  }

 private:
  static constexpr DWORD kRecordsPerRead = 32;

  void TakeSize(const SMALL_RECT& window) {
    columns_ = std::min(window.Right - window.Left + 1, kMaxColumns);
    rows_ = window.Bottom - window.Top + 1;
    ConsoleEventLock lock;
    console.columns = columns_;
    console.rows = rows_;
  }

  // The window's size now, after a console event (a change of the buffer's
  // size comes as one); true when it changed. The program goes on drawing
  // where the window stood at the start.
  bool FollowWindowSize() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console.output, &info)) return false;
    const int columns = columns_, rows = rows_;
    TakeSize(info.srWindow);
    return columns != columns_ || rows != rows_;
  }

  void ReadEvents(DWORD count) {
    INPUT_RECORD records[kRecordsPerRead];
    DWORD read = 0;
    if (!ReadConsoleInputA(console.input, records, count, &read)) HangUp();
    for (DWORD i = 0; i < read; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
      Win32KeyEvent translated;
      translated.KeyDown = event.bKeyDown != FALSE;
      translated.VirtualKey = event.wVirtualKeyCode;
      translated.ScanCode = event.wVirtualScanCode;
      translated.Char = static_cast<uint8_t>(event.uChar.AsciiChar);
      translated.ControlState = event.dwControlKeyState;
      PcKey key;
      if (!TranslateWin32Key(translated, key)) continue;
      // A held key comes as one event with a repeat count.
      for (WORD n = std::max<WORD>(event.wRepeatCount, 1); n > 0; --n) keys_.push_back(key);
    }
  }

  // The console went away under the program: nothing more can be shown or
  // read, so the program ends as it would when the console is closed.
  [[noreturn]] void HangUp() {
    EndConsole();
    ExitProcess(0xC000013A);
  }

  SHORT left_, top_;  // where the window stood in the screen buffer at the start
  int columns_ = 80, rows_ = 25;
  std::vector<CHAR_INFO> buffer_;
  std::deque<PcKey> keys_;
};

}  // namespace

// Any console that opens can be taken over: `failure` stays empty.
std::unique_ptr<ConsoleDevice> OpenConsoleDevice(std::string& failure) {
  failure.clear();
  if (!OpenConsoleFiles()) {
    if (!AllocConsole() || !OpenConsoleFiles()) return nullptr;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleMode(console.input, &console.savedMode) ||
      !GetConsoleScreenBufferInfo(console.output, &info)) {
    CloseConsoleFiles();
    return nullptr;
  }
  console.savedAttributes = info.wAttributes;
  if (!GetConsoleCursorInfo(console.output, &console.savedCursor)) {
    console.savedCursor = CONSOLE_CURSOR_INFO{25, TRUE};
  }
  console.savedInputCodePage = GetConsoleCP();
  console.active = 1;

  // Key events and changes of the buffer's size only: no line editing or
  // echo, no mouse events and no terminal sequences in place of keys. Ctrl-C stays a signal, which
  // the event handler turns into an orderly end.
  DWORD mode = console.savedMode;
  mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT |
                              ENABLE_VIRTUAL_TERMINAL_INPUT);
  mode |= ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
  SetConsoleMode(console.input, mode);
  // Wine's console on a terminal leaves the terminal in line mode until
  // input is first asked for; a key typed at the first screen would come
  // through it cooked (Enter as Ctrl-Enter). Asking now settles it.
  WaitForSingleObject(console.input, 0);
  // A typed byte then means the character the screen shows for it.
  const UINT outputCodePage = GetConsoleOutputCP();
  if (outputCodePage != 0 && outputCodePage != console.savedInputCodePage)
    SetConsoleCP(outputCodePage);

  InstallConsoleEventHandler(EndConsole);
  std::set_terminate(OnStdTerminate);
  return std::make_unique<Win32Console>(info.srWindow);
}

// A Windows console always draws.
std::string ConsoleCannotDraw() {
  return {};
}
