#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_files.h"
#include "update/unattended.h"

namespace {

// The repository's files, found from this source file's place in it.
std::string RepositoryFile(const std::string& relative) {
  return ReadFileBytes(
      (std::filesystem::path(__FILE__).parent_path() / "../.." / relative).lexically_normal());
}

// The outcome words --json gives are the schema's, each documented in the
// man page: a word added to one place and not the others fails here.
TEST(OutcomeWords, TheSchemaAndTheManPageHoldEveryWordTheProgramGives) {
  const std::string schema = RepositoryFile("doc/tirven-update.schema.json");
  const std::string page = RepositoryFile("doc/tirven-update.1");
  ASSERT_FALSE(schema.empty());
  ASSERT_FALSE(page.empty());
  // The schema's list: the enum of "outcome".
  std::smatch list;
  ASSERT_TRUE(
      std::regex_search(schema, list, std::regex(R"("outcome": \{[^\]]*"enum": \[([^\]]*)\])")));
  std::vector<std::string> listed;
  const std::string text = list[1];
  const std::regex quoted("\"([a-z_]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
       it != std::sregex_iterator(); ++it)
    listed.push_back((*it)[1]);
  std::vector<std::string> words = OutcomeWords();
  std::sort(words.begin(), words.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(words, listed);
  // Each word in bold on a line of its own in the page's list (.B, .BR).
  std::vector<std::string> bold;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0) bold.push_back(line + " ");
  }
  for (const std::string& word : words) {
    const bool shown = std::any_of(bold.begin(), bold.end(), [&](const std::string& line) {
      return std::regex_search(line, std::regex("[ \"]" + word + "[ \"]"));
    });
    EXPECT_TRUE(shown) << word << " is not in the man page's list";
  }
}

}  // namespace
