// Reading /etc/passwd and /etc/group.

#include "platform/posix/account_files.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

// Every separator ends a part, so empty parts are kept: "a::b" gives "a", "", "b", a trailing
// separator gives a trailing empty part, and empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A user or group number: decimal digits, below the (id_t)-1 that means
// "no id".
std::optional<uint32_t> Id(std::string_view text) {
  // Ten digits at most keep the sum inside 64 bits (9999999999 fits), so no overflow check is
  // needed; leading zeros count too, so "00000000001" is refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // 4294967295 is the "no id" value, and anything larger would not fit in 32 bits.
  if (value >= 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The fields of each entry line, with at least `fields` fields and a name;
// the callback returns true to stop.
template <typename Visit>
void ForEachEntry(const std::string& text, size_t fields, Visit visit) {
  for (std::string_view line : Split(text, '\n')) {
    // A file with CRLF line ends still gives clean last fields.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    const std::vector<std::string_view> parts = Split(line, ':');
    // Extra fields are allowed, only too few are skipped.
    if (parts.size() < fields || parts[0].empty()) continue;
    // Stopping at the first match is what makes the first entry of a name or number the one that
    // counts.
    if (visit(parts)) return;
  }
}

template <typename Match>
std::optional<UserAccount> FindUser(const std::string& passwd, Match matches) {
  std::optional<UserAccount> found;
  ForEachEntry(passwd, 7, [&](const std::vector<std::string_view>& parts) {
    // A line with a bad number is skipped before the match is tried, so a later good line with the
    // same name can still be found.
    const std::optional<uint32_t> user = Id(parts[2]), group = Id(parts[3]);
    if (!user || !group) return false;
    UserAccount account{std::string(parts[0]), static_cast<uid_t>(*user),
                        static_cast<gid_t>(*group)};
    if (!matches(account)) return false;
    found = std::move(account);
    return true;
  });
  return found;
}

}  // namespace

std::optional<UserAccount> FindUserInPasswd(const std::string& passwd, const std::string& name) {
  return FindUser(passwd, [&](const UserAccount& account) { return account.Name == name; });
}

std::optional<UserAccount> FindUserInPasswd(const std::string& passwd, uid_t user) {
  return FindUser(passwd, [&](const UserAccount& account) { return account.User == user; });
}

std::optional<std::string> FindGroupNameInGroup(const std::string& group, gid_t id) {
  std::optional<std::string> found;
  ForEachEntry(group, 4, [&](const std::vector<std::string_view>& parts) {
    // A bad number gives nullopt, which never equals a real id, so such a line never matches.
    if (Id(parts[2]) != std::optional<uint32_t>(id)) return false;
    found = std::string(parts[0]);
    return true;
  });
  return found;
}

std::vector<gid_t> GroupsListing(const std::string& group, const std::string& member) {
  std::vector<gid_t> groups;
  ForEachEntry(group, 4, [&](const std::vector<std::string_view>& parts) {
    const std::optional<uint32_t> id = Id(parts[2]);
    // Split of an empty list would give one empty member, which would match an empty `member`
    // name.
    if (!id || parts[3].empty()) return false;
    const std::vector<std::string_view> members = Split(parts[3], ',');
    if (std::find(members.begin(), members.end(), member) != members.end() &&
        std::find(groups.begin(), groups.end(), static_cast<gid_t>(*id)) == groups.end())
      groups.push_back(static_cast<gid_t>(*id));
    // Always false, so every line of the file is visited.
    return false;
  });
  return groups;
}
