/*
 * Holds the text UI's shared state and draws on a logical 80 x 25 screen that can be centred on a
 * larger console. Positions are 1-based logical columns and rows; ScreenColumn and ScreenRow add
 * the offsets that ComputeScreenGeometry sets, but only while the matching centring flag is on.
 * PutText writes into the console's cell buffer and flushes. Frames, shadows, fills and restores
 * are built on that buffer too. SaveScreen and RestoreScreen must be called in pairs, as a stack,
 * around anything drawn over the screen.
 */
#include "textui/draw.h"

#include <algorithm>

#include "platform/process.h"
#include "textui/console.h"

ScreenGeometry Geometry;
FrameSet Frames;
ColourScheme Colours;
SavedScreenStack SavedScreens;
TextUiSettings TextUi;

namespace {

int ScreenColumn(int column) {
  return Geometry.CentreColumns ? column + Geometry.ColumnOffset : column;
}
int ScreenRow(int row) {
  return Geometry.CentreRows ? row + Geometry.RowOffset : row;
}

// A console smaller than the logical screen gets offset 0, never a negative one.
uint8_t HalfSurplus(int count, int logical) {
  return static_cast<uint8_t>(std::max(0, (count - logical) / 2));
}

}  // namespace

std::string Ch(uint8_t c) {
  return std::string(1, static_cast<char>(c));
}

// Example: a 132 x 43 console centres both axes, with column offset (132 - 80) / 2 = 26 and row
// offset (43 - 25) / 2 = 9. A 24-row console also turns row centring on, since only exactly 25
// rows turns it off, but HalfSurplus gives it offset 0.
void ComputeScreenGeometry() {
  const auto columns = static_cast<uint8_t>(Console.ScreenColumns);
  const auto rows = static_cast<uint8_t>(Console.ScreenRows);
  Geometry.ScreenBytes = static_cast<uint32_t>(Console.ScreenColumns * Console.ScreenRows * 2);
  Geometry.CentreRows = rows != 25;
  Geometry.RowOffset = HalfSurplus(rows, 25);
  Geometry.CentreColumns = columns > 80;
  Geometry.ColumnOffset = HalfSurplus(columns, 80);
  // The saved copies start equal to the flags, so a SetCentring(true, ...) before any
  // SetCentring(false, ...) keeps the computed setting.
  Geometry.SavedCentreRows = Geometry.CentreRows;
  Geometry.SavedCentreColumns = Geometry.CentreColumns;
}

void InitTextUi() {
  // Snapshots taken for an earlier console size are dropped before the geometry is worked out
  // again.
  SavedScreens = SavedScreenStack{};
  ComputeScreenGeometry();
}

void ResetTextUiState() {
  Console = ConsoleServices{};
  Geometry = ScreenGeometry{};
  Colours = ColourScheme{};
  SavedScreens = SavedScreenStack{};
  TextUi = TextUiSettings{};
  // The frame set is chosen again for the active code page instead of being left at FrameSet's
  // defaults.
  SelectFrameSet();
}

CentringFlags SwitchCentring(CentringFlags to) {
  const CentringFlags was{Geometry.CentreRows, Geometry.CentreColumns};
  Geometry.CentreRows = to.Rows;
  Geometry.CentreColumns = to.Columns;
  return was;
}

// Example: SetCentring(false, false) stores both flags and turns centring off. A later
// SetCentring(true, true) puts the stored values back. Called twice with false, the second call
// stores the already-cleared flags, and the original setting is lost.
void SetCentring(bool rowsOn, bool columnsOn) {
  CentringFlags flags{Geometry.CentreRows, Geometry.CentreColumns};
  if (rowsOn) {
    flags.Rows = Geometry.SavedCentreRows;
  } else {
    Geometry.SavedCentreRows = flags.Rows;
    flags.Rows = false;
  }
  if (columnsOn) {
    flags.Columns = Geometry.SavedCentreColumns;
  } else {
    Geometry.SavedCentreColumns = flags.Columns;
    flags.Columns = false;
  }
  SwitchCentring(flags);
}

// A width of 0 writes the text as it is, with no padding and no cut. A non-zero width, capped at
// the console's width, cuts the text at that many cells and pads it with spaces up to that many.
// Escape pairs take no cells. Every write stops at the last cell of the buffer, so a long text
// never runs past it.
void PutText(int column, int row, uint8_t attribute, const std::string& text, int width) {
  const long cells = static_cast<long>(Console.ScreenBuffer.size());
  const long start =
      static_cast<long>(ScreenRow(row) - 1) * Console.ScreenColumns + (ScreenColumn(column) - 1);
  const int limit = std::min(width, Console.ScreenColumns);
  uint8_t attr = attribute;
  int n = 0;
  auto put = [&](uint8_t character) {
    // A place before the first cell (a box pushed off the top left of a
    // small console) is clipped like one past the last.
    if (start + n >= 0) Console.ScreenBuffer[start + n] = MakeCell(character, attr);
    ++n;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == AttributeEscape) {
      // A trailing escape with no attribute byte after it is dropped.
      if (++i < text.size()) attr = static_cast<uint8_t>(text[i]);
      continue;
    }
    if ((limit != 0 && n == limit) || start + n >= cells) break;
    put(b);
  }
  if (limit != 0) {
    while (n < limit && start + n < cells) put(' ');
  }
  ScreenFlush(false);
}

// Unlike PutText, the width is not capped at the console's width, and nothing is clipped at the
// buffer's end. Each run between escapes goes to ConsoleWrite in the current attribute. The cursor
// ends back at the text's first cell.
void PutTextViaConsole(int column, int row, uint8_t attribute, const std::string& text, int width) {
  const int x = ScreenColumn(column), y = ScreenRow(row);
  CursorTo(x, y);
  Console.CurrentAttr = attribute;
  int n = 0;
  std::string run;
  auto writeRun = [&] {
    if (!run.empty()) ConsoleWrite(run);
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == AttributeEscape) {
      writeRun();
      if (++i < text.size()) Console.CurrentAttr = static_cast<uint8_t>(text[i]);
      continue;
    }
    if (width != 0 && n == width) break;
    run += text[i];
    ++n;
  }
  writeRun();
  if (width != 0 && n < width) ConsoleWrite(std::string(static_cast<size_t>(width - n), ' '));
  CursorTo(x, y);
}

// Zero or a negative count gives an empty text, and counts above 255 are cut to 255.
std::string RepeatChar(char character, int16_t count) {
  if (count <= 0) return {};
  return std::string(static_cast<size_t>(std::min<int16_t>(count, 255)), character);
}

void FillScreen(char character, uint8_t attribute) {
  std::fill(Console.ScreenBuffer.begin(), Console.ScreenBuffer.end(),
            MakeCell(static_cast<uint8_t>(character), attribute));
  ScreenFlush(true);
}

// Depth is counted even past the capacity, but only the first 100 levels get a snapshot. This lets
// RestoreScreen tell which levels have one.
void SaveScreen() {
  ++SavedScreens.Depth;
  if (SavedScreens.Depth <= kSavedScreenCapacity)
    SavedScreens.Entries.push_back(Console.ScreenBuffer);
}

void RestoreScreen() {
  if (SavedScreens.Depth == 0) return;
  if (SavedScreens.Depth <= kSavedScreenCapacity) {
    std::vector<ScreenCell>& top = SavedScreens.Entries.back();
    // A snapshot taken at another console size is discarded unused, and the screen keeps what it
    // shows; it is still flushed below.
    if (top.size() == Console.ScreenBuffer.size()) Console.ScreenBuffer = std::move(top);
    SavedScreens.Entries.pop_back();
    ScreenFlush(true);
  }
  --SavedScreens.Depth;
}

// Example: left 10 and right 20 give 9 horizontal pieces between the corners, 11 cells in all. The
// shadow is worked out in console positions, one column to the right from the second row down and
// one row below from the third column on. Each shaded cell keeps its character and only takes
// ShadowAttr.
void DrawFrame(int left, int top, int right, int bottom, uint8_t attribute, bool shadow) {
  const std::string horizontal =
      RepeatChar(static_cast<char>(Frames.Horizontal), static_cast<int16_t>(right - left - 1));
  PutText(left, top, attribute, Ch(Frames.TopLeft) + horizontal + Ch(Frames.TopRight), 0);
  PutText(left, bottom, attribute, Ch(Frames.BottomLeft) + horizontal + Ch(Frames.BottomRight), 0);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    PutText(left, row, attribute, Ch(Frames.Vertical), 0);
    PutText(right, row, attribute, Ch(Frames.Vertical), 0);
  }
  if (!shadow) return;
  left = ScreenColumn(left), right = ScreenColumn(right);
  top = ScreenRow(top), bottom = ScreenRow(bottom);
  auto shade = [](int column, int row) {
    if (column < 1 || row < 1 || column > Console.ScreenColumns || row > Console.ScreenRows) return;
    ScreenCell& cell = Console.ScreenBuffer[CellIndex(column, row)];
    cell = MakeCell(CellChar(cell), ShadowAttr);
  };
  // The right-hand shadow is drawn only when the column after the frame is on the console.
  if (right <= Console.ScreenColumns - 1) {
    for (int row = top + 1; row <= bottom; ++row) shade(right + 1, row);
  }
  // The bottom shadow is drawn only when it would land at or above the third row from the bottom,
  // so it never reaches the last two rows.
  if (bottom <= Console.ScreenRows - 3) {
    for (int column = left + 2; column <= right + 1 && column <= Console.ScreenColumns; ++column)
      shade(column, bottom + 1);
  }
  ScreenFlush(false);
}

void DrawShadowedFrame(int left, int top, int right, int bottom, uint8_t attribute) {
  DrawFrame(left, top, right, bottom, attribute, true);
}

// Code page 850 gets its own piece characters. Every other code page gets the same set that
// FrameSet starts with.
void SelectFrameSet() {
  if (ActiveCodePage() == 850) {
    Frames = FrameSet{218, 191, 192, 217, 196, 179};
  } else {
    Frames = FrameSet{213, 184, 212, 190, 205, 179};
  }
}

// These only store into Colours. MenuInit copies them into each menu, so a menu that was set up
// earlier keeps its old colours.
void SetMenuColours(uint8_t frame, uint8_t idleFrame, uint8_t title, uint8_t bar, uint8_t item,
                    uint8_t spare, uint8_t status, uint8_t statusHighlight) {
  Colours.MenuFrameColour = frame;
  Colours.MenuIdleFrameColour = idleFrame;
  Colours.MenuTitleColour = title;
  Colours.MenuBarColour = bar;
  Colours.MenuItemColour = item;
  Colours.MenuSpareColour = spare;
  Colours.StatusColour = status;
  Colours.StatusHighlightColour = statusHighlight;
}

void SetDialogColours(uint8_t box, uint8_t focus, uint8_t button, uint8_t text) {
  Colours.DialogBoxColour = box;
  Colours.DialogFocusColour = focus;
  Colours.DialogButtonColour = button;
  Colours.DialogTextColour = text;
}
