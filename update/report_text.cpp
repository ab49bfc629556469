#include "update/report_text.h"

#include <cstdint>

#include "platform/common/hex_digits.h"

namespace {

// One character of `text` at `at`: its length in bytes and its code
// point, or length 0 where the bytes there begin no valid UTF-8 sequence
// (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, or beyond U+10FFFF).
struct Character {
  size_t Length = 0;
  uint32_t Point = 0;
};

Character Decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t first = byte(0);
  if (first < 0x80) return {1, first};
  size_t length = 0;
  uint32_t point = 0, least = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, point = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, point = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, point = first & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    point = point << 6 | (byte(i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {};
  return {length, point};
}

// A character no terminal should get raw: C0 controls, DEL and C1 controls.
bool IsControl(uint32_t point) {
  return point < 0x20 || (point >= 0x7F && point < 0xA0);
}

// Each byte of a character that must not go out raw, as the shell's $'...'
// and C write it.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto value = static_cast<uint8_t>(c);
        out += '\\';
        out += static_cast<char>('0' + (value >> 6));
        out += static_cast<char>('0' + ((value >> 3) & 7));
        out += static_cast<char>('0' + (value & 7));
      }
    }
  }
  return out;
}

// Walks `text` and calls `plain` for each printable character and `odd`
// for each run of bytes that must be escaped; true when there was none.
template <typename Plain, typename Odd>
bool Walk(std::string_view text, Plain plain, Odd odd) {
  bool clean = true;
  for (size_t at = 0; at < text.size();) {
    const Character c = Decode(text, at);
    const size_t length = c.Length == 0 ? 1 : c.Length;
    if (c.Length == 0 || IsControl(c.Point)) {
      clean = false;
      odd(text.substr(at, length), c);
    } else {
      plain(text.substr(at, length));
    }
    at += length;
  }
  return clean;
}

}  // namespace

std::string QuotedName(std::string_view text) {
  // Runs of printable characters in single quotes, runs of the others in
  // $'...', side by side: the shell joins them into one word.
  std::string out, plain, odd;
  const auto endPlain = [&] {
    if (!plain.empty()) out += "'" + plain + "'";
    plain.clear();
  };
  const auto endOdd = [&] {
    if (!odd.empty()) out += "$'" + odd + "'";
    odd.clear();
  };
  const bool clean = Walk(
      text,
      [&](std::string_view bytes) {
        endOdd();
        plain += bytes == "'" ? std::string("'\\''") : std::string(bytes);
      },
      [&](std::string_view bytes, const Character&) {
        endPlain();
        odd += Escaped(bytes);
      });
  if (clean) return std::string(text);
  endPlain();
  endOdd();
  return out;
}

std::string PrintableLine(std::string_view text) {
  std::string out;
  Walk(
      text, [&](std::string_view bytes) { out += bytes; },
      [&](std::string_view bytes, const Character&) { out += Escaped(bytes); });
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  Walk(
      text,
      [&](std::string_view bytes) {
        if (bytes == "\"" || bytes == "\\") out += '\\';
        out += bytes;
      },
      [&](std::string_view, const Character& c) {
        if (c.Length == 0) {
          out += "\\ufffd";
        } else {
          out += "\\u" + HexDigits(c.Point, 4);
        }
      });
  return out + "\"";
}

bool ValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Character c = Decode(text, at);
    if (c.Length == 0) return false;
    at += c.Length;
  }
  return true;
}

std::string HexBytes(std::string_view text) {
  std::string out;
  for (const char c : text) out += HexDigits(static_cast<uint8_t>(c), 2);
  return out;
}
