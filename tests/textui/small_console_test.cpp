// A console smaller than 80 x 25: the notice alone instead of the screens,
// only Esc reaches the program, and the screens come back cell for cell once
// the console is made large enough.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/pc_keys.h"
#include "support/dialog_capture.h"
#include "support/memory_console.h"
#include "support/ui_fixture.h"
#include "textui/console.h"
#include "textui/dialog.h"
#include "textui/draw.h"
#include "textui/pick_menu.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/update_sequence.h"

namespace {

// The in-memory console, its size changed where the script says, and what
// it showed each time the program waited for a key.
struct WatchedConsole {
  WatchedConsole(int columns, int rows) : console(columns, rows), capture(console) {}
  ~WatchedConsole() {
    EXPECT_TRUE(console.Faults().empty()) << ::testing::PrintToString(console.Faults());
  }

  size_t Waits() const { return capture.Waits().size(); }
  // The screen at key wait n: rows joined by '\n', trailing blanks cut.
  std::string Text(size_t n) const { return Joined(capture.Waits().at(n).Rows); }
  const std::vector<ScreenCell>& Cells(size_t n) const { return capture.Waits().at(n).Cells; }
  // The screen the console shows now, as Text.
  std::string TextNow() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= console.Rows(); ++row) rows.push_back(console.RowText(row));
    return Joined(rows);
  }

  MemoryConsole console;
  DialogCapture capture;

 private:
  static std::string Joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    return text;
  }
};

constexpr PcKey kEscKey = CharKey(kEsc);
constexpr PcKey kEnterKey = CharKey(kEnter);
constexpr PcKey kDownKey = ExtKey(kDown);

// The program's start on `device`, as the main sequence makes it: the title
// screen, colours, then the confirmation dialog is run by the caller.
void StartProgram(ConsoleDevice& device) {
  StartConsole(device);
  SetCursorShape(CursorHidden);
  ClearWindow();
  FillScreen('\xB1', 7);
  DrawTitleScreen();
}

// What the user sees at the confirmation on a console of that size from the
// start: its text, and its cells.
std::pair<std::string, std::vector<ScreenCell>> ConfirmationAt(int columns, int rows) {
  WatchedConsole normal(columns, rows);
  normal.console.Press({kEnterKey});
  StartProgram(normal.capture);
  RunConfirmation();
  ResetProgramState();
  return {normal.Text(0), normal.Cells(0)};
}

std::string NoticeAt(int columns, int rows, const std::vector<std::string>& lines) {
  std::string text;
  const int top = (rows - static_cast<int>(lines.size())) / 2;
  for (int row = 0; row < rows; ++row) {
    const int n = row - top;
    if (n >= 0 && n < static_cast<int>(lines.size())) {
      const std::string& line = lines[static_cast<size_t>(n)];
      text += std::string(static_cast<size_t>(columns - line.size()) / 2, ' ') + line;
    }
    text += "\n";
  }
  return text;
}

class SmallConsoleTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetProgramState(); }
};

TEST_F(SmallConsoleTest, TheNoticeAloneSaysWhatIsNeededAndWhatThereIs) {
  struct Case {
    int Columns, Rows;
    std::vector<std::string> Lines;
    int ScreenColumns, ScreenRows;
  };
  const Case cases[] = {
      {60, 20, {"tirven-update needs at least 80 x 25;", "this terminal is 60 x 20"}, 80, 25},
      {79, 25, {"tirven-update needs at least 80 x 25; this terminal is 79 x 25"}, 80, 25},
      {120, 24, {"tirven-update needs at least 80 x 25; this terminal is 120 x 24"}, 120, 25},
      {20, 6, {"tirven-update needs", "at least 80 x 25;", "this terminal is 20", "x 6"}, 80, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Columns << " x " << c.Rows);
    WatchedConsole device(c.Columns, c.Rows);
    device.console.Press({kEscKey});
    StartProgram(device.capture);
    EXPECT_EQ(Console.ScreenColumns, c.ScreenColumns);
    EXPECT_EQ(Console.ScreenRows, c.ScreenRows);
    EXPECT_EQ(RunConfirmation(), 27);
    ASSERT_EQ(device.Waits(), 1u);
    EXPECT_EQ(device.Text(0), NoticeAt(c.Columns, c.Rows, c.Lines));
    EXPECT_FALSE(device.console.CursorVisible());
    // The screens were drawn all the same, on a screen of their own size.
    EXPECT_EQ(Console.ScreenBuffer[CellIndex(1, 1)], MakeCell(213, 113));
  }
}

// Keys typed at the notice are dropped, so no key the user did not see the
// screen for answers a dialog; Esc answers, so the user can leave.
TEST_F(SmallConsoleTest, OnlyEscReachesTheProgramWhileTheNoticeShows) {
  WatchedConsole device(60, 20);
  StartProgram(device.capture);
  device.console.Press({kEnterKey, CharKey('y'), kDownKey});
  EXPECT_FALSE(KeyAvailable());
  EXPECT_EQ(device.console.KeysLeft(), 0u) << "KeyAvailable drops the keys it finds";
  device.console.Press({CharKey('y'), kEscKey});
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(GetKey(), 27);

  device.console.Press({kEnterKey, CharKey('N'), kEscKey});
  EXPECT_EQ(RunConfirmation(), 27);
  EXPECT_EQ(device.console.KeysLeft(), 0u);
}

// Made large enough, the console shows the screen exactly as one that was
// large enough from the start, and the keys answer again.
TEST_F(SmallConsoleTest, ResizedLargeEnoughTheScreenComesBackCellForCell) {
  const auto normal = ConfirmationAt(80, 25);
  for (auto [columns, rows] : {std::pair{60, 20}, std::pair{80, 24}, std::pair{79, 25}}) {
    SCOPED_TRACE(testing::Message() << columns << " x " << rows);
    WatchedConsole device(columns, rows);
    device.console.Press({kEnterKey});  // dropped
    device.console.ResizeTo(80, 25);
    device.console.Press({CharKey('n')});
    StartProgram(device.capture);
    EXPECT_EQ(RunConfirmation(), 'N');
    ASSERT_EQ(device.Waits(), 3u);
    EXPECT_EQ(device.Text(2), normal.first);
    EXPECT_TRUE(device.Cells(2) == normal.second) << "the same text, other attributes";
    EXPECT_FALSE(device.console.CursorVisible());
  }
}

// Wider than the screen after the notice: the screen (as wide as the
// console had to be, as high as it was) at the left, blank beside it, and
// nothing of the notice left.
TEST_F(SmallConsoleTest, ResizedWiderThanTheScreenShowsItWithBlanksBeside) {
  const auto normal = ConfirmationAt(80, 60);
  WatchedConsole device(70, 60);
  device.console.ResizeTo(100, 60);
  device.console.Press({kEscKey});
  StartProgram(device.capture);
  EXPECT_EQ(Console.ScreenColumns, 80);
  EXPECT_EQ(Console.ScreenRows, 60);
  EXPECT_EQ(RunConfirmation(), 27);
  ASSERT_EQ(device.Waits(), 2u);
  EXPECT_EQ(device.Text(1), normal.first);
  for (int row = 1; row <= 60; ++row)
    for (int column = 81; column <= 100; ++column)
      ASSERT_EQ(device.Cells(1)[static_cast<size_t>(row - 1) * 100 + column - 1], MakeCell(' ', 7))
          << column << "," << row;
}

// A console made too small while a menu waits, then large again: the menu
// as it was, its bar where it was, and the cursor as the program set it.
TEST_F(SmallConsoleTest, TooSmallAtTheMenuAndBack) {
  WatchedConsole device(80, 25);
  device.console.Press({kDownKey});
  device.console.ResizeTo(70, 25);
  device.console.Press({kDownKey});  // dropped
  device.console.ResizeTo(50, 10);
  device.console.Press({kEnterKey});  // dropped
  device.console.ResizeTo(80, 25);
  device.console.Press({kEnterKey});
  StartProgram(device.capture);
  SetCursorShape(CursorUnderline);
  PickMenu menu;
  MenuInit(menu, 31, 11, 53, 19, "Convert -> " + TargetVersion);
  for (int k = 1; k <= 5; ++k) menu.AddItem(2, 1 + k, "Item " + std::to_string(k), "");
  MenuCentre(menu);
  MenuOpen(menu);
  uint8_t choice = 1;
  MenuRun(menu, choice);
  EXPECT_EQ(choice, 2);
  // Bar on 1, bar on 2; the notice at each size, twice (a key dropped, then
  // the next change of size); the menu again.
  ASSERT_EQ(device.Waits(), 7u);
  EXPECT_EQ(device.Text(2), NoticeAt(70, 25,
                                     {"tirven-update needs at least 80 x 25; "
                                      "this terminal is 70 x 25"}));
  EXPECT_EQ(
      device.Text(4),
      NoticeAt(50, 10, {"tirven-update needs at least 80 x 25;", "this terminal is 50 x 10"}));
  EXPECT_TRUE(device.Cells(6) == device.Cells(1));
  EXPECT_TRUE(device.console.CursorVisible());
  MenuClose(menu);
}

// An end from outside the program (a signal) leaves the console as
// ScreenDone and the program's own end leave it: below the title bar,
// cleared; while the notice shows, the cursor below the notice and the
// notice kept.
TEST_F(SmallConsoleTest, AnEndFromOutsideLeavesWhatTheProgramsEndLeaves) {
  WatchedConsole device(80, 25);
  device.console.ResizeTo(60, 20);
  device.console.Press({kEscKey});
  device.console.ResizeTo(80, 25);
  device.console.Press({kEscKey});
  StartProgram(device.capture);
  EXPECT_EQ(device.console.EndRow(), 0);
  SetEndRow(5);
  EXPECT_EQ(device.console.EndRow(), 5);
  EXPECT_TRUE(device.console.EndClears());
  GetKey();
  EXPECT_EQ(device.console.EndRow(), 12);
  EXPECT_FALSE(device.console.EndClears());
  GetKey();
  EXPECT_EQ(device.console.EndRow(), 5);
  EXPECT_TRUE(device.console.EndClears());
}

// Ended while the notice shows: the notice stays, and the cursor waits on
// the row below it for what comes after the program.
TEST_F(SmallConsoleTest, EndedAtTheNoticeTheCursorGoesBelowIt) {
  WatchedConsole device(60, 20);
  StartProgram(device.capture);
  ScreenDone();
  EXPECT_EQ(device.console.CursorRow(), 12);
  EXPECT_EQ(device.console.CursorColumn(), 1);
  EXPECT_EQ(
      device.TextNow(),
      NoticeAt(60, 20, {"tirven-update needs at least 80 x 25;", "this terminal is 60 x 20"}));
}

}  // namespace
