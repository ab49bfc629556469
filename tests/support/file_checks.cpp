/*
 * Compares two directory snapshots name by name and collects every difference into a single
 * failure message. The message says which names are missing, which are extra, and for the rest
 * either both entries in full or the first differing byte.
 */
#include "support/file_checks.h"

#include <algorithm>
#include <sstream>

namespace {

std::string Shown(const DirectoryEntry& entry) {
  std::ostringstream text;
  PrintTo(entry, &text);
  return text.str();
}

}  // namespace

::testing::AssertionResult SameFiles(const DirectorySnapshot& actual,
                                     const DirectorySnapshot& expected) {
  std::ostringstream faults;
  for (const auto& [name, entry] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      faults << name << " is missing; ";
    } else if (found->second == entry) {
      continue;
    } else if (entry.Kind != 'f' || found->second.Kind != 'f' || found->second.Size != entry.Size) {
      faults << name << " is " << Shown(found->second) << ", expected " << Shown(entry) << "; ";
    } else {
      const std::string& bytes = found->second.Bytes;
      // The sizes are equal here, so mismatch walks both byte strings in step and stops at the
      // first byte that differs.
      const auto at =
          std::mismatch(bytes.begin(), bytes.end(), entry.Bytes.begin(), entry.Bytes.end());
      faults << name << " differs from byte " << (at.first - bytes.begin()) << " of "
             << bytes.size() << "; ";
    }
  }
  // A second pass picks up names that exist only in `actual`.
  for (const auto& [name, entry] : actual) {
    if (!expected.count(name)) faults << name << " should not be there; ";
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.str();
}
