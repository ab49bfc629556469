// The static build's account database: /etc/passwd and /etc/group read as
// the C library's "files" source reads them.

#include "platform/posix/account_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment\n"
    "\n"
    "+nisuser::::::\n"               // pulls in a network database: passed over
    "broken:x:12x:100::/:/bin/sh\n"  // a number that is none
    "short:x:13:100\n"               // too few fields
    "tirven:x:998:997:TIRVEN,,,:/srv/tirven:/usr/sbin/nologin\r\n"
    "tirven:x:999:999::/:/bin/sh\n"  // a second entry of a name never counts
    "other:x:998:50::/:/bin/sh\n"
    "last:x:4294967294:7::/:/bin/sh";  // no line end, the highest number

TEST(AccountFiles, FindsAUserByNameOrNumberAsTheFirstGoodLineSays) {
  struct Case {
    std::string name;
    std::optional<UserAccount> expected;
  };
  const Case byName[] = {
      {"root", UserAccount{"root", 0, 0}},
      {"tirven", UserAccount{"tirven", 998, 997}},
      {"last", UserAccount{"last", 4294967294u, 7}},
      {"nisuser", std::nullopt},
      {"+nisuser", std::nullopt},
      {"broken", std::nullopt},
      {"short", std::nullopt},
      {"nobody", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : byName) {
    SCOPED_TRACE(c.name);
    const std::optional<UserAccount> found = FindUserInPasswd(kPasswd, c.name);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->Name, c.expected->Name);
    EXPECT_EQ(found->User, c.expected->User);
    EXPECT_EQ(found->Group, c.expected->Group);
  }
  EXPECT_EQ(FindUserInPasswd(kPasswd, uid_t{998})->Name, "tirven");
  EXPECT_EQ(FindUserInPasswd(kPasswd, uid_t{4294967294u})->Name, "last");
  EXPECT_FALSE(FindUserInPasswd(kPasswd, uid_t{12}).has_value());
  EXPECT_FALSE(FindUserInPasswd("", uid_t{0}).has_value());
}

TEST(AccountFiles, NamesGroupsAndListsTheGroupsAUserIsAMemberOf) {
  const std::string group =
      "root:x:0:\n"
      "adm:x:4:syslog,tirven\n"
      "tirven:x:997:\n"
      "# staff:x:50:tirven\n"
      "nodes:x:1001:alice,tirven,bob\n"
      "bad:x:nan:tirven\n"
      "dup:x:1001:tirven\n"  // the same number again: listed once
      "tirvenfans:x:1002:tirvenfan\n";
  EXPECT_EQ(FindGroupNameInGroup(group, 997), "tirven");
  EXPECT_EQ(FindGroupNameInGroup(group, 1001), "nodes");
  EXPECT_FALSE(FindGroupNameInGroup(group, 50).has_value());
  EXPECT_EQ(GroupsListing(group, "tirven"), (std::vector<gid_t>{4, 1001}));
  EXPECT_EQ(GroupsListing(group, "bob"), (std::vector<gid_t>{1001}));
  EXPECT_TRUE(GroupsListing(group, "tirvenfa").empty());
  EXPECT_TRUE(GroupsListing("", "tirven").empty());
}

}  // namespace
