/*
 * Keeps an in-memory screen and a script of input for tests. ShowCells copies cells from the
 * program's whole-screen array, and ReadKey hands out scripted keys and changes of size in order.
 * Mistakes are collected as fault texts instead of stopping the test. Positions are 0-based inside
 * the class, while Cell, Text and the cursor getters are 1-based. StartConsole resets the
 * program's state and starts the console services on a device.
 */
#include "support/memory_console.h"

#include <algorithm>
#include <utility>

#include "platform/process.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "update/entry.h"

MemoryConsole::MemoryConsole(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns) * rows, 0) {}

void MemoryConsole::Fault(const std::string& what) {
  // A fault repeated cell by cell says nothing new after the first few.
  if (faults_.size() < 20) faults_.push_back(what);
}

void MemoryConsole::ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                              int stride) {
  ++showCount_;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
        // A cell outside the console is skipped, so shownCells_ counts only the cells actually
        // written.
        Fault("cell outside the console: " + std::to_string(column) + "," + std::to_string(row));
        continue;
      }
      cells_[static_cast<size_t>(row) * columns_ + column] =
          cells[static_cast<size_t>(row) * stride + column];
      ++shownCells_;
    }
  }
}

void MemoryConsole::PlaceCursor(int column, int row) {
  // The cursor is stored even when it lies outside the console.
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
    Fault("cursor outside the console: " + std::to_string(column) + "," + std::to_string(row));
  cursorColumn_ = column;
  cursorRow_ = row;
}

void MemoryConsole::Resize(int columns, int rows) {
  // Keeps only the overlap: going from 80x25 to 40x30 keeps rows 0-24 and columns 0-39, and rows
  // 25-29 come up blank.
  std::vector<ScreenCell> kept(static_cast<size_t>(columns) * rows, MakeCell(' ', 7));
  for (int row = 0; row < std::min(rows, rows_); ++row)
    for (int column = 0; column < std::min(columns, columns_); ++column)
      kept[static_cast<size_t>(row) * columns + column] =
          cells_[static_cast<size_t>(row) * columns_ + column];
  cells_ = std::move(kept);
  columns_ = columns;
  rows_ = rows;
}

bool MemoryConsole::ReadKey(int timeoutMs, PcKey& key) {
  // A scripted change of size is used up on any read, timed or not, and the read returns without a
  // key.
  if (!script_.empty() && script_.front().Columns > 0) {
    Resize(script_.front().Columns, script_.front().Rows);
    script_.pop_front();
    return false;
  }
  if (script_.empty()) {
    // An empty script during a timed read is simply a timeout, not a fault.
    if (timeoutMs >= 0) return false;
    if (whenDry_) {
      key = *whenDry_;
      return true;
    }
    Fault("the program waits for a key the test did not script");
    key = PcKey{27, 0};
    return true;
  }
  // Counts only blocking reads that a scripted key answered; answers given when the script is dry
  // are not counted.
  if (timeoutMs < 0) ++blockingReads_;
  key = script_.front().Key;
  script_.pop_front();
  return true;
}

void MemoryConsole::Press(const std::vector<PcKey>& keys) {
  for (const PcKey& key : keys) script_.push_back({key});
}

void MemoryConsole::Type(const std::string& characters) {
  for (char c : characters) script_.push_back({CharKey(static_cast<uint8_t>(c))});
}

void MemoryConsole::ResizeTo(int columns, int rows) {
  script_.push_back({PcKey{}, columns, rows});
}

ScreenCell MemoryConsole::Cell(int column, int row) const {
  return cells_[static_cast<size_t>(row - 1) * columns_ + (column - 1)];
}

std::string MemoryConsole::Text(int column, int row, int count) const {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(Char(column + i, row));
  return text;
}

void StartConsole(ConsoleDevice& device) {
  ResetProgramState();
  ScreenInit(device);
  InitTextUi();
  SetProgramColours();
  // ScreenInit registers the console's restore; tests end no program.
  Process.FinalProcs.clear();
}
