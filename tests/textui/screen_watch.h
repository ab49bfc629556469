#pragma once
// Helpers for the text-mode UI tests: a fixture whose console records what
// the user sees each time the program waits for a key, and cell-run checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc_keys.h"
#include "platform/process.h"
#include "support/dialog_capture.h"
#include "support/memory_console.h"
#include "support/ui_fixture.h"
#include "textui/console.h"
#include "textui/draw.h"

// The cells from (column, row) on hold these characters, all in attr.
template <class Screen>
::testing::AssertionResult CellsAre(const Screen& screen, int column, int row,
                                    const std::string& chars, uint8_t attr) {
  for (size_t i = 0; i < chars.size(); ++i) {
    const int c = column + static_cast<int>(i);
    const uint8_t ch = screen.Char(c, row), at = screen.Attr(c, row);
    if (ch != static_cast<uint8_t>(chars[i]) || at != attr) {
      return ::testing::AssertionFailure()
             << "cell (" << c << "," << row << ") is char " << int{ch} << " attr " << int{at}
             << ", expected char " << int{static_cast<uint8_t>(chars[i])} << " attr " << int{attr};
    }
  }
  return ::testing::AssertionSuccess();
}

// count cells from (column, row) on, along the row, all hold character ch.
template <class Screen>
::testing::AssertionResult CharsAre(const Screen& screen, int column, int row, int count,
                                    uint8_t ch) {
  for (int c = column; c < column + count; ++c) {
    if (screen.Char(c, row) != ch) {
      return ::testing::AssertionFailure() << "cell (" << c << "," << row << ") is char "
                                           << int{screen.Char(c, row)} << ", expected " << int{ch};
    }
  }
  return ::testing::AssertionSuccess();
}

// count cells from (column, row) on, along the row, all take attr.
template <class Screen>
::testing::AssertionResult AttrsAre(const Screen& screen, int column, int row, int count,
                                    uint8_t attr) {
  for (int c = column; c < column + count; ++c) {
    if (screen.Attr(c, row) != attr) {
      return ::testing::AssertionFailure()
             << "cell (" << c << "," << row << ") has attr " << int{screen.Attr(c, row)}
             << ", expected " << int{attr};
    }
  }
  return ::testing::AssertionSuccess();
}

// Fills the screen with a pattern that differs from cell to cell and shows it,
// so a test can tell a kept character from a redrawn one.
inline void DrawPattern() {
  for (int row = 1; row <= Console.ScreenRows; ++row) {
    for (int column = 1; column <= Console.ScreenColumns; ++column) {
      Console.ScreenBuffer[CellIndex(column, row)] =
          MakeCell(static_cast<uint8_t>('a' + (column + row) % 26),
                   static_cast<uint8_t>(0x10 + (column + 2 * row) % 7));
    }
  }
  ScreenFlush(true);
}

// A UI test whose console records the screen at each key read.
class WatchedUiTest : public UiTest {
 protected:
  void SetUp() override { UseCapturedConsole(80, 25); }

  // Scripts the keys and forgets the waits recorded so far.
  void Begin(const std::vector<PcKey>& keys) {
    console->Press(keys);
    readsBefore_ = console->BlockingReads();
    capture->ClearWaits();
  }
  // Every key was read, each by one blocking read: waiting happens in the
  // device, never by polling.
  void ExpectEachKeyReadOnce(const std::vector<PcKey>& keys) {
    EXPECT_EQ(console->KeysLeft(), 0u) << "ended before its last key";
    EXPECT_EQ(console->BlockingReads() - readsBefore_, static_cast<int>(keys.size()));
  }

 private:
  int readsBefore_ = 0;
};
