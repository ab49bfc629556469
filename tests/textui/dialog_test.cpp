/*
 * Checks the dialog box through a DialogCapture that keeps the screen at each key wait. The checks
 * cover the confirmation box's frame, lines, buttons and shadow cell by cell; which keys move the
 * focus or answer, and with what letter; line alignment; the limits of 15 lines and 5 buttons;
 * clamping of long lines to the screen; the text-path mode; and that a closed dialog leaves
 * buffer, console and geometry as they were. On a console that is too small, a notice is shown in
 * place of the dialog. Each dialog is built with DialogInit, DialogAddLine and DialogAddButton,
 * run, then closed with DialogDone.
 */
#include "textui/dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screen_watch.h"
#include "support/ui_fixture.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "update/program_state.h"

namespace {

const std::string kQuestion = "Do you want to update the TIRVEN version 4.33/5.x/6.x";  // 53

class DialogTest : public WatchedUiTest {
 protected:
  // Scripts the keys, runs the dialog to its answer, then checks with ExpectEachKeyReadOnce that
  // the script was read as given.
  char Run(DialogBox& dialog, const std::vector<PcKey>& keys) {
    Begin(keys);
    const char answer = DialogRun(dialog);
    ExpectEachKeyReadOnce(keys);
    return answer;
  }
};

TEST_F(DialogTest, ConfirmationGeometry) {
  // A background of character 177 in attribute 7 lets the shadow checks below show that shadow
  // cells keep their character and change only their attribute.
  FillScreen(static_cast<char>(177), 7);
  DialogBox dialog;
  BuildConfirmation(dialog);
  EXPECT_EQ(Run(dialog, {CharKey(kEnter)}), 'Y');
  DialogDone(dialog);
  // The first wait's screen is taken after the dialog was drawn and before any key changed the
  // focus.
  const KeyWait& s = capture->Waits().at(0);

  // Box: columns 8-71, rows 7-16, frame and fill in the box colour.
  EXPECT_TRUE(CellsAre(s, 8, 7, Ch(Frames.TopLeft), 112));
  // The box is 64 wide, 53 for the longest line plus 11, and 10 tall, 4 lines plus 6; it is placed
  // at (80 - 64) / 2 = 8 across and (25 - 10) / 2 = 7 down.
  EXPECT_TRUE(CharsAre(s, 9, 7, 62, Frames.Horizontal));
  EXPECT_TRUE(CellsAre(s, 71, 7, Ch(Frames.TopRight), 112));
  EXPECT_TRUE(CellsAre(s, 8, 16, Ch(Frames.BottomLeft), 112));
  EXPECT_TRUE(CharsAre(s, 9, 16, 62, Frames.Horizontal));
  EXPECT_TRUE(CellsAre(s, 71, 16, Ch(Frames.BottomRight), 112));
  for (int row = 8; row <= 15; ++row) {
    EXPECT_TRUE(CellsAre(s, 8, row, Ch(Frames.Vertical), 112)) << row;
    EXPECT_TRUE(CellsAre(s, 71, row, Ch(Frames.Vertical), 112)) << row;
  }
  EXPECT_TRUE(CellsAre(s, 9, 8, std::string(62, ' '), 112));
  EXPECT_TRUE(CellsAre(s, 9, 13, std::string(62, ' '), 112));

  // Lines on rows 9-12, centred in columns 13-65.
  EXPECT_TRUE(CellsAre(s, 9, 9, std::string(12, ' '), 112));
  // The 36-character welcome line is centred in the 53-wide column: (53 - 36) / 2 = 8 blanks put
  // it at 13 + 8 = 21, and the 44-character last line likewise starts at 13 + 4 = 17.
  EXPECT_TRUE(CellsAre(s, 21, 9, "Welcome to the TIRVEN update utility", 112));
  EXPECT_TRUE(CellsAre(s, 9, 10, std::string(62, ' '), 112));
  // Each line is drawn with a blank on either side, so the 53-character question fills columns 12
  // to 66.
  EXPECT_TRUE(CellsAre(s, 12, 11, " " + kQuestion + " ", 112));
  EXPECT_TRUE(CellsAre(s, 17, 12, "configuration files to version 6.01 format ?", 112));

  // Buttons 7 wide on row 14; Yes focused.
  EXPECT_TRUE(CellsAre(s, 24, 14, " ", 112));
  // A face is the caption padded to 7 cells, in attribute 30 when focused and 16 otherwise, with a
  // lower half-block to its right and 7 upper half-blocks one column in on the row below.
  EXPECT_TRUE(CellsAre(s, 25, 14, "  Yes  ", 30));
  EXPECT_TRUE(CellsAre(s, 32, 14, "\xDC", 112));
  EXPECT_TRUE(CellsAre(s, 48, 14, "  No   ", 16));
  EXPECT_TRUE(CellsAre(s, 55, 14, "\xDC", 112));
  EXPECT_TRUE(CellsAre(s, 25, 15, " ", 112));
  EXPECT_TRUE(CellsAre(s, 26, 15, std::string(7, '\xDF'), 112));
  EXPECT_TRUE(CellsAre(s, 33, 15, " ", 112));
  EXPECT_TRUE(CellsAre(s, 48, 15, " ", 112));
  EXPECT_TRUE(CellsAre(s, 49, 15, std::string(7, '\xDF'), 112));
  EXPECT_TRUE(CellsAre(s, 56, 15, " ", 112));

  // The box's shadow: column 72 on rows 8-16, row 17 from column 10 to 72;
  // the background characters stay.
  EXPECT_TRUE(CellsAre(s, 72, 7, "\xB1", 7));
  // The shadow falls one column right of the box and one row below it, starting two columns in, in
  // ShadowAttr; the corner cells at 72,7, 9,17 and 73,17 keep attribute 7.
  for (int row = 8; row <= 16; ++row) EXPECT_TRUE(CellsAre(s, 72, row, "\xB1", ShadowAttr));
  EXPECT_TRUE(CellsAre(s, 9, 17, "\xB1", 7));
  EXPECT_TRUE(CellsAre(s, 10, 17, std::string(63, '\xB1'), ShadowAttr));
  EXPECT_TRUE(CellsAre(s, 73, 17, "\xB1", 7));
  EXPECT_TRUE(CellsAre(s, 73, 16, "\xB1", 7));
}

TEST_F(DialogTest, KeysAndAnswers) {
  const std::vector<std::string> yesNo = {"Yes", "No"}, three = {"Yes", "No", "Abort"};
  const PcKey enter = CharKey(kEnter), esc = CharKey(kEsc), tab = CharKey(kTab),
              shiftTab = ExtKey(kShiftTab), left = ExtKey(kLeft), right = ExtKey(kRight);
  struct Case {
    const char* name;
    std::vector<std::string> buttons;
    std::vector<PcKey> keys;
    char answer;
  };
  // Each answer is the upper-case first letter of a button's caption, or 27 for Esc; Tab, Right,
  // Left and Shift-Tab move the focus with wrap-around, and Enter picks the focused button.
  const std::vector<Case> cases = {
      {"Enter answers the first button", yesNo, {enter}, 'Y'},
      {"Tab moves the focus on", three, {tab, enter}, 'N'},
      {"Tab wraps past the last button", three, {tab, tab, tab, enter}, 'Y'},
      {"Right moves the focus on", three, {right, right, enter}, 'A'},
      {"Right wraps past the last button", three, {right, right, right, enter}, 'Y'},
      {"Left wraps to the last button", three, {left, enter}, 'A'},
      {"Shift-Tab wraps to the last button", three, {shiftTab, enter}, 'A'},
      {"Tab then Shift-Tab is back on the first", yesNo, {tab, shiftTab, enter}, 'Y'},
      {"a lower-case hotkey", yesNo, {CharKey('y')}, 'Y'},
      {"a hotkey whatever has the focus", yesNo, {tab, CharKey('y')}, 'Y'},
      {"No by its hotkey", yesNo, {CharKey('n')}, 'N'},
      {"a letter that is no exit key does nothing",
       yesNo,
       {CharKey('x'), CharKey('q'), enter},
       'Y'},
      {"Esc", yesNo, {esc}, 27},
      {"End answers O with an Ok button", {"Ok"}, {ExtKey(kEnd)}, 'O'},
      {"F7 answers A with an Abort button",
       {"Continue", "Abort"},
       {ExtKey(KeyCode(NamedKey::F7))},
       'A'},
      {"F9 answers C with a Continue button",
       {"Continue", "Abort"},
       {ExtKey(KeyCode(NamedKey::F9))},
       'C'},
      {"Shift-F6 answers Y", yesNo, {ExtKey(KeyCode(NamedKey::F6, KeyModifier::Shift))}, 'Y'},
      {"F1 and Alt-Z are read and ignored",
       yesNo,
       {ExtKey(kF1), ExtKey(AltCharCode('Z')), tab, enter},
       'N'},
      {"an extended key that is no exit key", yesNo, {ExtKey(kUp), ExtKey(kDown), enter}, 'Y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogBox dialog;
    DialogInit(dialog, KeySet{13, 27});
    DialogAddLine(dialog, "Question");
    for (const std::string& caption : c.buttons) DialogAddButton(dialog, caption);
    EXPECT_EQ(Run(dialog, c.keys), c.answer);
    DialogDone(dialog);
  }
}

// Three buttons under a 53-character line: 9 wide at columns 18, 36 and 54
// on row 13.
TEST_F(DialogTest, FocusMovesAndOnlyTheFocusedButtonIsHighlighted) {
  DialogBox dialog;
  DialogInit(dialog, KeySet{13, 27});
  DialogAddLine(dialog, kQuestion);
  for (const char* caption : {"Yes", "No", "Abort"}) DialogAddButton(dialog, caption);
  const std::vector<PcKey> keys = {CharKey(kTab), CharKey(kTab),  CharKey(kTab), ExtKey(kShiftTab),
                                   ExtKey(kLeft), ExtKey(kRight), ExtKey(kF1),   CharKey(kEnter)};
  // Traced from focus 1: Tab 2, Tab 3, Tab wraps to 1, Shift-Tab wraps to 3, Left 2, Right 3, F1
  // leaves 3; each entry is the focus shown before that key is read.
  const std::vector<int> focusWhileWaiting = {1, 2, 3, 1, 3, 2, 3, 3};
  EXPECT_EQ(Run(dialog, keys), 'A');
  DialogDone(dialog);

  // The 64-wide box spaces three 9-cell faces at columns 18, 36 and 54, each followed by its
  // shadow cell.
  const int columns[] = {18, 36, 54};
  const char* faces[] = {"   Yes   ", "   No    ", "  Abort  "};
  ASSERT_EQ(capture->Waits().size(), keys.size());
  for (size_t m = 0; m < keys.size(); ++m) {
    SCOPED_TRACE(testing::Message() << "waiting for key " << m + 1);
    for (int b = 0; b < 3; ++b) {
      const uint8_t attr = b + 1 == focusWhileWaiting[m] ? 30 : 16;
      EXPECT_TRUE(CellsAre(capture->Waits()[m], columns[b], 13, faces[b], attr)) << b + 1;
      EXPECT_TRUE(CellsAre(capture->Waits()[m], columns[b] + 9, 13, "\xDC", 112)) << b + 1;
    }
  }
}

// Lines of 2 and 6 characters: the text column starts at 37, 6 wide.
TEST_F(DialogTest, LinesAreAlignedWithinTheTextColumn) {
  struct Case {
    uint8_t align;
    int shortLineColumn;  // 0: no line drawn
  };
  // With the 6-wide column starting at 37, Align 0 centres ab at 37 + (6 - 2) / 2 = 39, 1 puts it
  // at 37, 2 at 37 + 4 = 41, and 3 draws neither line.
  for (Case c : std::vector<Case>{{0, 39}, {1, 37}, {2, 41}, {3, 0}}) {
    SCOPED_TRACE(testing::Message() << "Align " << int{c.align});
    DialogBox dialog;
    DialogInit(dialog, KeySet{13, 27});
    dialog.Align = c.align;
    DialogAddLine(dialog, "ab");
    DialogAddLine(dialog, "abcdef");
    DialogAddButton(dialog, "Ok");
    Run(dialog, {CharKey(kEnter)});
    DialogDone(dialog);
    const KeyWait& s = capture->Waits().at(0);
    if (c.shortLineColumn == 0) {
      EXPECT_TRUE(CellsAre(s, 33, 10, std::string(14, ' '), 112));
      EXPECT_TRUE(CellsAre(s, 33, 11, std::string(14, ' '), 112));
    } else {
      EXPECT_TRUE(CellsAre(s, c.shortLineColumn - 1, 10, " ab ", 112));
      EXPECT_TRUE(CellsAre(s, 36, 11, " abcdef ", 112));
    }
  }
}

TEST_F(DialogTest, SfiModeLeavesTheCursorOnTheFocusedButton) {
  // With text sent through the console, the cursor rests on the first cell of the focused face
  // while the dialog waits.
  TextUi.TextViaConsole = true;
  DialogBox dialog;
  BuildConfirmation(dialog);
  const std::vector<PcKey> keys = {CharKey(kTab), ExtKey(kRight), ExtKey(kLeft), CharKey(kEnter)};
  EXPECT_EQ(Run(dialog, keys), 'N');
  DialogDone(dialog);
  // The focus before each key is Yes, then No after Tab, Yes after Right wraps, and No after Left
  // wraps, so Enter answers N.
  const int cursorColumns[] = {25, 48, 25, 48};
  ASSERT_EQ(capture->Waits().size(), keys.size());
  for (size_t m = 0; m < keys.size(); ++m) {
    EXPECT_EQ(capture->Waits()[m].CursorColumn, cursorColumns[m]) << "waiting for key " << m + 1;
    EXPECT_EQ(capture->Waits()[m].CursorRow, 14) << "waiting for key " << m + 1;
  }
  // The lines went through the text path: shown, but not in the buffer.
  EXPECT_TRUE(CellsAre(capture->Waits()[0], 13, 11, kQuestion, 112));
  EXPECT_EQ(capture->Waits()[0].Buffer[CellIndex(13, 11)], MakeCell(' ', 112));
}

TEST_F(DialogTest, ScreenIsExactlyAsBeforeAndCentringIsBack) {
  // On a 100 x 30 console the 64 x 10 box starts at (100 - 64) / 2 = 18 across.
  UseCapturedConsole(100, 30);
  DrawPattern();
  const std::vector<ScreenCell> before = Console.ScreenBuffer;
  DialogBox dialog;
  BuildConfirmation(dialog);
  EXPECT_EQ(Run(dialog, {CharKey(kTab), CharKey(kEnter)}), 'N');
  DialogDone(dialog);

  // While it ran: centred across, but not down (rows (30 - 10) / 2 = 10 to 19).
  const KeyWait& s = capture->Waits().at(0);
  EXPECT_TRUE(CellsAre(s, 18, 10, Ch(Frames.TopLeft), 112));
  EXPECT_TRUE(CellsAre(s, 81, 19, Ch(Frames.BottomRight), 112));
  EXPECT_TRUE(CellsAre(s, 35, 17, "  Yes  ", 30));

  // Closing must restore every cell, pop each saved screen and set both centring flags again.
  EXPECT_EQ(Console.ScreenBuffer, before);
  for (int row = 1; row <= 30; ++row)
    for (int column = 1; column <= 100; ++column)
      ASSERT_EQ(console->Cell(column, row), before[CellIndex(column, row)]) << column << "," << row;
  EXPECT_EQ(SavedScreens.Depth, 0);
  EXPECT_TRUE(Geometry.CentreRows);
  EXPECT_TRUE(Geometry.CentreColumns);
}

TEST_F(DialogTest, SixteenLinesShowFifteen) {
  DialogBox dialog;
  DialogInit(dialog, KeySet{13, 27});
  for (int n = 1; n <= 16; ++n) DialogAddLine(dialog, "Line " + std::to_string(n));
  DialogAddButton(dialog, "Ok");
  EXPECT_EQ(dialog.LineCount, 15);
  EXPECT_EQ(Run(dialog, {CharKey(kEnter)}), 'O');
  DialogDone(dialog);
  // 15 + 6 rows: 2 to 22, the lines on rows 4 to 18, "Line 15" centred on 7.
  const KeyWait& s = capture->Waits().at(0);
  // The longest line, 7 characters, gives a box 7 + 11 = 18 wide starting at (80 - 18) / 2 = 31,
  // with text five columns in, at 36.
  EXPECT_TRUE(CellsAre(s, 31, 2, Ch(Frames.TopLeft), 112));
  EXPECT_TRUE(CellsAre(s, 31, 22, Ch(Frames.BottomLeft), 112));
  EXPECT_TRUE(CellsAre(s, 36, 4, "Line 1 ", 112));
  EXPECT_TRUE(CellsAre(s, 36, 18, "Line 15", 112));
  EXPECT_TRUE(CellsAre(s, 32, 19, std::string(16, ' '), 112));
}

TEST_F(DialogTest, ASixthButtonIsDroppedWithItsHotkey) {
  DialogBox dialog;
  DialogInit(dialog, KeySet{13, 27});
  DialogAddLine(dialog, std::string(40, '-'));
  for (const char* caption : {"A", "B", "C", "D", "E", "F"}) DialogAddButton(dialog, caption);
  EXPECT_EQ(dialog.ButtonCount, 5);
  // F is no hotkey once its button is dropped, so the dialog waits on to the e, which answers E.
  EXPECT_EQ(Run(dialog, {CharKey('F'), CharKey('e')}), 'E');
  DialogDone(dialog);
  // Five buttons 5 wide, each with its half-block shadow and a gap of 4,
  // from column 20 of row 13 on; nothing of the sixth.
  std::string row;
  // Each button takes 9 cells: its 5-cell face, the shadow cell and 3 blanks, 45 in all.
  for (char caption : std::string("ABCDE")) row += std::string("  ") + caption + "  \xDC   ";
  EXPECT_EQ(capture->Waits().at(0).Text(20, 13, 45), row);
}

TEST_F(DialogTest, WithoutButtonsTheBoxIsFourRowsTallerThanItsLines) {
  DialogBox dialog;
  DialogInit(dialog, KeySet{13, 27});
  for (const char* line : {"one", "two", "three"}) DialogAddLine(dialog, line);
  Run(dialog, {CharKey(kEnter)});
  DialogDone(dialog);
  // 3 + 4 rows: 9 to 15.
  const KeyWait& s = capture->Waits().at(0);
  // A width of 5 + 11 = 16 places the box at (80 - 16) / 2 = 32, and 7 rows place it at (25 - 7) /
  // 2 = 9, so row 8 stays background.
  EXPECT_TRUE(CellsAre(s, 32, 8, " ", 7));
  EXPECT_TRUE(CellsAre(s, 32, 9, Ch(Frames.TopLeft), 112));
  EXPECT_TRUE(CellsAre(s, 32, 15, Ch(Frames.BottomLeft), 112));
  EXPECT_TRUE(CellsAre(s, 37, 13, "three", 112));
  EXPECT_TRUE(CellsAre(s, 33, 14, std::string(14, ' '), 112));
}

TEST_F(DialogTest, LongLinesKeepTheBoxInsideTheScreen) {
  struct Case {
    int length;
    int left, right;  // the box
    int shown;        // characters of the line on the screen, from column 6
  };
  // A 68-character line needs a 79-column box and a 69-character line the full 80; at 120 the box
  // stays 80 wide and only 70 characters show, leaving 80 - 6 - 70 = 4 blanks before the right
  // frame.
  for (const Case& c : std::vector<Case>{{68, 1, 79, 68}, {69, 1, 80, 69}, {120, 1, 80, 70}}) {
    SCOPED_TRACE(c.length);
    std::string line;
    for (int i = 0; i < c.length; ++i) line += static_cast<char>('A' + i % 26);
    DialogBox dialog;
    DialogInit(dialog, KeySet{13, 27});
    DialogAddLine(dialog, line);
    DialogAddButton(dialog, "Ok");
    EXPECT_EQ(Run(dialog, {CharKey(kEnter)}), 'O');
    DialogDone(dialog);
    const KeyWait& s = capture->Waits().at(0);
    EXPECT_TRUE(CellsAre(s, c.left, 9, Ch(Frames.TopLeft), 112));
    EXPECT_TRUE(CellsAre(s, c.right, 9, Ch(Frames.TopRight), 112));
    EXPECT_TRUE(CellsAre(s, c.right, 11, Ch(Frames.Vertical), 112));
    EXPECT_TRUE(CellsAre(s, 6, 11, line.substr(0, static_cast<size_t>(c.shown)), 112));
    EXPECT_TRUE(CellsAre(s, 6 + c.shown, 11, std::string(c.right - 6 - c.shown, ' '), 112));
  }
}

// On a console too small for the screens the dialog is drawn on the 80 x 25
// screen all the same, the console shows the notice alone, and only Esc
// answers: Tab and Enter typed blind are dropped.
TEST_F(DialogTest, ASmallConsoleNeverCrashesAndOnlyEscAnswers) {
  UseCapturedConsole(40, 10);
  DrawPattern();
  const std::vector<ScreenCell> before = Console.ScreenBuffer;
  // Four lines, fifteen lines, and the text-path mode each give the same notice on every captured
  // screen, and the buffer keeps the pattern.
  for (auto [lines, sfi] : {std::pair{4, false}, std::pair{15, false}, std::pair{15, true}}) {
    SCOPED_TRACE(testing::Message() << lines << " lines, SfiMode " << sfi);
    TextUi.TextViaConsole = sfi;
    DialogBox dialog;
    DialogInit(dialog, KeySet{13, 27});
    for (int n = 0; n < lines; ++n) DialogAddLine(dialog, kQuestion);
    DialogAddButton(dialog, "Yes");
    DialogAddButton(dialog, "No");
    EXPECT_EQ(Run(dialog, {CharKey(kTab), CharKey(kEnter), CharKey(kEsc)}), 27);
    DialogDone(dialog);
    EXPECT_EQ(Console.ScreenBuffer, before);
    for (const KeyWait& moment : capture->Waits()) {
      // The notice sits on rows 5 and 6 between blank rows 4 and 7, each row read across all 40
      // columns.
      EXPECT_EQ(moment.Text(1, 4, 40), std::string(40, ' '));
      EXPECT_EQ(moment.Text(1, 5, 40), " tirven-update needs at least 80 x 25;  ");
      EXPECT_EQ(moment.Text(1, 6, 40), "        this terminal is 40 x 10        ");
      EXPECT_EQ(moment.Text(1, 7, 40), std::string(40, ' '));
    }
  }
  // No row or column offset is left behind once the small console has ended the dialogs.
  EXPECT_EQ(Geometry.RowOffset, 0);
  EXPECT_EQ(Geometry.ColumnOffset, 0);
}

}  // namespace
