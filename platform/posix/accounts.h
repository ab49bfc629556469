#pragma once
// The account database: users and groups by name and by number, and the
// groups a user is a member of. Two sources answer, one chosen when the
// program is linked (platform/posix/accounts/): the C library's, which asks
// whatever the system is set up with (files, LDAP, ...), and, for the fully
// static build, /etc/passwd and /etc/group read directly, since the C
// library's lookups need its shared modules at run time.

#include <sys/types.h>

#include <optional>
#include <string>

struct UserAccount {
  std::string Name;
  uid_t User = 0;
  gid_t Group = 0;  // the account's own group
};

std::optional<UserAccount> UserByName(const std::string& name);
std::optional<UserAccount> UserById(uid_t user);
std::optional<std::string> GroupNameById(gid_t group);
// Sets the process's groups to `group` and every group that lists `name`
// as a member (root only). 0, or the errno.
int JoinGroups(const std::string& name, gid_t group);
