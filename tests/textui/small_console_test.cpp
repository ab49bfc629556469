// A console smaller than 80 x 25: the notice alone instead of the screens,
// only Esc reaches the program, and the screens come back cell for cell once
// the console is made large enough.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc_keys.h"
#include "support/memory_console.h"
#include "textui/console.h"
#include "textui/dialog.h"
#include "textui/draw.h"
#include "textui/pick_menu.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/update_sequence.h"

namespace {

// A console whose size changes where the script says, between keys. Like a
// terminal, it keeps the cells it has at both sizes and shows new ones blank.
class ResizingConsole final : public ConsoleDevice {
 public:
  ResizingConsole(int columns, int rows) { Resize(columns, rows); }

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                 int stride) override {
    for (int row = std::max(top, 0); row <= bottom && row < rows_; ++row)
      for (int column = std::max(left, 0); column <= right && column < columns_; ++column)
        cells_[static_cast<size_t>(row) * columns_ + column] =
            cells[static_cast<size_t>(row) * stride + column];
  }
  void PlaceCursor(int column, int row) override {
    cursorColumn_ = column;
    cursorRow_ = row;
  }
  void SetCursorVisible(bool visible) override { cursorVisible_ = visible; }
  bool ReadKey(int timeoutMs, PcKey& key) override {
    if (timeoutMs < 0) {
      Moments.push_back(Text());
      CellMoments.push_back(cells_);
    }
    if (!script_.empty() && script_.front().Columns > 0) {
      Resize(script_.front().Columns, script_.front().Rows);
      script_.pop_front();
      return false;  // a change of size ends the wait
    }
    if (script_.empty()) {
      if (timeoutMs >= 0) return false;
      ADD_FAILURE() << "the program waits for a key the test did not script";
      key = PcKey{kEsc, 0};
      return true;
    }
    key = script_.front().Key;
    script_.pop_front();
    return true;
  }
  void Restore() override {}

  void Type(PcKey key) { script_.push_back({key, 0, 0}); }
  void ResizeTo(int columns, int rows) { script_.push_back({{}, columns, rows}); }
  size_t Left() const { return script_.size(); }

  ScreenCell Cell(int column, int row) const {
    return cells_[static_cast<size_t>(row - 1) * columns_ + column - 1];
  }
  // Rows joined by '\n', trailing blanks cut.
  std::string Text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
      std::string line;
      for (int column = 1; column <= columns_; ++column)
        line += static_cast<char>(CellChar(Cell(column, row)));
      text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
  }
  std::vector<ScreenCell> Cells() const { return cells_; }
  int CursorColumn() const { return cursorColumn_; }
  int CursorRow() const { return cursorRow_; }
  bool CursorVisible() const { return cursorVisible_; }

  // The screen at each blocking read: its text, and its cells.
  std::vector<std::string> Moments;
  std::vector<std::vector<ScreenCell>> CellMoments;

 private:
  struct Event {
    PcKey Key;
    int Columns, Rows;  // a change of size when Columns > 0
  };
  void Resize(int columns, int rows) {
    std::vector<ScreenCell> kept(static_cast<size_t>(columns) * rows, MakeCell(' ', 7));
    for (int row = 0; row < std::min(rows, rows_); ++row)
      for (int column = 0; column < std::min(columns, columns_); ++column)
        kept[static_cast<size_t>(row) * columns + column] =
            cells_[static_cast<size_t>(row) * columns_ + column];
    cells_ = std::move(kept);
    columns_ = columns;
    rows_ = rows;
  }

  int columns_ = 0, rows_ = 0;
  std::vector<ScreenCell> cells_;
  std::deque<Event> script_;
  int cursorColumn_ = -1, cursorRow_ = -1;
  bool cursorVisible_ = true;
};

constexpr PcKey kEscKey{kEsc, 0};
constexpr PcKey kEnterKey{kEnter, 0};
constexpr PcKey kDownKey{0, kDown};

// The program's start on `device`, as the main sequence makes it: the title
// screen, colours, then the confirmation dialog is run by the caller.
void StartProgram(ConsoleDevice& device) {
  StartConsole(device);
  SetCursorShape(CursorHidden);
  ClearWindow();
  FillScreen('\xB1', 7);
  DrawTitleScreen();
}

char RunConfirmation() {
  DialogBox dialog;
  DialogInit(dialog, {kEnter, kEsc, 'N', 'Y'});
  DialogAddLine(dialog, "Welcome to the TIRVEN update utility");
  DialogAddButton(dialog, "Yes");
  DialogAddButton(dialog, "No");
  const char answer = DialogRun(dialog);
  DialogDone(dialog);
  return answer;
}

// What the user sees at the confirmation on a console of that size from the
// start: its text, and its cells.
std::pair<std::string, std::vector<ScreenCell>> ConfirmationAt(int columns, int rows) {
  ResizingConsole normal(columns, rows);
  normal.Type(kEnterKey);
  StartProgram(normal);
  RunConfirmation();
  ResetProgramState();
  return {normal.Moments.at(0), normal.CellMoments.at(0)};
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
    ResizingConsole device(c.Columns, c.Rows);
    device.Type(kEscKey);
    StartProgram(device);
    EXPECT_EQ(Console.ScreenColumns, c.ScreenColumns);
    EXPECT_EQ(Console.ScreenRows, c.ScreenRows);
    EXPECT_EQ(RunConfirmation(), 27);
    ASSERT_EQ(device.Moments.size(), 1u);
    EXPECT_EQ(device.Moments[0], NoticeAt(c.Columns, c.Rows, c.Lines));
    EXPECT_FALSE(device.CursorVisible());
    // The screens were drawn all the same, on a screen of their own size.
    EXPECT_EQ(Console.ScreenBuffer[CellIndex(1, 1)], MakeCell(213, 113));
  }
}

// Keys typed at the notice are dropped, so no key the user did not see the
// screen for answers a dialog; Esc answers, so the user can leave.
TEST_F(SmallConsoleTest, OnlyEscReachesTheProgramWhileTheNoticeShows) {
  ResizingConsole device(60, 20);
  StartProgram(device);
  device.Type(kEnterKey);
  device.Type(PcKey{'y', 0});
  device.Type(kDownKey);
  EXPECT_FALSE(KeyAvailable());
  EXPECT_EQ(device.Left(), 0u) << "KeyAvailable drops the keys it finds";
  device.Type(PcKey{'y', 0});
  device.Type(kEscKey);
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(GetKey(), 27);

  device.Type(kEnterKey);
  device.Type(PcKey{'N', 0});
  device.Type(kEscKey);
  EXPECT_EQ(RunConfirmation(), 27);
  EXPECT_EQ(device.Left(), 0u);
}

// Made large enough, the console shows the screen exactly as one that was
// large enough from the start, and the keys answer again.
TEST_F(SmallConsoleTest, ResizedLargeEnoughTheScreenComesBackCellForCell) {
  const auto normal = ConfirmationAt(80, 25);
  for (auto [columns, rows] : {std::pair{60, 20}, std::pair{80, 24}, std::pair{79, 25}}) {
    SCOPED_TRACE(testing::Message() << columns << " x " << rows);
    ResizingConsole device(columns, rows);
    device.Type(kEnterKey);  // dropped
    device.ResizeTo(80, 25);
    device.Type(PcKey{'n', 0});
    StartProgram(device);
    EXPECT_EQ(RunConfirmation(), 'N');
    ASSERT_EQ(device.Moments.size(), 3u);
    EXPECT_EQ(device.Moments[2], normal.first);
    EXPECT_TRUE(device.CellMoments[2] == normal.second) << "the same text, other attributes";
    EXPECT_FALSE(device.CursorVisible());
  }
}

// Wider than the screen after the notice: the screen (as wide as the
// console had to be, as high as it was) at the left, blank beside it, and
// nothing of the notice left.
TEST_F(SmallConsoleTest, ResizedWiderThanTheScreenShowsItWithBlanksBeside) {
  const auto normal = ConfirmationAt(80, 60);
  ResizingConsole device(70, 60);
  device.ResizeTo(100, 60);
  device.Type(kEscKey);
  StartProgram(device);
  EXPECT_EQ(Console.ScreenColumns, 80);
  EXPECT_EQ(Console.ScreenRows, 60);
  EXPECT_EQ(RunConfirmation(), 27);
  ASSERT_EQ(device.Moments.size(), 2u);
  EXPECT_EQ(device.Moments[1], normal.first);
  for (int row = 1; row <= 60; ++row)
    for (int column = 81; column <= 100; ++column)
      ASSERT_EQ(device.CellMoments[1][static_cast<size_t>(row - 1) * 100 + column - 1],
                MakeCell(' ', 7))
          << column << "," << row;
}

// A console made too small while a menu waits, then large again: the menu
// as it was, its bar where it was, and the cursor as the program set it.
TEST_F(SmallConsoleTest, TooSmallAtTheMenuAndBack) {
  ResizingConsole device(80, 25);
  device.Type(kDownKey);
  device.ResizeTo(70, 25);
  device.Type(kDownKey);  // dropped
  device.ResizeTo(50, 10);
  device.Type(kEnterKey);  // dropped
  device.ResizeTo(80, 25);
  device.Type(kEnterKey);
  StartProgram(device);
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
  ASSERT_EQ(device.Moments.size(), 7u);
  EXPECT_EQ(device.Moments[2], NoticeAt(70, 25,
                                        {"tirven-update needs at least 80 x 25; "
                                         "this terminal is 70 x 25"}));
  EXPECT_EQ(
      device.Moments[4],
      NoticeAt(50, 10, {"tirven-update needs at least 80 x 25;", "this terminal is 50 x 10"}));
  EXPECT_TRUE(device.CellMoments[6] == device.CellMoments[1]);
  EXPECT_TRUE(device.CursorVisible());
  MenuClose(menu);
}

// Ended while the notice shows: the notice stays, and the cursor waits on
// the row below it for what comes after the program.
TEST_F(SmallConsoleTest, EndedAtTheNoticeTheCursorGoesBelowIt) {
  ResizingConsole device(60, 20);
  StartProgram(device);
  ScreenDone();
  EXPECT_EQ(device.CursorRow(), 11);
  EXPECT_EQ(device.CursorColumn(), 0);
  EXPECT_EQ(
      device.Text(),
      NoticeAt(60, 20, {"tirven-update needs at least 80 x 25;", "this terminal is 60 x 20"}));
}

}  // namespace
