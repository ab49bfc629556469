#include <gtest/gtest.h>

#include <string>

#include "update/command_line.h"
#include "update/version.h"

namespace {

// The first line is all a script reads: the program's name and version.
TEST(VersionText, TheVersionFirstThenTheCopyrightAndTheLicence) {
  const std::string text = VersionText();
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("tirven-update ") + kProgramVersion);
  EXPECT_NE(text.find("\nCopyright (C) 2026 the tirven-update developers.\n"), std::string::npos);
  EXPECT_NE(text.find("\nLicense MIT: <https://opensource.org/licenses/MIT>.\n"),
            std::string::npos);
}

// Each platform's examples are for its own shell and scheduler, and the text
// ends with where to report problems.
TEST(UsageText, ExamplesForThePlatformThenWhereToReportProblems) {
  const struct {
    bool windows;
    const char* shown;
    const char* notShown;
  } cases[] = {{false, "15 3 * * * tirven-update --yes /srv/tirven/cfg", "schtasks"},
               {true, "schtasks /create /tn tirven-update /sc daily /st 03:15", "/srv"}};
  for (const auto& c : cases) {
    const std::string text = UsageText(c.windows);
    EXPECT_EQ(text.rfind(kUsageText, 0), 0u);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(text.find(c.notShown), std::string::npos) << text;
    const std::string last = std::string("\nReport problems to: <") + kReportProblems + ">\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
  }
}

}  // namespace
