/*
 * Turns a rectangle of screen cells into ANSI escape bytes, keeping a copy of what the terminal
 * shows, its current attribute and its cursor position so that only changed cells are sent. Update
 * does the work: it clips the rectangle, skips cells that match the copy, and for each other cell
 * calls MoveCursor and SetAttribute before appending the glyph. Reset must come before Update,
 * since the copy is sized from the columns and rows. A value of -1 anywhere in that state means
 * unknown, which forces full output.
 */
#include "platform/common/ansi_screen.h"

#include <algorithm>

#include "platform/common/cp437.h"

namespace {

int AnsiColour(int dos) {
  // Swaps bits 0 and 2: DOS 1 becomes 4, DOS 4 becomes 1, and 2 stays 2.
  return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2);
}

void AppendNumber(int value, std::string& out) {
  out += std::to_string(value);
}

}  // namespace

int AnsiForeground(uint8_t attribute) {
  const int colour = attribute & 15;
  // Example: attribute 0x1E has colour 14 with bit 3 set, so the result is 90 + AnsiColour(6) =
  // 93.
  return (colour & 8 ? 90 : 30) + AnsiColour(colour & 7);
}

int AnsiBackground(uint8_t attribute) {
  const int colour = attribute >> 4;
  return (colour & 8 ? 100 : 40) + AnsiColour(colour & 7);
}

void AnsiScreen::Reset(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  Invalidate();
}

void AnsiScreen::Invalidate() {
  shown_.assign(static_cast<size_t>(columns_) * rows_, -1);
  attribute_ = -1;
  cursorColumn_ = cursorRow_ = -1;
}

void AnsiScreen::SetAttribute(uint8_t attribute, std::string& out) {
  if (attribute_ == attribute) return;
  // With the attribute unknown, both parameters go out. Otherwise only the changed half does:
  // going from 0x1E to 0x1F sends just the foreground.
  const bool foreground = attribute_ < 0 || AnsiForeground(static_cast<uint8_t>(attribute_)) !=
                                                AnsiForeground(attribute);
  const bool background = attribute_ < 0 || AnsiBackground(static_cast<uint8_t>(attribute_)) !=
                                                AnsiBackground(attribute);
  out += "\x1b[";
  if (foreground) AppendNumber(AnsiForeground(attribute), out);
  if (foreground && background) out += ';';
  if (background) AppendNumber(AnsiBackground(attribute), out);
  out += 'm';
  attribute_ = attribute;
}

void AnsiScreen::MoveCursor(int column, int row, std::string& out) {
  if (column == cursorColumn_ && row == cursorRow_) return;
  // A forward move on the same row uses cursor-forward, whose count defaults to 1, so a gap of 1
  // is just ESC [ C.
  if (row == cursorRow_ && cursorColumn_ >= 0 && column > cursorColumn_) {
    const int gap = column - cursorColumn_;
    out += "\x1b[";
    if (gap > 1) AppendNumber(gap, out);
    out += 'C';
  } else {
    out += "\x1b[";
    // The position defaults to 1;1, so (0,0) is ESC [ H, and row 2 column 0 is ESC [ 3 H.
    if (row > 0 || column > 0) AppendNumber(row + 1, out);
    if (column > 0) {
      out += ';';
      AppendNumber(column + 1, out);
    }
    out += 'H';
  }
  cursorColumn_ = column;
  cursorRow_ = row;
}

void AnsiScreen::Update(int left, int top, int right, int bottom, const ScreenCell* cells,
                        int stride, std::string& out) {
  right = std::min(right, columns_ - 1);
  bottom = std::min(bottom, rows_ - 1);
  left = std::max(left, 0);
  top = std::max(top, 0);
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      // `cells` is indexed by the caller's stride, shown_ by columns_.
      const ScreenCell cell = cells[static_cast<size_t>(row) * stride + column];
      int32_t& shown = shown_[static_cast<size_t>(row) * columns_ + column];
      if (shown == cell) continue;
      MoveCursor(column, row, out);
      SetAttribute(CellAttr(cell), out);
      // Every byte goes out as its CP437 glyph: a cell can never carry a
      // control byte to the terminal.
      out += Cp437ToUtf8(CellChar(cell));
      shown = cell;
      // Autowrap is off, so the cursor stays in the last column.
      if (column + 1 < columns_) {
        ++cursorColumn_;
      } else {
        // After the last column the position is treated as unknown, so the next cell gets an
        // absolute move.
        cursorColumn_ = -1;
        cursorRow_ = -1;
      }
    }
  }
}
