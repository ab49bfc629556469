// Alt with a key that has no letter, as a terminal sends it (ESC and the
// key), at the confirmation dialog and at the menu: the keys the terminal's
// decoder makes of it leave the dialog open and the menu where it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/key_decoder.h"
#include "platform/pc_keys.h"
#include "support/ui_fixture.h"
#include "textui/console.h"
#include "textui/pick_menu.h"

namespace {

// The keys a terminal's bytes give, all of them arriving at once, read once
// the ESC deadline has passed.
std::vector<PcKey> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  std::vector<PcKey> keys;
  PcKey key;
  while (decoder.Next(key, 1000)) keys.push_back(key);
  return keys;
}

// Alt with '.', ',', '=', '-', Enter and '1', each as its ESC and the key.
const std::vector<std::string> kAltKeys = {"\033.", "\033,", "\033=", "\033-", "\033\r", "\0331"};

class AltKeysTest : public UiTest {};

TEST_F(AltKeysTest, LeaveTheConfirmationOpen) {
  for (const std::string& alt : kAltKeys) {
    SCOPED_TRACE(testing::Message() << "Alt with byte " << int{static_cast<uint8_t>(alt[1])});
    console->Press(Decode(alt + "n"));
    EXPECT_EQ(RunConfirmation(), 'N') << "the dialog was answered before the n";
    EXPECT_EQ(console->KeysLeft(), 0u);
  }
  // A lone ESC, once its deadline has passed, is the Esc key.
  console->Press(Decode("\033"));
  EXPECT_EQ(RunConfirmation(), 27);
}

TEST_F(AltKeysTest, LeaveTheMenuWhereItWas) {
  for (const std::string& alt : kAltKeys) {
    SCOPED_TRACE(testing::Message() << "Alt with byte " << int{static_cast<uint8_t>(alt[1])});
    PickMenu menu;
    MenuInit(menu, 31, 11, 53, 19, "Convert");
    for (int k = 1; k <= 5; ++k) menu.AddItem(2, 1 + k, "Item " + std::to_string(k), "");
    MenuCentre(menu);
    MenuOpen(menu);
    console->Press(Decode(alt + "\033"));
    uint8_t choice = 2;
    MenuRun(menu, choice);
    EXPECT_EQ(choice, 0) << "an item was picked";
    EXPECT_EQ(menu.Previous, 2) << "the bar moved";
    EXPECT_EQ(console->KeysLeft(), 0u) << "the menu ended before the Esc";
    MenuClose(menu);
  }
}

}  // namespace
