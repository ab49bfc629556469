#pragma once
// Reading the account files, /etc/passwd and /etc/group, as the C library's
// own "files" source reads them: one entry a line, fields separated by
// colons, the first entry of a name or number the one that counts. Blank
// lines, comments and the old '+' and '-' lines that pull in a network
// database are passed over, and so is a line whose numbers are not numbers.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/accounts.h"

std::optional<UserAccount> FindUserInPasswd(const std::string& passwd, const std::string& name);
std::optional<UserAccount> FindUserInPasswd(const std::string& passwd, uid_t user);
std::optional<std::string> FindGroupNameInGroup(const std::string& group, gid_t id);
// Every group that lists `member` among its members, in the file's order,
// each once.
std::vector<gid_t> GroupsListing(const std::string& group, const std::string& member);
