// The account database read from /etc/passwd and /etc/group directly, for
// the fully static build: the C library's own lookups would need its shared
// modules at run time. Where the files are missing (an empty chroot) no name
// is known, and numbers still work.

#include <grp.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/posix/account_files.h"
#include "platform/posix/accounts.h"

namespace {

std::string ReadWhole(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<UserAccount> UserByName(const std::string& name) {
  return FindUserInPasswd(ReadWhole("/etc/passwd"), name);
}

std::optional<UserAccount> UserById(uid_t user) {
  return FindUserInPasswd(ReadWhole("/etc/passwd"), user);
}

std::optional<std::string> GroupNameById(gid_t group) {
  return FindGroupNameInGroup(ReadWhole("/etc/group"), group);
}

int JoinGroups(const std::string& name, gid_t group) {
  std::vector<gid_t> groups = GroupsListing(ReadWhole("/etc/group"), name);
  groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
  groups.insert(groups.begin(), group);
  // As initgroups does, the groups past the kernel's limit are left out.
  const long limit = sysconf(_SC_NGROUPS_MAX);
  if (limit > 0 && groups.size() > static_cast<size_t>(limit))
    groups.resize(static_cast<size_t>(limit));
  return setgroups(groups.size(), groups.data()) == 0 ? 0 : errno;
}
