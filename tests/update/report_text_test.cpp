#include "update/report_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What bash makes of a quoted word: printf %s with it.
std::string ReadBackByBash(const std::string& word) {
  const std::string script = "printf %s " + word;
  // The script goes in through a file, so that no other quoting is in the
  // way.
  char path[] = "/tmp/tirven-quoted-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<no scratch file>";
  FILE* file = fdopen(fd, "w");
  std::fwrite(script.data(), 1, script.size(), file);
  std::fclose(file);
  FILE* pipe = popen((std::string("/bin/bash ") + path).c_str(), "r");
  std::string out;
  char buffer[256];
  for (size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  std::remove(path);
  return out;
}

TEST(ReportText, NamesWithControlsOrInvalidUtf8AreQuotedAndEscaped) {
  struct Case {
    std::string name;
    std::string quoted;  // for people
    std::string json;    // inside the JSON string's quotes
  };
  const Case cases[] = {
      {"/srv/cfg/hatch.tvn", "/srv/cfg/hatch.tvn", "/srv/cfg/hatch.tvn"},
      // Only what would break the line or reach the terminal is quoted.
      {"a b'c", "a b'c", "a b'c"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"q\"\\", "q\"\\", "q\\\"\\\\"},
      {"a\nb", "'a'$'\\n''b'", "a\\u000Ab"},
      {"\tx", "$'\\t''x'", "\\u0009x"},
      {"node\x1B[2J/", "'node'$'\\033''[2J/'", "node\\u001B[2J/"},
      {"it's\n", "'it'\\''s'$'\\n'", "it's\\u000A"},
      {"\x7F", "$'\\177'", "\\u007F"},
      // A C1 control (CSI) in valid UTF-8 is a control all the same.
      {"x\xC2\x9B", "'x'$'\\302\\233'", "x\\u009B"},
      // Bytes of no valid UTF-8 sequence: a stray byte, an overlong form,
      // a surrogate, a sequence cut short.
      {"\xFF/x", "$'\\377''/x'", "\\ufffd/x"},
      {"\xC0\xAF", "$'\\300\\257'", "\\ufffd\\ufffd"},
      {"\xED\xA0\x80", "$'\\355\\240\\200'", "\\ufffd\\ufffd\\ufffd"},
      {"ab\xC3", "'ab'$'\\303'", "ab\\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(QuotedName(c.name), c.quoted);
    EXPECT_EQ(JsonString(c.name), "\"" + c.json + "\"");
    // A quoted name is one word the shell reads back as the name.
    if (c.quoted != c.name) {
      EXPECT_EQ(ReadBackByBash(c.quoted), c.name);
    }
    const std::string line = PrintableLine(c.name);
    EXPECT_EQ(line.find_first_of("\n\r\x1B\x7F"), std::string::npos) << line;
    EXPECT_EQ(ValidUtf8(line), true);
  }
  EXPECT_FALSE(ValidUtf8("\xFF"));
  EXPECT_EQ(HexBytes("a\n\xFF"), "610AFF");
}

}  // namespace
