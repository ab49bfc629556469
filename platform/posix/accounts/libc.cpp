// The account database through the C library, which asks whatever source
// the system is set up with (files, LDAP, ...).

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/accounts.h"

namespace {

// A failed lookup and a missing entry both give nullopt, so callers cannot tell them apart.
std::optional<UserAccount> FromEntry(int error, const struct passwd* found) {
  if (error != 0 || found == nullptr) return std::nullopt;
  // The entry's strings point into the caller's buffer, so they are copied into the account before
  // that buffer is freed.
  return UserAccount{found->pw_name, found->pw_uid, found->pw_gid};
}

}  // namespace

std::optional<UserAccount> UserByName(const std::string& name) {
  // A fixed 64 KiB buffer: an entry larger than that fails with ERANGE and is reported as not
  // found.
  std::vector<char> buffer(1 << 16);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  return FromEntry(error, found);
}

std::optional<UserAccount> UserById(uid_t user) {
  std::vector<char> buffer(1 << 16);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
  return FromEntry(error, found);
}

std::optional<std::string> GroupNameById(gid_t group) {
  std::vector<char> buffer(1 << 16);
  struct group entry;
  struct group* found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(found->gr_name);
}

int JoinGroups(const std::string& name, gid_t group) {
  // initgroups sets errno on failure, which is read before anything else can change it.
  return initgroups(name.c_str(), group) == 0 ? 0 : errno;
}
