/*
 * Writes a line across the bottom row of the console, with centring off for the duration, and
 * turns each pair of '~' marks into a switch to the highlight colour and back.
 */
#include "textui/status_line.h"

#include "textui/console.h"
#include "textui/draw.h"

void ShowStatus(const std::string& text, uint8_t normal, uint8_t highlight) {
  const CentringFlags centring = SwitchCentring({false, false});
  std::string copy = text.substr(0, 255);
  bool highlightNext = true;
  // The search goes on two places further on to pass over the inserted attribute byte, which might
  // itself be a '~'. Example: "Press ~F1~" switches to highlight before F1 and back to normal
  // after it.
  for (size_t at = copy.find('~'); at != std::string::npos; at = copy.find('~', at + 2)) {
    copy[at] = AttributeEscape;
    copy.insert(at + 1, 1, static_cast<char>(highlightNext ? highlight : normal));
    highlightNext = !highlightNext;
    // A text stays within 255 characters; what is pushed past that is lost.
    if (copy.size() > 255) copy.resize(255);
  }
  PutText(1, Console.ScreenRows, normal, copy, Console.ScreenColumns);
  SwitchCentring(centring);
}
