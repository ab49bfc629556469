/*
 * Handles names in the DOS manner on any file system: ASCII case-insensitive comparison, splitting
 * at either separator, finding a path's directory prefix, and picking which directory entry a
 * requested name stands for.
 */
#include "platform/common/dos_names.h"

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold; bytes from 0x80 up compare exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

DosPath SplitDosPath(std::string_view path) {
  DosPath result;
  // "\\" alone gives Absolute and TrailingSeparator both true, with no Names.
  result.Absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  result.TrailingSeparator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  std::string name;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      // Doubled separators give no empty name: "a//b" yields "a" and "b".
      if (!name.empty()) result.Names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) result.Names.push_back(name);
  return result;
}

std::string_view DirectoryPrefix(std::string_view path, bool driveLetters) {
  const size_t separator = path.find_last_of("\\/");
  // "A\\B.TXT" gives "A\\"; "C:FOO" with driveLetters gives "C:".
  if (separator != std::string_view::npos) return path.substr(0, separator + 1);
  const bool drive = driveLetters && path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? path.substr(0, 2) : std::string_view();
}

int PickCaseMatch(const std::vector<std::string>& entries, std::string_view wanted) {
  int best = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    // An exact match wins at once, even after a case-insensitive one. For "Foo", "FOO" beats "foo"
    // because 'F' sorts before 'f'.
    if (entries[i] == wanted) return static_cast<int>(i);
    if (EqualIgnoringAsciiCase(entries[i], wanted) &&
        (best < 0 || entries[i] < entries[static_cast<size_t>(best)]))
      best = static_cast<int>(i);
  }
  return best;
}
