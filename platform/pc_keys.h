#pragma once
// The keys as a PC keyboard reports them: a character, or 0 followed by a
// key code for a key without one. The one home of these numbers: the
// terminal's decoder, the Windows console's key events, the dialogs and the
// menu all read them from here.

#include <cstddef>
#include <cstdint>

// Characters of the keys the screens act on.
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;

// Key codes, read after the 0.
constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kF1 = 59;
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPgUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPgDn = 81;
constexpr uint8_t kIns = 82;
constexpr uint8_t kDel = 83;

// Keys with a code of their own for each modifier, in the order of
// kModifierCodes.
enum class NamedKey {
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12
};
constexpr size_t kNamedKeys = static_cast<size_t>(NamedKey::F12) + 1;

// The key `by` places after `first` in that order (F1 + 2 is F3).
constexpr NamedKey NamedKeyAfter(NamedKey first, int by) {
  return static_cast<NamedKey>(static_cast<int>(first) + by);
}

// In order of strength: with several held, the strongest decides the code.
enum class KeyModifier { None, Shift, Ctrl, Alt };

struct ModifierCodes {
  uint8_t Plain, Shift, Ctrl, Alt;
};

// Shift on a cursor key gives the plain key, as on the PC keyboard.
constexpr ModifierCodes kModifierCodes[kNamedKeys] = {
    {kUp, kUp, 141, 152},     {kDown, kDown, 145, 160}, {kRight, kRight, 116, 157},
    {kLeft, kLeft, 115, 155}, {kHome, kHome, 119, 151}, {kEnd, kEnd, 117, 159},
    {kPgUp, kPgUp, 132, 153}, {kPgDn, kPgDn, 118, 161}, {kIns, kIns, 146, 162},
    {kDel, kDel, 147, 163},   {kF1, 84, 94, 104},       {60, 85, 95, 105},
    {61, 86, 96, 106},        {62, 87, 97, 107},        {63, 88, 98, 108},
    {64, 89, 99, 109},        {65, 90, 100, 110},       {66, 91, 101, 111},
    {67, 92, 102, 112},       {68, 93, 103, 113},       {133, 135, 137, 139},
    {134, 136, 138, 140},
};

constexpr uint8_t KeyCode(NamedKey key, KeyModifier modifier = KeyModifier::None) {
  const ModifierCodes& codes = kModifierCodes[static_cast<size_t>(key)];
  switch (modifier) {
    case KeyModifier::Shift:
      return codes.Shift;
    case KeyModifier::Ctrl:
      return codes.Ctrl;
    case KeyModifier::Alt:
      return codes.Alt;
    case KeyModifier::None:
      break;
  }
  return codes.Plain;
}

// Alt with a letter gives the letter key's scan code; Alt with a key of the
// top row a code of its own (1 to 9, then 0, '-' and '=': 120 to 131). 0 for
// a character that has no Alt code.
constexpr uint8_t AltCharCode(uint8_t c) {
  constexpr uint8_t kLetterScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return kLetterScanCodes[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterScanCodes[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}
