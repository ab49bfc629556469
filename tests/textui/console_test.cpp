/*
 * Checks the console layer against a MemoryConsole: the screen buffer's start state and column
 * cap, the text path by which ConsoleWrite reaches the console without touching the buffer,
 * scrolling at the bottom of the screen or of a text window, window-relative cursor placing,
 * ScreenFlush copying only the changed rectangle unless forced, and the two-step reading of
 * extended keys. Each test starts from the fixture's fresh 80 x 25 console, and some replace it
 * through UseConsole.
 */
#include "textui/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_watch.h"
#include "support/ui_fixture.h"
#include "textui/draw.h"

namespace {

using ConsoleTest = UiTest;

TEST_F(ConsoleTest, ScreenInitClearsBufferAndConsoleToGreyBlanks) {
  EXPECT_EQ(Console.ScreenColumns, 80);
  EXPECT_EQ(Console.ScreenRows, 25);
  ASSERT_EQ(Console.ScreenBuffer.size(), 80u * 25u);
  // Every buffer cell starts as a blank in attribute 7, and the console shows the same on all 25
  // rows.
  for (ScreenCell cell : Console.ScreenBuffer) ASSERT_EQ(cell, MakeCell(' ', 7));
  for (int row = 1; row <= 25; ++row)
    ASSERT_TRUE(CellsAre(*console, 1, row, std::string(80, ' '), 7));
  EXPECT_EQ(Console.CurrentAttr, 7);
}

TEST_F(ConsoleTest, ColumnsAreCappedAt240) {
  // A 300-column request is cut to 240 columns while the 30 rows are kept, so the buffer holds 240
  // x 30 cells.
  UseConsole(300, 30);
  EXPECT_EQ(Console.ScreenColumns, 240);
  EXPECT_EQ(Console.ScreenRows, 30);
  PutText(1, 1, 30, "X", 0);  // must not reach past the buffer
  EXPECT_EQ(Console.ScreenBuffer.size(), 240u * 30u);
}

// The text path on the full 80 x 25 window: where characters land and where
// the cursor is left.
TEST_F(ConsoleTest, TextPathControlCharacters) {
  struct Case {
    const char* name;
    int column, row;  // cursor before the write
    std::string text;
    int shownColumn, shownRow;
    std::string shown;  // what the row shows from shownColumn on
    int cursorColumn, cursorRow;
  };
  // Traced for CR: from 5,3 ABC fills columns 5-7, CR returns to column 1 and X overwrites it, so
  // the row reads "X   ABC" from column 1 and the cursor ends at 2,3. For the wrap, A and B fill
  // columns 79 and 80 and C lands on column 1 of row 4.
  const std::vector<Case> cases = {
      {"plain", 5, 3, "AB", 5, 3, "AB", 7, 3},
      {"CR returns to the left column", 5, 3, "ABC\rX", 1, 3, "X   ABC", 2, 3},
      {"LF goes down in the same column", 5, 3, "A\nB", 6, 4, "B", 7, 4},
      {"CR LF starts the next line", 5, 3, "A\r\nB", 1, 4, "B", 2, 4},
      {"BS moves left without erasing", 5, 3, "AB\bX", 5, 3, "AX", 7, 3},
      {"BS stops at the left edge", 1, 3, "\b\bX", 1, 3, "X", 2, 3},
      {"BEL writes nothing", 5, 3, "A\aB", 5, 3, "AB ", 7, 3},
      {"wraps at the right edge", 79, 3, "ABC", 79, 3, "AB", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console per case keeps one case's characters and cursor from reaching the next.
    UseConsole(80, 25);
    Console.CurrentAttr = 0x1E;
    CursorTo(c.column, c.row);
    ConsoleWrite(c.text);
    EXPECT_EQ(console->Text(c.shownColumn, c.shownRow, static_cast<int>(c.shown.size())), c.shown);
    EXPECT_EQ(console->Attr(c.shownColumn, c.shownRow), 0x1E);
    EXPECT_EQ(console->CursorColumn(), c.cursorColumn);
    EXPECT_EQ(console->CursorRow(), c.cursorRow);
    // The text path shows on the console only.
    EXPECT_EQ(Console.ScreenBuffer[CellIndex(c.shownColumn, c.shownRow)], MakeCell(' ', 7));
  }
  // The last case, the wrap, put its C on the next row.
  EXPECT_TRUE(CellsAre(*console, 1, 4, "C", 0x1E));
}

TEST_F(ConsoleTest, WritingPastTheBottomScrollsWithABlankRowInCurrentAttr) {
  for (int row = 1; row <= 25; ++row) {
    CursorTo(1, row);
    ConsoleWrite("row " + std::to_string(row));
  }
  Console.CurrentAttr = 0x4F;
  CursorTo(1, 25);
  ConsoleWrite("\r\nnew");
  for (int row = 1; row <= 23; ++row) {
    // After one scroll row n holds "row n+1"; seven cells are read, so labels of one digit (rows
    // 1-8) carry two trailing blanks and the others one.
    EXPECT_EQ(console->Text(1, row, 7), "row " + std::to_string(row + 1) + (row < 9 ? "  " : " "))
        << row;
  }
  EXPECT_EQ(console->Text(1, 24, 7), "row 25 ");
  EXPECT_TRUE(CellsAre(*console, 1, 25, "new", 0x4F));
  // The new bottom row is blank from column 4 to 80, 77 cells, in the attribute current at the
  // scroll rather than the one the old rows were written in.
  EXPECT_TRUE(CellsAre(*console, 4, 25, std::string(77, ' '), 0x4F));
  EXPECT_EQ(console->CursorColumn(), 4);
  EXPECT_EQ(console->CursorRow(), 25);
}

class ConsoleWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    FillScreen('.', 7);
    // The window spans columns 11-20 and rows 6-8 over a screen of dots, so any stray write
    // outside it shows as a changed dot.
    SetTextWindow(11, 6, 20, 8);
  }
  // Nothing outside the window was touched.
  void ExpectOutsideUntouched() {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (column >= 11 && column <= 20 && row >= 6 && row <= 8) continue;
        ASSERT_EQ(console->Cell(column, row), MakeCell('.', 7)) << column << "," << row;
      }
    }
  }
};

TEST_F(ConsoleWindowTest, WrapsAndScrollsInsideTheWindow) {
  // Setting the window put the cursor on its top-left corner.
  EXPECT_EQ(console->CursorColumn(), 11);
  EXPECT_EQ(console->CursorRow(), 6);
  Console.CurrentAttr = 0x1F;
  // Twelve characters in a ten-column window: 0-9 fill row 6 and A and B wrap onto row 7, leaving
  // the cursor at 13,7.
  ConsoleWrite("0123456789AB");
  EXPECT_TRUE(CellsAre(*console, 11, 6, "0123456789", 0x1F));
  EXPECT_TRUE(CellsAre(*console, 11, 7, "AB", 0x1F));
  EXPECT_EQ(console->CursorColumn(), 13);
  EXPECT_EQ(console->CursorRow(), 7);

  Console.CurrentAttr = 0x2E;
  ConsoleWrite("\r\n\r\nZ");  // the second line end is past the bottom
  // From 13,7 the first CR LF reaches 11,8; the second scrolls the window up one row, so row 7's
  // AB and dots rise to row 6, row 8's dots rise to row 7, and row 8 is blanked in 0x2E before Z
  // is written.
  EXPECT_TRUE(CellsAre(*console, 11, 6, "AB", 0x1F));
  EXPECT_TRUE(CellsAre(*console, 13, 6, "........", 7));
  EXPECT_TRUE(CellsAre(*console, 11, 7, "..........", 7));
  EXPECT_TRUE(CellsAre(*console, 11, 8, "Z         ", 0x2E));
  EXPECT_EQ(console->CursorColumn(), 12);
  EXPECT_EQ(console->CursorRow(), 8);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindowTest, CursorToIsWindowRelativeAndIgnoresPlacesOutside) {
  // Places count from the window's corner, so 2,3 is 12,8; places outside the 10 x 3 window leave
  // the cursor where it was.
  CursorTo(2, 3);
  EXPECT_EQ(console->CursorColumn(), 12);
  EXPECT_EQ(console->CursorRow(), 8);
  for (auto [column, row] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {11, 1}, {1, 4}}) {
    CursorTo(column, row);
    EXPECT_EQ(console->CursorColumn(), 12) << column << "," << row;
    EXPECT_EQ(console->CursorRow(), 8) << column << "," << row;
  }
}

TEST_F(ConsoleWindowTest, ClearWindowBlanksInCurrentAttrAndHomesTheCursor) {
  CursorTo(5, 2);
  Console.CurrentAttr = 0x30;
  ClearWindow();
  for (int row = 6; row <= 8; ++row)
    EXPECT_TRUE(CellsAre(*console, 11, row, std::string(10, ' '), 0x30));
  EXPECT_EQ(console->CursorColumn(), 11);
  EXPECT_EQ(console->CursorRow(), 6);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleWindowTest, InvertedOrOversizedWindowsAreIgnored) {
  struct Window {
    int left, top, right, bottom;
  };
  // Each window here is inverted or crosses the 80 x 25 screen, so the old window stays and so
  // does the cursor at 13,7, which is 3,2 inside it.
  for (Window w : std::vector<Window>{{20, 6, 11, 8},
                                      {11, 8, 20, 6},
                                      {0, 1, 80, 25},
                                      {1, 0, 80, 25},
                                      {1, 1, 81, 25},
                                      {1, 1, 80, 26}}) {
    SCOPED_TRACE(testing::Message() << w.left << "," << w.top << "," << w.right << "," << w.bottom);
    CursorTo(3, 2);
    SetTextWindow(w.left, w.top, w.right, w.bottom);
    EXPECT_EQ(console->CursorColumn(), 13);
    EXPECT_EQ(console->CursorRow(), 7);
    EXPECT_EQ(Console.WindowLeft, 11);
    EXPECT_EQ(Console.WindowTop, 6);
    EXPECT_EQ(Console.WindowRight, 20);
    EXPECT_EQ(Console.WindowBottom, 8);
  }
}

TEST_F(ConsoleTest, FlushSendsTheSmallestChangedRectangleOrForcedEverything) {
  // The first flush brings the console level with the buffer, so the second has nothing to send.
  ScreenFlush(false);
  const int shows = console->ShowCount();
  ScreenFlush(false);
  EXPECT_EQ(console->ShowCount(), shows) << "nothing changed, nothing sent";

  CursorTo(1, 1);
  ConsoleWrite("T");  // text-path output outside the rectangle below
  CursorTo(6, 3);
  ConsoleWrite("U");  // and inside it
  const int afterText = console->ShowCount(), cellsAfterText = console->ShownCells();
  // Changes at 3,2 and 10,4 span columns 3-10 and rows 2-4, a 24-cell rectangle that covers the
  // text-path U at 6,3 but not the T at 1,1.
  Console.ScreenBuffer[CellIndex(3, 2)] = MakeCell('a', 30);
  Console.ScreenBuffer[CellIndex(10, 4)] = MakeCell('b', 30);
  ScreenFlush(false);
  EXPECT_EQ(console->ShowCount(), afterText + 1);
  EXPECT_EQ(console->ShownCells(), cellsAfterText + 8 * 3) << "columns 3-10, rows 2-4";
  EXPECT_TRUE(CellsAre(*console, 3, 2, "a", 30));
  EXPECT_TRUE(CellsAre(*console, 10, 4, "b", 30));
  EXPECT_EQ(console->Char(1, 1), 'T') << "a non-forced flush leaves text-path output outside";

  ScreenFlush(true);
  // The forced flush sends all 80 x 25 = 2000 cells on top of the 24 from the earlier flush.
  EXPECT_EQ(console->ShownCells(), cellsAfterText + 24 + 80 * 25);
  EXPECT_TRUE(CellsAre(*console, 1, 1, " ", 7)) << "a forced flush paints over it";
  EXPECT_TRUE(CellsAre(*console, 6, 3, " ", 7));
}

TEST_F(ConsoleTest, KeysComeAsCharactersOrZeroThenTheCode) {
  EXPECT_FALSE(KeyAvailable()) << "no key: KeyAvailable answers at once";
  console->Press({CharKey('a'), ExtKey(72), CharKey('b')});
  EXPECT_TRUE(KeyAvailable());
  EXPECT_TRUE(KeyAvailable()) << "asking twice takes no second key";
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyAvailable()) << "the code after the 0 is waiting";
  EXPECT_EQ(GetKey(), 72);
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_FALSE(KeyAvailable());
  // KeyAvailable's read gives the a; one blocking read of the extended key gives both the 0 and
  // the 72; the b needs a second blocking read.
  EXPECT_EQ(console->BlockingReads(), 2) << "the key KeyAvailable took is not read again";
}

}  // namespace
