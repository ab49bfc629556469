#include "platform/common/key_decoder.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/common/cp437.h"
#include "platform/pc_keys.h"

namespace {

constexpr uint8_t kEscByte = 0x1B;
constexpr int kMaxEscDelayMs = 10000;
// A sequence still open after this many bytes is noise or lost its end;
// dropping it lets the decoder find the next key.
constexpr size_t kMaxSequence = 32;

constexpr PcKey CharKey(uint8_t c) {
  return PcKey{c, 0};
}
constexpr PcKey CodeKey(uint8_t code) {
  return PcKey{0, code};
}
constexpr PcKey kEscKey = CharKey(kEscByte);
constexpr PcKey kShiftTabKey = CodeKey(kShiftTab);

uint8_t At(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

// What a complete sequence stands for: nothing (swallowed), a key with
// modifier forms, or a key that has none.
enum class SeqKind { kNothing, kNamed, kFixed };
struct SeqKey {
  SeqKind Kind = SeqKind::kNothing;
  NamedKey Key = NamedKey::Up;
  KeyModifier Modifier = KeyModifier::None;
  PcKey Fixed;
};

SeqKey Nothing() {
  return SeqKey{};
}
SeqKey NamedSeq(NamedKey key, KeyModifier mod) {
  return SeqKey{SeqKind::kNamed, key, mod, {}};
}
SeqKey FixedKey(PcKey key) {
  return SeqKey{SeqKind::kFixed, NamedKey::Up, KeyModifier::None, key};
}

// Numeric parameters split by ';', an empty one as -1. Anything else
// (private markers, sub-parameters) belongs to no key.
constexpr int kMaxParams = 4;
struct Params {
  int Count = 0;
  int Value[kMaxParams] = {};
};

bool ParseParams(std::string_view text, Params& out) {
  out.Count = 0;
  if (text.empty()) return true;
  int current = -1;
  for (char ch : text) {
    if (ch == ';') {
      if (out.Count + 2 > kMaxParams) return false;
      out.Value[out.Count++] = current;
      current = -1;
    } else if (ch >= '0' && ch <= '9') {
      current = std::min(std::max(current, 0) * 10 + (ch - '0'), 100000);
    } else {
      return false;
    }
  }
  out.Value[out.Count++] = current;
  return true;
}

// xterm's modifier parameter: 1 + bits (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
// Meta counts as Alt: it is the same key on most keyboards.
bool ModFromParam(int param, KeyModifier& mod) {
  mod = KeyModifier::None;
  if (param == -1) return true;
  if (param < 1 || param > 16) return false;
  const int bits = param - 1;
  if (bits & (2 | 8)) {
    mod = KeyModifier::Alt;
  } else if (bits & 4) {
    mod = KeyModifier::Ctrl;
  } else if (bits & 1) {
    mod = KeyModifier::Shift;
  }
  return true;
}

// Cursor and F1-F4 keys carry modifiers as "1;m"; Konsole's SS3 form puts
// the bare m before the final byte.
bool CursorMod(const Params& params, bool bareModifier, KeyModifier& mod) {
  mod = KeyModifier::None;
  if (params.Count == 0) return true;
  if (params.Count == 1 && bareModifier) return ModFromParam(params.Value[0], mod);
  const bool defaultFirst = params.Value[0] == -1 || params.Value[0] == 1;
  if (params.Count == 1) return defaultFirst;
  return params.Count == 2 && defaultFirst && ModFromParam(params.Value[1], mod);
}

bool CursorFinal(char final, NamedKey& key) {
  switch (final) {
    case 'A':
      key = NamedKey::Up;
      return true;
    case 'B':
      key = NamedKey::Down;
      return true;
    case 'C':
      key = NamedKey::Right;
      return true;
    case 'D':
      key = NamedKey::Left;
      return true;
    case 'H':
      key = NamedKey::Home;
      return true;
    case 'F':
      key = NamedKey::End;
      return true;
    case 'P':
      key = NamedKey::F1;
      return true;
    case 'Q':
      key = NamedKey::F2;
      return true;
    case 'R':
      key = NamedKey::F3;
      return true;
    case 'S':
      key = NamedKey::F4;
      return true;
    default:
      return false;
  }
}

struct TildeKey {
  int Number;
  NamedKey Key;
  KeyModifier Modifier;
};

constexpr TildeKey kTildeKeys[] = {
    {1, NamedKey::Home, KeyModifier::None},
    {2, NamedKey::Ins, KeyModifier::None},
    {3, NamedKey::Del, KeyModifier::None},
    {4, NamedKey::End, KeyModifier::None},
    {5, NamedKey::PgUp, KeyModifier::None},
    {6, NamedKey::PgDn, KeyModifier::None},
    {7, NamedKey::Home, KeyModifier::None},
    {8, NamedKey::End, KeyModifier::None},
    {11, NamedKey::F1, KeyModifier::None},
    {12, NamedKey::F2, KeyModifier::None},
    {13, NamedKey::F3, KeyModifier::None},
    {14, NamedKey::F4, KeyModifier::None},
    {15, NamedKey::F5, KeyModifier::None},
    {17, NamedKey::F6, KeyModifier::None},
    {18, NamedKey::F7, KeyModifier::None},
    {19, NamedKey::F8, KeyModifier::None},
    {20, NamedKey::F9, KeyModifier::None},
    {21, NamedKey::F10, KeyModifier::None},
    {23, NamedKey::F11, KeyModifier::None},
    {24, NamedKey::F12, KeyModifier::None},
    // The Linux console and rxvt number Shift-F3..F10 on from F12.
    {25, NamedKey::F3, KeyModifier::Shift},
    {26, NamedKey::F4, KeyModifier::Shift},
    {28, NamedKey::F5, KeyModifier::Shift},
    {29, NamedKey::F6, KeyModifier::Shift},
    {31, NamedKey::F7, KeyModifier::Shift},
    {32, NamedKey::F8, KeyModifier::Shift},
    {33, NamedKey::F9, KeyModifier::Shift},
    {34, NamedKey::F10, KeyModifier::Shift},
};

// rxvt says the modifier in the last byte: '$' Shift, '^' Ctrl, '@' both.
KeyModifier FinalMod(char final) {
  if (final == '$') return KeyModifier::Shift;
  if (final == '^' || final == '@') return KeyModifier::Ctrl;
  return KeyModifier::None;
}

SeqKey InterpretTilde(const Params& params, char final) {
  if (params.Count < 1 || params.Count > 2 || params.Value[0] < 0) return Nothing();
  KeyModifier fromParam = KeyModifier::None;
  if (params.Count == 2 && !ModFromParam(params.Value[1], fromParam)) return Nothing();
  for (const TildeKey& key : kTildeKeys) {
    if (key.Number == params.Value[0]) {
      return NamedSeq(key.Key, std::max({key.Modifier, FinalMod(final), fromParam}));
    }
  }
  // Everything else, the bracketed-paste markers 200 and 201 among them, is
  // swallowed; pasted text between the markers is typed keys.
  return Nothing();
}

// seq is a whole CSI sequence, ESC '[' to its final byte.
SeqKey InterpretCsi(std::string_view seq) {
  if (seq[2] == '[') {  // Linux console F1-F5
    const char final = seq[3];
    return final >= 'A' && final <= 'E'
               ? NamedSeq(NamedKeyAfter(NamedKey::F1, final - 'A'), KeyModifier::None)
               : Nothing();
  }
  if (seq[2] == 'M') return Nothing();  // mouse report
  const char final = seq.back();
  Params params;
  if (!ParseParams(seq.substr(2, seq.size() - 3), params)) return Nothing();
  NamedKey key;
  KeyModifier mod;
  if (CursorFinal(final, key)) {
    return CursorMod(params, false, mod) ? NamedSeq(key, mod) : Nothing();
  }
  if (final == 'Z') return FixedKey(kShiftTabKey);
  if (final >= 'a' && final <= 'd') {  // rxvt's Shift arrows
    return params.Count == 0
               ? NamedSeq(NamedKeyAfter(NamedKey::Up, final - 'a'), KeyModifier::Shift)
               : Nothing();
  }
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    return InterpretTilde(params, final);
  }
  return Nothing();
}

// seq is a whole SS3 sequence, ESC 'O' to its final byte.
SeqKey InterpretSs3(std::string_view seq) {
  const char final = seq.back();
  Params params;
  KeyModifier mod;
  if (!ParseParams(seq.substr(2, seq.size() - 3), params) || !CursorMod(params, true, mod)) {
    return Nothing();
  }
  NamedKey key;
  if (CursorFinal(final, key)) return NamedSeq(key, mod);
  if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl arrows
    return NamedSeq(NamedKeyAfter(NamedKey::Up, final - 'a'), std::max(mod, KeyModifier::Ctrl));
  }
  // The keypad in application mode, which a terminal sending ESC O M for
  // its Enter key is in.
  if (final == 'M') return FixedKey(CharKey(13));
  if (final == 'X') return FixedKey(CharKey('='));
  if (final >= 'j' && final <= 'y') return FixedKey(CharKey("*+,-./0123456789"[final - 'j']));
  return Nothing();
}

SeqKey Interpret(std::string_view seq) {
  return seq[1] == '[' ? InterpretCsi(seq) : InterpretSs3(seq);
}

enum class ScanStatus { kComplete, kNeedMore, kBroken, kTooLong };
struct Scan {
  ScanStatus Status;
  size_t End;  // complete: the length; broken: where the bad byte is
};

bool IsParam(uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// Finds the end of the CSI or SS3 sequence s starts with. SS3 takes only
// parameters (Konsole's modifier digit), CSI the full grammar.
Scan ScanSequence(std::string_view s) {
  const bool csi = s[1] == '[';
  if (csi && s.size() > 2 && (s[2] == '[' || s[2] == 'M')) {
    // '[' would end the sequence: the Linux console's F1-F5 need one more
    // byte. A mouse report carries three raw bytes, which must not become keys.
    const size_t length = s[2] == '[' ? 4 : 6;
    if (s.size() < length) return {ScanStatus::kNeedMore, 0};
    if (s[2] == '[' && !IsFinal(At(s, 3))) return {ScanStatus::kBroken, 3};
    return {ScanStatus::kComplete, length};
  }
  const size_t limit = std::min(s.size(), kMaxSequence);
  size_t i = 2;
  while (i < limit && IsParam(At(s, i))) ++i;
  // rxvt ends Shift keys with '$', which is an intermediate byte otherwise.
  if (csi && i > 2 && i < limit && s[i] == '$' &&
      std::all_of(s.begin() + 2, s.begin() + i, [](char c) { return c >= '0' && c <= '9'; })) {
    return {ScanStatus::kComplete, i + 1};
  }
  while (csi && i < limit && IsIntermediate(At(s, i))) ++i;
  if (i == kMaxSequence) return {ScanStatus::kTooLong, 0};
  if (i == s.size()) return {ScanStatus::kNeedMore, 0};
  if (IsFinal(At(s, i))) return {ScanStatus::kComplete, i + 1};
  return {ScanStatus::kBroken, i};
}

// One decoding step: the bytes it took (0: what there is is a prefix, wait)
// and the key they gave, if any.
struct Step {
  size_t Used = 0;
  bool HasKey = false;
  PcKey Key;
};

Step Wait() {
  return Step{};
}
Step Take(size_t used) {
  return Step{used, false, {}};
}
Step Take(size_t used, PcKey key) {
  return Step{used, true, key};
}

// ESC and one more byte: that key with Alt. A key that has an Alt code
// gives it; any other Alt key (Alt-Enter, Alt-'.', Alt-Backspace) is
// swallowed whole, since the program never asked for it and its ESC must not
// close a dialog.
Step AltKey(uint8_t c) {
  // The Linux console's Shift-Tab.
  const uint8_t code = c == '\t' ? kShiftTab : AltCharCode(c);
  return code != 0 ? Take(2, CodeKey(code)) : Take(2);
}

// A prefix cut short, by the deadline or by a byte that cannot go on with it.
// A bare ESC O or ESC [ is more likely typed than cut off: Alt-O or Alt-[.
// Anything longer is a sequence that lost its end; drop it.
Step Settle(std::string_view s, size_t cut) {
  if (cut > 2) return Take(cut);
  return AltKey(At(s, 1));
}

Step ParseSequence(std::string_view s, bool timedOut) {
  const Scan scan = ScanSequence(s);
  switch (scan.Status) {
    case ScanStatus::kComplete: {
      const SeqKey key = Interpret(s.substr(0, scan.End));
      if (key.Kind == SeqKind::kNamed)
        return Take(scan.End, CodeKey(KeyCode(key.Key, key.Modifier)));
      if (key.Kind == SeqKind::kFixed) return Take(scan.End, key.Fixed);
      return Take(scan.End);
    }
    case ScanStatus::kTooLong:
      return Take(kMaxSequence);
    case ScanStatus::kNeedMore:
      return timedOut ? Settle(s, s.size()) : Wait();
    case ScanStatus::kBroken:
      break;
  }
  return Settle(s, scan.End);
}

Step ParseUtf8(std::string_view s, bool timedOut);

// ESC ESC: Alt with a sequence, or the Esc key and a fresh start.
Step ParseAltSequence(std::string_view s, bool timedOut) {
  if (s.size() == 2) return timedOut ? Take(1, kEscKey) : Wait();
  if (s[2] != '[' && s[2] != 'O') return Take(1, kEscKey);
  const std::string_view inner = s.substr(1);
  const Scan scan = ScanSequence(inner);
  if (scan.Status == ScanStatus::kNeedMore && !timedOut) return Wait();
  // Alt joins only a whole sequence; otherwise the first ESC is the Esc key
  // and the rest settles on its own.
  if (scan.Status != ScanStatus::kComplete) return Take(1, kEscKey);
  const SeqKey key = Interpret(inner.substr(0, scan.End));
  const size_t used = 1 + scan.End;
  if (key.Kind == SeqKind::kNamed) return Take(used, CodeKey(KeyCode(key.Key, KeyModifier::Alt)));
  // Alt with a key that has no Alt form (keypad Enter, Shift-Tab), or with
  // a sequence that is no key: swallowed, as Alt with a character is.
  return Take(used);
}

Step ParseEscape(std::string_view s, bool timedOut) {
  // A lone ESC is a prefix of F1 and of every Alt key: only the deadline
  // can settle it.
  if (s.size() == 1) return timedOut ? Take(1, kEscKey) : Wait();
  const uint8_t next = At(s, 1);
  if (next == '[' || next == 'O') return ParseSequence(s, timedOut);
  if (next == kEscByte) return ParseAltSequence(s, timedOut);
  if (next >= 0x80) {
    // Alt with a character beyond ASCII: no PC key has it, so the character
    // goes with its ESC, a maximal subpart of it when it is malformed.
    const Step character = ParseUtf8(s.substr(1), timedOut);
    return character.Used == 0 ? Wait() : Take(1 + character.Used);
  }
  // Any other byte that came within the deadline is Alt with that key, a
  // control character and Enter among them: an Esc typed by hand is never
  // that quickly followed by another key.
  return AltKey(next);
}

// Malformed UTF-8 goes a maximal subpart at a time, so one bad byte costs no
// more than the character it broke.
Step ParseUtf8(std::string_view s, bool timedOut) {
  const uint8_t lead = At(s, 0);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  char32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return Take(1);
  }
  for (size_t i = 1; i < length; ++i) {
    if (i == s.size()) return timedOut ? Take(i) : Wait();
    const uint8_t b = At(s, i);
    if (b < low || b > high) return Take(i);
    point = (point << 6) | (b & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  // CP437 has glyphs at the control codes too (the note at 0x0D, the arrow
  // at 0x1B); as keys they would read as Enter or Esc, so only 0x80 up counts.
  const int c = UnicodeToCp437(point);
  return c >= 0x80 ? Take(length, CharKey(static_cast<uint8_t>(c))) : Take(length);
}

Step ParseOne(std::string_view s, bool timedOut) {
  const uint8_t b = At(s, 0);
  if (b == kEscByte) return ParseEscape(s, timedOut);
  if (b >= 0x80) return ParseUtf8(s, timedOut);
  if (b == 0) return Take(1);
  if (b == 0x7F || b == 0x08) return Take(1, CharKey(8));
  return Take(1, CharKey(b));
}

}  // namespace

int EscDelayFromText(const std::string& value) {
  if (value.empty()) return kDefaultEscDelayMs;
  int ms = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return kDefaultEscDelayMs;
    ms = std::min(ms * 10 + (ch - '0'), kMaxEscDelayMs);
  }
  return ms;
}

KeyDecoder::KeyDecoder(int escDelayMs) : escDelayMs_(std::clamp(escDelayMs, 0, kMaxEscDelayMs)) {}

void KeyDecoder::Feed(const uint8_t* bytes, size_t count, int64_t nowMs) {
  if (count == 0) return;
  // Bytes after the deadline cannot finish what was pending, whether or not
  // Next was asked in between.
  if (!pending_.empty() && nowMs >= Deadline()) Decode(true);
  pending_.append(reinterpret_cast<const char*>(bytes), count);
  lastByteMs_ = nowMs;
  Decode(false);
}

bool KeyDecoder::Next(PcKey& key, int64_t nowMs) {
  if (!pending_.empty() && nowMs >= Deadline()) Decode(true);
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

int64_t KeyDecoder::Deadline() const {
  return pending_.empty() ? -1 : lastByteMs_ + escDelayMs_;
}

void KeyDecoder::Decode(bool timedOut) {
  std::string_view rest(pending_);
  while (!rest.empty()) {
    const Step step = ParseOne(rest, timedOut);
    if (step.Used == 0) break;
    if (step.HasKey) keys_.push_back(step.Key);
    rest.remove_prefix(step.Used);
  }
  pending_.erase(0, pending_.size() - rest.size());
}
