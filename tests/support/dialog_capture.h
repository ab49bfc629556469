#pragma once
// A console device over a MemoryConsole that notes what the screen shows
// each time the program waits for a key, and reads the message dialog on it
// (if any), so that a test can check every screen and dialog a sequence
// showed after the dialogs have closed.

#include <optional>
#include <string>
#include <vector>

#include "support/memory_console.h"

// A message dialog as the screen showed it.
struct ShownDialog {
  std::vector<std::string> Lines;    // the text lines, blanks around each trimmed
  std::vector<int> LineColumns;      // where each line starts, from the frame's left; -1 when empty
  std::vector<std::string> Buttons;  // the captions, left to right
  int Focused = -1;                  // the button with the focus, 0-based
};

// What the console showed while the program waited for one key.
struct KeyWait {
  int Columns = 0;
  int CursorColumn = 0, CursorRow = 0;  // 1-based
  std::vector<ScreenCell> Cells;        // row by row
  std::vector<ScreenCell> Buffer;       // Console.ScreenBuffer at that moment
  std::vector<std::string> Rows;        // every row's characters, top to bottom
  std::optional<ShownDialog> Dialog;

  // 1-based positions, as on the MemoryConsole.
  ScreenCell Cell(int column, int row) const {
    return Cells[static_cast<size_t>(row - 1) * Columns + (column - 1)];
  }
  uint8_t Char(int column, int row) const { return CellChar(Cell(column, row)); }
  uint8_t Attr(int column, int row) const { return CellAttr(Cell(column, row)); }
  std::string Text(int column, int row, int count) const {
    return Rows[static_cast<size_t>(row - 1)].substr(static_cast<size_t>(column - 1),
                                                     static_cast<size_t>(count));
  }
  // The bottom row with trailing blanks trimmed: the status line.
  std::string StatusLine() const;
  // True when some row holds `text`.
  bool Shows(const std::string& text) const;
};

class DialogCapture final : public ConsoleDevice {
 public:
  explicit DialogCapture(MemoryConsole& console) : console_(console) {}

  int Columns() const override { return console_.Columns(); }
  int Rows() const override { return console_.Rows(); }
  void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                 int stride) override {
    console_.ShowCells(left, top, right, bottom, cells, stride);
  }
  void PlaceCursor(int column, int row) override { console_.PlaceCursor(column, row); }
  void SetCursorVisible(bool visible) override { console_.SetCursorVisible(visible); }
  // Notes the screen before a blocking read: what the user looks at while
  // the program waits.
  bool ReadKey(int timeoutMs, PcKey& key) override;
  void Restore() override { console_.Restore(); }
  void SetEndPlace(int row, bool clearBelow) override { console_.SetEndPlace(row, clearBelow); }

  // One entry per key the program waited for.
  const std::vector<KeyWait>& Waits() const { return waits_; }
  // Forgets the waits noted so far.
  void ClearWaits() { waits_.clear(); }

 private:
  MemoryConsole& console_;
  std::vector<KeyWait> waits_;
};
