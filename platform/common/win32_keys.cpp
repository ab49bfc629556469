#include "platform/common/win32_keys.h"

#include "platform/pc_keys.h"

namespace {

// Virtual-key codes of the keys that need one.
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkMenu = 0x12;  // Alt
constexpr uint16_t kVkCapital = 0x14;
constexpr uint16_t kVkPrior = 0x21;
constexpr uint16_t kVkNext = 0x22;
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkLeftWin = 0x5B;
constexpr uint16_t kVkRightWin = 0x5C;
constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF12 = 0x7B;
constexpr uint16_t kVkNumLock = 0x90;
constexpr uint16_t kVkScroll = 0x91;
constexpr uint16_t kVkLeftShift = 0xA0;
constexpr uint16_t kVkRightMenu = 0xA5;

constexpr uint32_t kAltPressed = kLeftAltPressed | kRightAltPressed;
constexpr uint32_t kCtrlPressed = kLeftCtrlPressed | kRightCtrlPressed;

// The virtual keys of the keys with a code for each modifier.
struct VirtualNamedKey {
  uint16_t VirtualKey;
  NamedKey Key;
};

constexpr VirtualNamedKey kNamedKeys[] = {
    {kVkUp, NamedKey::Up},      {kVkDown, NamedKey::Down}, {kVkRight, NamedKey::Right},
    {kVkLeft, NamedKey::Left},  {kVkHome, NamedKey::Home}, {kVkEnd, NamedKey::End},
    {kVkPrior, NamedKey::PgUp}, {kVkNext, NamedKey::PgDn}, {kVkInsert, NamedKey::Ins},
    {kVkDelete, NamedKey::Del},
};

bool IsModifierOrLock(uint16_t vk) {
  switch (vk) {
    case kVkShift:
    case kVkControl:
    case kVkMenu:
    case kVkCapital:
    case kVkNumLock:
    case kVkScroll:
    case kVkLeftWin:
    case kVkRightWin:
      return true;
    default:
      return vk >= kVkLeftShift && vk <= kVkRightMenu;
  }
}

bool FindNamed(uint16_t vk, NamedKey& key) {
  if (vk >= kVkF1 && vk <= kVkF12) {
    key = NamedKeyAfter(NamedKey::F1, vk - kVkF1);
    return true;
  }
  for (const VirtualNamedKey& named : kNamedKeys) {
    if (named.VirtualKey == vk) {
      key = named.Key;
      return true;
    }
  }
  return false;
}

// Alt with a key that has a character: the key's scan code, except that the
// digit row (1 to 9, 0, -, =) has codes of its own, 120 to 131.
uint8_t AltCode(const Win32KeyEvent& event) {
  const uint16_t scan = event.ScanCode;
  if (scan >= 2 && scan <= 13) return static_cast<uint8_t>(scan - 2 + 120);
  if (scan != 0) return static_cast<uint8_t>(scan);
  // The virtual key of a letter or digit is its upper-case character; the
  // lower-case range holds the keypad's keys.
  const uint16_t vk = event.VirtualKey;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    return AltCharCode(static_cast<uint8_t>(vk));
  return 0;
}

// The character of a key that always has one. Some consoles (Wine's on a
// terminal) send Esc without its character; it is still the Esc key.
uint8_t OwnChar(uint16_t vk) {
  switch (vk) {
    case kVkBack:
      return kBackspace;
    case kVkTab:
      return kTab;
    case kVkReturn:
      return kEnter;
    case kVkEscape:
      return kEsc;
    default:
      return 0;
  }
}

}  // namespace

bool TranslateWin32Key(const Win32KeyEvent& event, PcKey& key) {
  if (!event.KeyDown || IsModifierOrLock(event.VirtualKey)) return false;
  const uint32_t state = event.ControlState;
  NamedKey named;
  if (FindNamed(event.VirtualKey, named)) {
    // With several modifiers held the strongest decides: Alt, Ctrl, Shift.
    KeyModifier modifier = KeyModifier::None;
    if (state & kAltPressed) {
      modifier = KeyModifier::Alt;
    } else if (state & kCtrlPressed) {
      modifier = KeyModifier::Ctrl;
    } else if (state & kShiftPressed) {
      modifier = KeyModifier::Shift;
    }
    key = PcKey{0, KeyCode(named, modifier)};
    return true;
  }
  if (event.VirtualKey == kVkTab && (state & kShiftPressed) &&
      (state & (kAltPressed | kCtrlPressed)) == 0) {
    key = PcKey{0, kShiftTab};
    return true;
  }
  // Right Alt is AltGr on many keyboards: its characters are characters.
  if (state & kLeftAltPressed) {
    const uint8_t code = AltCode(event);
    if (code == 0) return false;
    key = PcKey{0, code};
    return true;
  }
  const uint8_t c = event.Char != 0 ? event.Char : OwnChar(event.VirtualKey);
  if (c != 0) {
    key = PcKey{c, 0};
    return true;
  }
  // A key with neither a character nor a scan code is nothing a PC keyboard
  // could report.
  if (event.ScanCode == 0 || event.ScanCode > 0xFF) return false;
  key = PcKey{0, static_cast<uint8_t>(event.ScanCode)};
  return true;
}
