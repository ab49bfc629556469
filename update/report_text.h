#pragma once
// How a name from the file system is written into the command-line mode's
// report: for people, on one line with no byte a terminal would act on;
// for programs, inside a JSON string.

#include <string>
#include <string_view>

// `text` as it stands when it holds only printable characters in valid
// UTF-8; else quoted as a shell reads it back, the way `ls` quotes names:
// the whole text in single quotes, each control character, byte of no
// valid UTF-8 sequence and C1 control as $'\n', $'\033', $'\377' between
// them ("a\nb" -> 'a'$'\n''b'). A quote inside becomes '\''.
std::string QuotedName(std::string_view text);

// The same test, for whole lines that may carry a name inside a text from
// elsewhere: each such byte written as \ooo, so that one line stays one
// line and nothing reaches the terminal raw.
std::string PrintableLine(std::string_view text);

// A JSON string (quotes included) holding `text`: '"' and '\' escaped,
// control characters (C0, DEL and C1) as \u00XX, valid UTF-8 as it is, and
// each byte of no valid UTF-8 sequence as U+FFFD.
std::string JsonString(std::string_view text);

// Whether `text` is valid UTF-8 (JsonString then loses nothing).
bool ValidUtf8(std::string_view text);

// The bytes of `text` in upper-case hexadecimal, two digits each.
std::string HexBytes(std::string_view text);
