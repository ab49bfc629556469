/*
 * Shows a modal message box with optional buttons, laid out on an 80-column logical screen.
 * DialogInit resets a DialogBox, and DialogAddLine and DialogAddButton fill it, widening it as
 * they go. DialogRun saves the screen, draws the box, the lines and the buttons, reads keys until
 * Enter or an exit key, and then restores the screen. Each button's first caption character
 * becomes an exit key, so typing it answers at once, and DialogDone frees the stored lines
 * afterwards.
 */
#include "textui/dialog.h"

#include <algorithm>

#include "textui/console.h"
#include "textui/draw.h"

namespace {

uint8_t UpCase(uint8_t key) {
  // Only ASCII letters are raised, so 'n' matches the hotkey 'N'.
  return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 32) : key;
}

// Where the dialog lies, in logical columns and screen rows.
struct DialogPlace {
  int left, right, top, bottom;
  int textWidth;  // the width lines are aligned in
};

DialogPlace PlaceDialog(const DialogBox& dialog) {
  // The extra rows hold the frame and the margins, and with buttons also the button row and its
  // shadow.
  const int extra = dialog.ButtonCount > 0 ? 6 : 4;
  DialogPlace place{};
  place.textWidth = dialog.LineWidth;
  // With LineWidth 40 the box runs from column 15 to 65, and its text starts at column 20.
  place.left = (80 - (dialog.LineWidth + 10)) / 2;
  place.right = place.left + dialog.LineWidth + 10;
  // A line too long for the box would push it off the left of the logical
  // screen: keep the box inside the 80 columns and align within the stored
  // (cut) lines instead.
  if (place.left < 1) {
    // This happens from LineWidth 69 on: (80 - 79) / 2 = 0.
    place.left = 1;
    place.right = 80;
    place.textWidth = std::min<int>(dialog.LineWidth, kDialogLineLength);
  }
  // Four lines with buttons on 25 rows give top 7 and bottom 16, with the lines on rows 9 to 12
  // and the buttons on row 14.
  place.top = (Console.ScreenRows - (dialog.LineCount + extra)) / 2;
  place.bottom = place.top + dialog.LineCount + extra - 1;
  return place;
}

struct ButtonRow {
  int width, gap, row;
  int Column(const DialogPlace& place, int b) const {
    // The first button sits one gap in from left + 1, and each next one width + gap further. For
    // "Yes" and "No" in a box from 15 to 65, width is 7, gap (50 - 14) / 3 = 12, and the buttons
    // start at columns 28 and 47.
    return place.left + 1 + (b - 1) * width + b * gap;
  }
};

std::string ButtonFace(const DialogBox& dialog, int b) {
  const std::string& caption = dialog.Buttons[static_cast<size_t>(b - 1)];
  const int w = dialog.ButtonWidth + 4;
  const int length = static_cast<int>(caption.size());
  // An odd spare cell goes to the right; "No" in 7 cells gets 2 blanks before it and 3 after.
  const int p = (w - length) / 2;
  return std::string(static_cast<size_t>(p), ' ') + caption +
         std::string(static_cast<size_t>(std::max(0, w - length - p)), ' ');
}

void DrawButton(const DialogBox& dialog, const DialogPlace& place, const ButtonRow& buttons, int b,
                bool focused) {
  const int column = buttons.Column(place, b);
  const std::string face = ButtonFace(dialog, b);
  if (!focused) {
    PutText(column, buttons.row, dialog.DialogButtonColour, face, 0);
  } else if (TextUi.TextViaConsole) {
    PutTextViaConsole(column, buttons.row, dialog.DialogFocusColour, face, 0);
  } else {
    PutText(column, buttons.row, dialog.DialogFocusColour, face, 0);
  }
}

}  // namespace

void DialogInit(DialogBox& dialog, const KeySet& exitKeys) {
  // The stored lines aren't freed here; DialogDone does that.
  dialog.Align = 0;
  dialog.LineCount = 0;
  dialog.LineWidth = 0;
  dialog.ButtonWidth = 0;
  dialog.ButtonCount = 0;
  dialog.ExitKeys = exitKeys;
  dialog.DialogBoxColour = Colours.DialogBoxColour;
  dialog.DialogFocusColour = Colours.DialogFocusColour;
  dialog.DialogButtonColour = Colours.DialogButtonColour;
  dialog.DialogTextColour = Colours.DialogTextColour;
}

void DialogAddLine(DialogBox& dialog, const std::string& text) {
  if (dialog.LineCount >= kDialogLines) return;
  dialog.Lines[dialog.LineCount++] =
      std::make_unique<std::string>(text.substr(0, kDialogLineLength));
  // The width comes from the uncut length, capped at 255 to fit uint8_t, so it can exceed the
  // stored line; PlaceDialog allows for this.
  const size_t length = std::min<size_t>(text.size(), 255);
  if (length > dialog.LineWidth) dialog.LineWidth = static_cast<uint8_t>(length);
}

void DialogAddButton(DialogBox& dialog, const std::string& caption) {
  if (dialog.ButtonCount >= kDialogButtons) return;
  const std::string stored = caption.substr(0, kButtonCaptionLength);
  dialog.Buttons[dialog.ButtonCount++] = stored;
  if (stored.size() > dialog.ButtonWidth) dialog.ButtonWidth = static_cast<uint8_t>(stored.size());
  // An empty caption has no hotkey.
  if (!stored.empty()) dialog.ExitKeys.Add(static_cast<uint8_t>(stored[0]));
}

char DialogRun(DialogBox& dialog) {
  SetCentring(false, true);
  SaveScreen();
  const DialogPlace place = PlaceDialog(dialog);
  for (int row = place.top; row <= place.bottom; ++row)
    PutText(place.left, row, dialog.DialogBoxColour, "", place.right - place.left + 1);
  DrawShadowedFrame(place.left, place.top, place.right, place.bottom, dialog.DialogBoxColour);

  for (int n = 1; n <= dialog.LineCount; ++n) {
    const std::string& line = *dialog.Lines[static_cast<size_t>(n - 1)];
    const int length = static_cast<int>(line.size());
    int shift = 0;
    // Align 0 centres, 1 aligns left, 2 aligns right, and any other value leaves the line undrawn.
    if (dialog.Align == 0) {
      shift = (place.textWidth - length) / 2;
    } else if (dialog.Align == 2) {
      shift = place.textWidth - length;
    } else if (dialog.Align != 1) {
      continue;
    }
    const int column = place.left + 5 + shift;
    if (TextUi.TextViaConsole) {
      PutTextViaConsole(column, place.top + 1 + n, dialog.DialogTextColour, line, 0);
    } else {
      PutText(column, place.top + 1 + n, dialog.DialogTextColour, line, 0);
    }
  }

  ButtonRow buttons{dialog.ButtonWidth + 4, 0, place.bottom - 2};
  if (dialog.ButtonCount > 0) {
    // A signed division: the gap is negative when the buttons are wider
    // than the box.
    buttons.gap =
        (place.right - place.left - buttons.width * dialog.ButtonCount) / (dialog.ButtonCount + 1);
    // This keeps the box attribute's upper four bits and clears the lower four for the shadow.
    const uint8_t shadow = dialog.DialogBoxColour & 240;
    for (int b = 1; b <= dialog.ButtonCount; ++b) {
      DrawButton(dialog, place, buttons, b, false);
      const int column = buttons.Column(place, b);
      // One shadow cell sits right of the button, and a row sits below it, one column in.
      PutText(column + buttons.width, buttons.row, shadow, "\xDC", 0);
      PutText(column + 1, buttons.row + 1, shadow,
              RepeatChar('\xDF', static_cast<int16_t>(buttons.width)), 0);
    }
  }

  int focus = 1;
  if (dialog.ButtonCount > 0) DrawButton(dialog, place, buttons, focus, true);

  // GetKey blocks in the console device, so waiting costs no CPU.
  uint8_t key = 0;
  for (;;) {
    const int previous = focus;
    key = UpCase(GetKey());
    bool moves = false;
    // For an extended key, the second GetKey gives the code. key then holds that code and is
    // checked against ExitKeys like a character, so a code equal to a hotkey answers.
    if (key == 0) {
      key = GetKey();
      if (key == kShiftTab || key == kLeft) --focus, moves = true;
      if (key == kRight) ++focus, moves = true;
    } else if (key == kTab) {
      ++focus, moves = true;
    }
    if (moves || dialog.ExitKeys.Contains(key)) {
      // Focus wraps: Left on the first button goes to the last.
      if (focus < 1) focus = dialog.ButtonCount;
      if (focus > dialog.ButtonCount) focus = 1;
      if (focus != previous && dialog.ButtonCount > 0) {
        DrawButton(dialog, place, buttons, previous, false);
        DrawButton(dialog, place, buttons, focus, true);
      }
    }
    if (key == kEnter || dialog.ExitKeys.Contains(key)) break;
  }

  char answer = static_cast<char>(key);
  // Enter answers with the focused caption's first character as stored; any other exit key answers
  // with the upper-cased key itself.
  if (key == kEnter) {
    // Without buttons there is no caption to answer with: Enter answers itself.
    const std::string& caption =
        dialog.ButtonCount > 0 ? dialog.Buttons[static_cast<size_t>(focus - 1)] : std::string();
    answer = caption.empty() ? static_cast<char>(kEnter) : caption[0];
  }
  RestoreScreen();
  SetCentring(true, true);
  return answer;
}

void DialogDone(DialogBox& dialog) {
  // LineCount is kept, so DialogInit must run before the box is filled again.
  for (int n = 0; n < dialog.LineCount; ++n) dialog.Lines[static_cast<size_t>(n)].reset();
}
