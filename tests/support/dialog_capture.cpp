/*
 * Keeps a record of what the screen shows each time the program blocks for a key, and passes every
 * console call on to a MemoryConsole. A blocking ReadKey stores a KeyWait before the read. That
 * KeyWait holds copies of the device's cells, the cursor, Console.ScreenBuffer and each row's
 * text, plus any message dialog FindDialog can make out. FindDialog finds the dialog by its frame
 * characters and the dialog box colour. It reads the text rows by position inside the frame and
 * tells buttons apart by their colours. StatusLine and Shows only look at the stored row texts, so
 * they still work after the screen has changed.
 */
#include "support/dialog_capture.h"

#include "textui/console.h"
#include "textui/draw.h"

namespace {

// Strips spaces only, not other blanks; a text of nothing but spaces gives "", e.g. "  OK " gives
// "OK".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // find_last_not_of cannot return npos here, because `first` already found a character that is
  // not a space.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The dialog box on the screen: the first top-left corner in the dialogs'
// box colour, its frame followed to the other corners.
std::optional<ShownDialog> FindDialog(const MemoryConsole& console) {
  const uint8_t box = Colours.DialogBoxColour;
  // Scans rows from the top and columns from the left, both 1-based, so the first corner found in
  // that order wins.
  for (int top = 1; top <= console.Rows(); ++top) {
    for (int left = 1; left <= console.Columns(); ++left) {
      if (console.Char(left, top) != Frames.TopLeft || console.Attr(left, top) != box) continue;
      int right = left + 1;
      while (right <= console.Columns() && console.Char(right, top) != Frames.TopRight) ++right;
      int bottom = top + 1;
      while (bottom <= console.Rows() && console.Char(left, bottom) != Frames.BottomLeft) ++bottom;
      // A corner whose row has no TopRight, or whose column has no BottomLeft, is not a dialog, so
      // the scan goes on from the next cell.
      if (right > console.Columns() || bottom > console.Rows()) continue;

      // Inside the frame: a blank row, the lines, a blank row, the buttons
      // and their shadows.
      ShownDialog dialog;
      // The bottom frame row is `bottom`, the shadows are on bottom - 1 and the buttons on bottom
      // - 2. With top = 5 and bottom = 12, text is read from rows 7 and 8 and buttons from row 10.
      const int buttonRow = bottom - 2;
      for (int row = top + 2; row <= buttonRow - 2; ++row) {
        const std::string inner = console.Text(left + 1, row, right - left - 1);
        const size_t first = inner.find_first_not_of(' ');
        dialog.Lines.push_back(Trim(inner));
        // Counts from the first cell inside the frame as 1, so a line indented by two blanks is at
        // 3.
        dialog.LineColumns.push_back(first == std::string::npos ? -1 : static_cast<int>(first) + 1);
      }
      std::string face;
      bool focused = false;
      for (int column = left + 1; column <= right; ++column) {
        const uint8_t attr = console.Attr(column, buttonRow);
        // The frame column `right` never counts as a button cell, so a button that runs up to the
        // frame is still closed off and stored.
        const bool onButton = column < right && (attr == Colours.DialogButtonColour ||
                                                 attr == Colours.DialogFocusColour);
        if (onButton) {
          face += static_cast<char>(console.Char(column, buttonRow));
          focused = focused || attr == Colours.DialogFocusColour;
        } else if (!face.empty()) {
          // Focused takes the index the button is about to get; if more than one button shows the
          // focus colour, the last of them is kept.
          if (focused) dialog.Focused = static_cast<int>(dialog.Buttons.size());
          dialog.Buttons.push_back(Trim(face));
          face.clear();
          focused = false;
        }
      }
      return dialog;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string KeyWait::StatusLine() const {
  // Gives an empty result when no rows were stored; leading blanks are kept.
  if (Rows.empty()) return "";
  const std::string& row = Rows.back();
  const size_t last = row.find_last_not_of(' ');
  return last == std::string::npos ? "" : row.substr(0, last + 1);
}

bool KeyWait::Shows(const std::string& text) const {
  for (const std::string& row : Rows) {
    // Matches within a single row, so text that wraps across rows is not found.
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

bool DialogCapture::ReadKey(int timeoutMs, PcKey& key) {
  // Only blocking reads are noted, and each is noted before the read. A read that a scripted
  // resize ends without a key still gets an entry, which shows the screen as it was before the
  // resize.
  if (timeoutMs < 0) {
    KeyWait wait;
    wait.Columns = console_.Columns();
    wait.CursorColumn = console_.CursorColumn();
    wait.CursorRow = console_.CursorRow();
    wait.Cells = console_.Cells();
    wait.Buffer = Console.ScreenBuffer;
    for (int row = 1; row <= console_.Rows(); ++row) wait.Rows.push_back(console_.RowText(row));
    wait.Dialog = FindDialog(console_);
    waits_.push_back(std::move(wait));
  }
  return console_.ReadKey(timeoutMs, key);
}
