/*
 * Tests the pick menu on the fixture's watched console, using the conversion menu built the way
 * the update sequence builds it. The checks cover its frame, title, items and shadow, the bar and
 * the description line for each navigation key, the idle and active frames, the key-action table,
 * and a console too small for the screens. Each scripted key is read by one blocking read, and the
 * console records the screen at each wait, so a test can see where the bar was before every key.
 * Each menu goes through MenuInit, its items, MenuCentre, MenuOpen and MenuRun, then MenuClose,
 * which gives the screen back.
 */
#include "textui/pick_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_watch.h"
#include "support/ui_fixture.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "update/program_state.h"

namespace {

struct ItemText {
  std::string text, description;
};
// Five items; their order sets the numbers 1 to 5 that the bar and the choices use.
const std::vector<ItemText> kItems = {
    {"Convert Magicfile names", "Convert the Magic filename configuration to 6.01 format"},
    {"Convert Hatch entries", "Convert the Hatch configuration to 6.01 format"},
    {"Convert File Manager entries", "Convert the File Manager configuration to 6.01 format"},
    {"Convert Group entries", "Convert the Groups configuration to 6.01 format"},
    {"Convert Node entries", "Convert the Node Manager configuration to 6.01 format"},
};
// Where the centred menu puts item n: column 26, row 10 + n, 28 cells wide.
constexpr int kItemColumn = 26, kFirstItemRow = 11, kItemWidth = 28;

std::string Padded(const std::string& text) {
  // Each text must be at most 28 characters; the longest item is exactly 28.
  return text + std::string(kItemWidth - text.size(), ' ');
}

class MenuTest : public WatchedUiTest {
 protected:
  // The conversion menu as the update sequence builds it, items added
  // through the virtual table.
  void Build(PickMenu& menu) {
    // Item (2, 1 + k) puts item k on the window's row k + 1; MenuCentre then moves the box to
    // columns 24-55, rows 9-17.
    MenuInit(menu, 31, 11, 53, 19, "Convert -> " + TargetVersion);
    MenuWindow& window = menu;
    for (size_t k = 1; k <= kItems.size(); ++k)
      window.AddItem(2, 1 + static_cast<int>(k), kItems[k - 1].text, kItems[k - 1].description);
    MenuCentre(menu);
  }

  // MenuRun changes choice in place, and the value it leaves is returned for the case to compare.
  uint8_t Run(PickMenu& menu, uint8_t choice, const std::vector<PcKey>& keys) {
    Begin(keys);
    MenuRun(menu, choice);
    ExpectEachKeyReadOnce(keys);
    return choice;
  }

  // Which item carries the bar, 0 for none; fails on more than one.
  template <class Screen>
  int Bar(const Screen& screen) {
    // Each item row must show its own padded text in one attribute: 113 marks the bar, and 7 is
    // expected on every other item.
    int bar = 0;
    for (int n = 1; n <= 5; ++n) {
      const int row = kFirstItemRow + n - 1;
      EXPECT_EQ(screen.Text(kItemColumn, row, kItemWidth), Padded(kItems[n - 1].text)) << n;
      const uint8_t attr = screen.Attr(kItemColumn, row);
      EXPECT_TRUE(AttrsAre(screen, kItemColumn, row, kItemWidth, attr)) << n;
      if (attr == 113) {
        EXPECT_EQ(bar, 0) << "a second bar on item " << n;
        bar = n;
      } else {
        EXPECT_EQ(attr, 7) << n;
      }
    }
    return bar;
  }
};

TEST_F(MenuTest, ConversionMenuGeometry) {
  // A background in attribute 7 lets the shadow cells, which keep their character, show by
  // attribute alone.
  FillScreen(static_cast<char>(177), 7);
  PickMenu menu;
  Build(menu);
  MenuOpen(menu);
  const MemoryConsole& s = *console;

  // Box: columns 24-55, rows 9-17, the title on row 9 in columns 38-54.
  EXPECT_TRUE(CellsAre(s, 24, 9, Ch(Frames.TopLeft), 11));
  EXPECT_TRUE(CharsAre(s, 25, 9, 13, Frames.Horizontal));
  EXPECT_TRUE(AttrsAre(s, 25, 9, 13, 11));
  // The 17-cell title ends on column 54, next to the top-right corner, leaving 13 horizontals from
  // column 25.
  EXPECT_TRUE(CellsAre(s, 38, 9, " Convert -> 6.01 ", 30));
  EXPECT_TRUE(CellsAre(s, 55, 9, Ch(Frames.TopRight), 11));
  EXPECT_TRUE(CellsAre(s, 24, 17, Ch(Frames.BottomLeft), 11));
  EXPECT_TRUE(CharsAre(s, 25, 17, 30, Frames.Horizontal));
  EXPECT_TRUE(CellsAre(s, 55, 17, Ch(Frames.BottomRight), 11));
  for (int row = 10; row <= 16; ++row) {
    EXPECT_TRUE(CellsAre(s, 24, row, Ch(Frames.Vertical), 11)) << row;
    EXPECT_TRUE(CellsAre(s, 55, row, Ch(Frames.Vertical), 11)) << row;
  }
  EXPECT_TRUE(CellsAre(s, 25, 10, std::string(30, ' '), 11));
  EXPECT_TRUE(CellsAre(s, 25, 16, std::string(30, ' '), 11));

  // Items in column 26 on rows 11-15, 28 wide, a blank column each side.
  for (int n = 1; n <= 5; ++n) {
    const int row = kFirstItemRow + n - 1;
    EXPECT_TRUE(CellsAre(s, 25, row, " ", 11)) << n;
    EXPECT_TRUE(CellsAre(s, kItemColumn, row, Padded(kItems[n - 1].text), 7)) << n;
    EXPECT_TRUE(CellsAre(s, 54, row, " ", 11)) << n;
  }

  // Shadow: column 56 on rows 10-17, row 18 from column 26 to 56.
  EXPECT_TRUE(CellsAre(s, 56, 9, "\xB1", 7));
  for (int row = 10; row <= 17; ++row) EXPECT_TRUE(CellsAre(s, 56, row, "\xB1", ShadowAttr));
  EXPECT_TRUE(CellsAre(s, 25, 18, "\xB1", 7));
  EXPECT_TRUE(CellsAre(s, 26, 18, std::string(31, '\xB1'), ShadowAttr));
  EXPECT_TRUE(CellsAre(s, 57, 18, "\xB1", 7));

  EXPECT_EQ(Bar(s), 0) << "MenuOpen draws no bar";
  uint8_t choice = 1;
  // Enter at the first wait picks the starting item, and that wait shows the bar on it.
  choice = Run(menu, choice, {CharKey(kEnter)});
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(Bar(capture->Waits().at(0)), 1);
  MenuClose(menu);
}

TEST_F(MenuTest, KeysAndChoices) {
  const PcKey enter = CharKey(kEnter), down = ExtKey(kDown), up = ExtKey(kUp);
  struct Case {
    const char* name;
    uint8_t start;
    std::vector<PcKey> keys;
    uint8_t choice;
    int barAtLastKey;
  };
  // Moves wrap both ways. Home and PgUp go to item 1, End and PgDn to item 5, Tab moves down and
  // Shift-Tab up, and Left and Right do not move. Enter, '=' and F3 pick; Esc or an extended 27
  // ends with 0, leaving the bar where it was. A start of 0 opens on the last item, and one above
  // 5 on the first.
  const std::vector<Case> cases = {
      {"Enter picks the item", 1, {enter}, 1, 1},
      {"Down moves on", 1, {down, enter}, 2, 2},
      {"Down on the last wraps to the first", 5, {down, enter}, 1, 1},
      {"Up on the first wraps to the last", 1, {up, enter}, 5, 5},
      {"Tab and Shift-Tab", 2, {CharKey(kTab), CharKey(kTab), ExtKey(kShiftTab), enter}, 3, 3},
      {"Home", 4, {ExtKey(kHome), enter}, 1, 1},
      {"PgUp", 4, {ExtKey(kPgUp), enter}, 1, 1},
      {"End", 2, {ExtKey(kEnd), enter}, 5, 5},
      {"PgDn", 2, {ExtKey(kPgDn), enter}, 5, 5},
      {"Left and Right stay in one column", 3, {ExtKey(kLeft), ExtKey(kRight), enter}, 3, 3},
      {"= picks the item", 3, {CharKey('=')}, 3, 3},
      {"F3 picks the item", 3, {down, ExtKey(KeyCode(NamedKey::F3))}, 4, 4},
      {"Esc gives 0", 3, {down, CharKey(kEsc)}, 0, 4},
      {"an extended code 27 ends like Esc", 3, {ExtKey(27)}, 0, 3},
      {"letters do nothing", 2, {CharKey('c'), CharKey('C'), CharKey('h'), enter}, 2, 2},
      {"F1 and Alt-Z are ignored", 2, {ExtKey(kF1), ExtKey(AltCharCode('Z')), enter}, 2, 2},
      {"Choice 0 starts on the last", 0, {enter}, 5, 5},
      {"Choice above the count starts on the first", 9, {enter}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickMenu menu;
    Build(menu);
    MenuOpen(menu);
    EXPECT_EQ(Run(menu, c.start, c.keys), c.choice);
    // One recorded wait per key read.
    ASSERT_EQ(capture->Waits().size(), c.keys.size());
    // The last wait shows the bar where the final key found it.
    EXPECT_EQ(Bar(capture->Waits().back()), c.barAtLastKey);
    EXPECT_EQ(Bar(*console), 0) << "the bar is gone when MenuRun returns";
    MenuClose(menu);
  }
}

TEST_F(MenuTest, DescriptionFollowsTheBarAndMenuCloseRestoresTheScreen) {
  DrawPattern();
  const std::vector<ScreenCell> before = Console.ScreenBuffer;
  PickMenu menu;
  Build(menu);
  MenuOpen(menu);
  const std::vector<PcKey> keys = {ExtKey(kDown), ExtKey(kDown), ExtKey(kUp),
                                   ExtKey(kEnd),  ExtKey(kHome), CharKey(kEnter)};
  EXPECT_EQ(Run(menu, 1, keys), 1);
  // Bar before each key: 1 at the start, then 2 after Down, 3 after Down, 2 after Up, 5 after End
  // and 1 after Home, so Enter picks item 1.
  const std::vector<int> barWhileWaiting = {1, 2, 3, 2, 5, 1};
  ASSERT_EQ(capture->Waits().size(), keys.size());
  for (size_t m = 0; m < keys.size(); ++m) {
    SCOPED_TRACE(testing::Message() << "waiting for key " << m + 1);
    const KeyWait& s = capture->Waits()[m];
    const int n = barWhileWaiting[m];
    EXPECT_EQ(Bar(s), n);
    const std::string& description = kItems[static_cast<size_t>(n - 1)].description;
    // Row 25 carries the description of the item under the bar, padded to 80 columns.
    EXPECT_TRUE(CellsAre(s, 1, 25, description + std::string(80 - description.size(), ' '), 7));
  }
  const std::string& last = kItems[0].description;
  EXPECT_EQ(console->Text(1, 25, static_cast<int>(last.size())), last)
      << "the description stays after MenuRun";

  // MenuOpen saved the screen; MenuClose restores it and leaves the stack empty.
  MenuClose(menu);
  EXPECT_EQ(Console.ScreenBuffer, before);
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(console->Cell(column, row), before[CellIndex(column, row)]) << column << "," << row;
  EXPECT_EQ(SavedScreens.Depth, 0);
}

TEST_F(MenuTest, InactiveMenuHasIdleFrameNoTitleAndNoBar) {
  PickMenu menu;
  Build(menu);
  MenuOpen(menu);
  uint8_t choice = Run(menu, 1, {ExtKey(kDown), CharKey(kEnter)});
  EXPECT_EQ(choice, 2);

  // The idle frame uses attribute 1, and its top edge runs unbroken over the title's columns.
  MenuDeactivate(menu);
  EXPECT_TRUE(CellsAre(*console, 24, 9, Ch(Frames.TopLeft), 1));
  EXPECT_TRUE(CharsAre(*console, 25, 9, 30, Frames.Horizontal));
  EXPECT_TRUE(AttrsAre(*console, 25, 9, 30, 1));
  EXPECT_TRUE(CellsAre(*console, 55, 9, Ch(Frames.TopRight), 1));
  EXPECT_TRUE(CellsAre(*console, 24, 12, Ch(Frames.Vertical), 1));
  EXPECT_TRUE(CellsAre(*console, 55, 17, Ch(Frames.BottomRight), 1));
  EXPECT_EQ(Bar(*console), 0);

  MenuActivate(menu);
  EXPECT_TRUE(CellsAre(*console, 24, 9, Ch(Frames.TopLeft), 11));
  EXPECT_TRUE(CellsAre(*console, 38, 9, " Convert -> 6.01 ", 30));
  EXPECT_TRUE(CellsAre(*console, 55, 17, Ch(Frames.BottomRight), 11));
  EXPECT_EQ(Bar(*console), 0) << "the bar comes back only with the next run";

  // Run again from the last choice, so the bar starts on item 2.
  choice = Run(menu, choice, {CharKey(kEnter)});
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(Bar(capture->Waits().at(0)), 2);
  MenuClose(menu);
}

// Key-bound actions go into the menu's table through the virtual table, up
// to its 20 places; MenuRun never runs one.
TEST_F(MenuTest, KeyActionsFillTheTableAndMenuRunLeavesThemAlone) {
  // Static, so the captureless lambdas can count into it.
  static int runs = 0;
  PickMenu menu;
  Build(menu);
  ActionMenuWindow& window = menu;
  // Three more actions than the table holds: the extras are dropped, and the first ones keep their
  // order.
  for (int k = 0; k < kMenuKeyActions + 3; ++k)
    window.AddKeyAction(static_cast<uint8_t>('a' + k), [] { ++runs; });
  ASSERT_EQ(menu.KeyActionCount, kMenuKeyActions);
  for (int k = 0; k < kMenuKeyActions; ++k)
    EXPECT_EQ(menu.KeyActions[static_cast<size_t>(k)].Key, 'a' + k) << k;
  MenuOpen(menu);
  // 'a' is bound, but MenuRun passes over it, so Enter picks item 1 and no action has run.
  EXPECT_EQ(Run(menu, 1, {CharKey('a'), CharKey(kEnter)}), 1);
  EXPECT_EQ(runs, 0);
  MenuClose(menu);
}

// On a console too small for the screens only Esc reaches the menu: the
// bar stays where it was, and nothing is picked.
TEST_F(MenuTest, ASmallConsoleNeverCrashesAndOnlyEscAnswers) {
  // At 40 x 10 the captured console shows only the notice.
  UseCapturedConsole(40, 10);
  DrawPattern();
  const std::vector<ScreenCell> before = Console.ScreenBuffer;
  // Once drawing through the buffer, once through the console's text path.
  for (bool sfi : {false, true}) {
    SCOPED_TRACE(testing::Message() << "SfiMode " << sfi);
    TextUi.TextViaConsole = sfi;
    PickMenu menu;
    Build(menu);
    MenuOpen(menu);
    // Down, End and Enter never reach the menu. Esc ends it with 0, and Previous still holds the
    // starting item 2.
    EXPECT_EQ(Run(menu, 2, {ExtKey(kDown), ExtKey(kEnd), CharKey(kEnter), CharKey(kEsc)}), 0);
    EXPECT_EQ(menu.Previous, 2);
    MenuDeactivate(menu);
    MenuActivate(menu);
    MenuClose(menu);
    // Deactivating, activating and closing leave the buffer as the pattern left it.
    EXPECT_EQ(Console.ScreenBuffer, before);
  }
}

}  // namespace
