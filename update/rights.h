#pragma once
// Whose rights a run acts with. Sysops run the program as root on a
// directory that belongs to the account the configured program runs as;
// that account may change the directory while the run works, so root acts
// there with that account's rights, as a careful log rotator does. A
// directory root owns keeps root's rights, and then nobody else may be able
// to change the way to it.

#include <string>

#include "platform/file_services.h"

struct RightsChoice {
  std::string Refusal;  // why the run may not go on; nothing was touched
  std::string Said;     // whose rights the run took, when it took another's
};

// Takes the rights a run on the directory `shown` (opened, nothing in it
// yet) acts with: those of `user` (a name or a number) when given, else, as
// root, those of the directory's owner when that is another account.
RightsChoice TakeRightsFor(const std::string& shown, const DirectoryFacts& facts,
                           const std::string& user);
