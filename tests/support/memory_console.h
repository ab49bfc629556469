#pragma once
// An in-memory console device for component tests, fuzzers and benchmarks:
// scripted keys and changes of size in, cells and cursor out.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_device.h"

// Scripted keys: a character key, or an extended key (0, then its code).
constexpr PcKey CharKey(uint8_t c) {
  return PcKey{c, 0};
}
constexpr PcKey ExtKey(uint8_t code) {
  return PcKey{0, code};
}

class MemoryConsole final : public ConsoleDevice {
 public:
  MemoryConsole(int columns = 80, int rows = 25);

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                 int stride) override;
  void PlaceCursor(int column, int row) override;
  void SetCursorVisible(bool visible) override { cursorVisible_ = visible; }
  // Takes the next scripted key; a scripted change of size ends the read
  // without one. When the script has run dry a test has gone wrong: that is
  // a fault, and the answer is Esc, so every dialog and menu still comes to
  // an end.
  bool ReadKey(int timeoutMs, PcKey& key) override;
  void Restore() override { restored_ = true; }
  void SetEndPlace(int row, bool clearBelow) override {
    endRow_ = row;
    endClears_ = clearBelow;
  }

  // Scripting, in the order the program reads: keys, characters typed, and
  // changes of size. Like a terminal, a console that changes its size keeps
  // the cells it has at both sizes and shows the new ones blank.
  void Press(const std::vector<PcKey>& keys);
  void Type(const std::string& characters);
  void ResizeTo(int columns, int rows);
  // Every key wait after the script is answered with `key`, no fault.
  void AnswerWhenDry(PcKey key) { whenDry_ = key; }
  // What is left of the script: keys and changes of size.
  size_t KeysLeft() const { return script_.size(); }

  // What went wrong, one line each: a cell shown or the cursor placed
  // outside the console, a key wait the script had no key for. Empty when
  // nothing did.
  const std::vector<std::string>& Faults() const { return faults_; }

  // What the console shows, 1-based positions.
  ScreenCell Cell(int column, int row) const;
  uint8_t Char(int column, int row) const { return CellChar(Cell(column, row)); }
  uint8_t Attr(int column, int row) const { return CellAttr(Cell(column, row)); }
  // The characters of a row from `column`, `count` cells.
  std::string Text(int column, int row, int count) const;
  std::string RowText(int row) const { return Text(1, row, columns_); }
  // Every cell, row by row.
  const std::vector<ScreenCell>& Cells() const { return cells_; }
  int CursorColumn() const { return cursorColumn_ + 1; }
  int CursorRow() const { return cursorRow_ + 1; }
  bool CursorVisible() const { return cursorVisible_; }
  bool Restored() const { return restored_; }
  // Where an end from outside the program would leave the console: the
  // cursor's row (1-based, 0 none) and whether the rows from there down
  // are cleared.
  int EndRow() const { return endRow_ + 1; }
  bool EndClears() const { return endClears_; }
  // How many times ShowCells was called, and the cells it was given.
  int ShowCount() const { return showCount_; }
  int ShownCells() const { return shownCells_; }
  int BlockingReads() const { return blockingReads_; }

 private:
  struct Scripted {
    PcKey Key;
    int Columns = 0, Rows = 0;  // a change of size when Columns > 0
  };
  void Fault(const std::string& what);
  void Resize(int columns, int rows);

  int columns_, rows_;
  std::vector<ScreenCell> cells_;
  std::deque<Scripted> script_;
  std::optional<PcKey> whenDry_;
  std::vector<std::string> faults_;
  int cursorColumn_ = 0, cursorRow_ = 0;
  bool cursorVisible_ = true;
  bool restored_ = false;
  int endRow_ = -1;
  bool endClears_ = false;
  int showCount_ = 0;
  int shownCells_ = 0;
  int blockingReads_ = 0;
};

// Puts every piece of program-wide state back as a new process has it
// (ResetProgramState), then starts the console services on `device` with
// the program's colour scheme, as the main sequence sets it.
void StartConsole(ConsoleDevice& device);
