/*
 * Chooses whose rights a run uses on the configuration directory and takes them before anything in
 * it is opened. With a user given, that account's rights are taken, and only root may take another
 * account's. As root with no user given, the run takes the owner's rights when the owner is not
 * root. A root-owned directory with an unsafe step on the way to it is refused.
 */
#include "update/rights.h"

#include "platform/process.h"

namespace {

std::string Who(const Account& account) {
  const std::string id =
      "uid " + std::to_string(account.User) + ", gid " + std::to_string(account.Group);
  return account.Name.empty() ? id : account.Name + " (" + id + ")";
}

RightsChoice Refuse(const std::string& why) {
  RightsChoice choice;
  choice.Refusal = why;
  return choice;
}

}  // namespace

RightsChoice TakeRightsFor(const std::string& shown, const DirectoryFacts& facts,
                           const std::string& user) {
  RightsChoice choice;
  Account account;
  if (!user.empty()) {
    if (!FindAccount(user, facts.Group, account)) return Refuse("no such user: " + user);
    // A number no account has: the directory's group when the directory is
    // that user's, else a group of the same number, never root's.
    if (!account.Listed && !(facts.HaveOwner && facts.Owner == account.User))
      account.Group = account.User;
    // When the run already is that account there is nothing to take, and Said stays empty, so no
    // status line is shown.
    if (account.User == RunningUser()) return choice;
    if (!RunningAsRoot()) return Refuse("--user " + user + ": only root may act as another user");
    if (const std::string failed = TakeRightsOf(account); !failed.empty())
      return Refuse("--user " + user + ": " + failed);
    choice.Said = "acting as " + Who(account);
    return choice;
  }
  // With no user given, a run that is not root, or one on a directory whose owner is unknown,
  // keeps its current rights.
  if (!RunningAsRoot() || !facts.HaveOwner) return choice;
  if (facts.Owner != 0) {
    FindAccount(std::to_string(facts.Owner), facts.Group, account);
    if (const std::string failed = TakeRightsOf(account); !failed.empty())
      return Refuse(shown + ": " + failed);
    choice.Said = "acting as " + Who(account) + ", the owner of " + shown;
    return choice;
  }
  if (!facts.UnsafeStep.empty()) {
    return Refuse(shown + ": " + facts.UnsafeStep +
                  "; another account could put another directory in its place. Give the "
                  "directories on the way to root alone, or run with --user and the account "
                  "that owns them");
  }
  return choice;
}
