// A terminal smaller than 80 x 25: one notice instead of the screens, keys
// other than Esc answer nothing, and the screens come back as on a normal
// start once the terminal is made large enough.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tmux_harness.h"
#include "update/conversion.h"

namespace {

const std::string kNotice6020a = "tirven-update needs at least 80 x 25;";
const std::string kNotice6020b = "this terminal is 60 x 20";

// Every cell the same glyph and colours.
::testing::AssertionResult SameCells(const ScreenCells& actual, const ScreenCells& expected) {
  if (actual.Columns != expected.Columns || actual.Rows != expected.Rows)
    return ::testing::AssertionFailure() << "the screens differ in size";
  for (int row = 1; row <= expected.Rows; ++row) {
    for (int column = 1; column <= expected.Columns; ++column) {
      const TerminalCell& a = actual.At(column, row);
      const TerminalCell& e = expected.At(column, row);
      if (a.Glyph != e.Glyph || a.Fg != e.Fg || a.Bg != e.Bg)
        return ::testing::AssertionFailure()
               << "column " << column << ", row " << row << ": '" << a.Glyph << "' " << a.Fg << "/"
               << a.Bg << ", expected '" << e.Glyph << "' " << e.Fg << "/" << e.Bg
               << "; row reads \"" << actual.TextAt(1, row, actual.Columns) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// The notice centred on 60 x 20, and nothing else: no piece of a frame, no
// title, no shade.
::testing::AssertionResult NoticeAlone(const std::vector<std::string>& screen) {
  for (size_t row = 0; row < screen.size(); ++row) {
    std::string expected;
    if (row == 9) expected = std::string(11, ' ') + kNotice6020a;
    if (row == 10) expected = std::string(18, ' ') + kNotice6020b;
    if (TrimRight(screen[row]) != expected)
      return ::testing::AssertionFailure() << "row " << row + 1 << " reads \"" << screen[row]
                                           << "\", expected \"" << expected << "\"";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoticeAlone(TerminalSession& session) {
  ::testing::AssertionResult last = ::testing::AssertionSuccess();
  const bool shown = static_cast<bool>(session.WaitUntil(
      [&](const std::vector<std::string>& screen) {
        last = NoticeAlone(screen);
        return static_cast<bool>(last);
      },
      "the notice alone"));
  return shown ? ::testing::AssertionSuccess() : last << "\n" << session.Dump();
}

class SmallTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = scratch.Subdir("cfg");
    ASSERT_TRUE(MakeDemoConfig(config));
    before = SnapshotDirectory(config);
  }
  SessionOptions Interactive(ConsoleSize size) {
    return SessionOptions(TIRVEN_EXE).Size(size).In(scratch.Path()).Env("TIRVEN", config);
  }

  TempDir scratch;
  std::string config;
  DirectorySnapshot before;
};

TEST_F(SmallTerminalTest, StartedSmallTheScreensWaitForTheTerminalToGrow) {
  // The confirmation as a terminal of 80 x 25 shows it from the start.
  ScreenCells normal;
  {
    TerminalSession session(Interactive({80, 25}));
    ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
    normal = session.ScreenWithColours();
    session.SendKeys({"Escape"});
    ASSERT_EQ(session.WaitForExit(), 0);
  }

  TerminalSession session(Interactive({60, 20}));
  ASSERT_TRUE(ShowsNoticeAlone(session));
  EXPECT_FALSE(session.Cursor().Visible);
  // Keys typed at the notice answer nothing: Yes would convert.
  session.SendKeys({"Enter", "y", "Y"});
  ASSERT_TRUE(ShowsNoticeAlone(session));
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
  EXPECT_FALSE(session.WaitForExit(200ms).has_value());

  session.Resize(80, 25);
  EXPECT_TRUE(
      session.WaitForCells([&](const ScreenCells& screen) { return SameCells(screen, normal); }));
  EXPECT_FALSE(session.Cursor().Visible);

  // Yes, then the first item of the menu: the magic filenames.
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("Update procedure completed"));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitUntil(
      [](const std::vector<std::string>& screen) {
        return std::none_of(screen.begin(), screen.end(), [](const std::string& row) {
          return row.find("Update procedure completed") != std::string::npos;
        });
      },
      "the outcome dialog to go"));
  const ScreenCells menu = session.ScreenWithColours();

  // Too small at the menu, and back.
  session.Resize(60, 20);
  ASSERT_TRUE(ShowsNoticeAlone(session));
  session.SendKeys({"Down", "Enter"});
  ASSERT_TRUE(ShowsNoticeAlone(session));
  session.Resize(80, 25);
  EXPECT_TRUE(
      session.WaitForCells([&](const ScreenCells& screen) { return SameCells(screen, menu); }));

  session.SendKeys({"Escape"});
  ASSERT_TRUE(session.WaitForText("Please finish the updating procedure with the following steps"));
  session.SendKeys({"Enter"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);
  // The terminal's settings after the program are those it had before it,
  // but for the size the terminal was given.
  auto withoutSize = [](const std::string& stty) { return stty.substr(stty.find('\n')); };
  EXPECT_EQ(withoutSize(session.SttyAfter()), withoutSize(session.SttyBefore()));

  DirectorySnapshot expected = before;
  ApplyConversion(expected, SpecOf("MGICFILE.TVN"));
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), expected));
}

// Esc leaves from the notice, in either mode, with nothing touched; the
// notice stays on the terminal with the cursor below it.
TEST_F(SmallTerminalTest, EscLeavesFromTheNotice) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "interactive");
    SessionOptions options = Interactive({60, 20});
    if (batch) options.Args({"/FORCE", config + "/"});
    TerminalSession session(options);
    ASSERT_TRUE(ShowsNoticeAlone(session));
    session.SendKeys({"Enter"});
    ASSERT_TRUE(ShowsNoticeAlone(session));
    session.SendKeys({"Escape"});
    const std::optional<int> rc = session.WaitForExit();
    ASSERT_TRUE(rc.has_value()) << session.Dump();
    EXPECT_EQ(*rc, 0);
    EXPECT_TRUE(ShowsNoticeAlone(session));
    EXPECT_TRUE(session.WaitForCursor(1, 12, true));
    EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
    EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
  }
}

}  // namespace
