#pragma once
// The command-line mode's --json report as a program reads it: checked
// against the schema kept in doc/ (with python3's jsonschema) and read with
// jq, as a script would read it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Why the report cannot be checked here (jq, or python3 with jsonschema,
// not installed); empty when it can.
std::string JsonToolsProblem();

// What the report says, read with jq.
struct JsonReport {
  std::vector<std::string> Outcomes;  // of the file objects, in order
  std::vector<std::string> Paths;     // of the file objects, as JSON texts
  std::string Mode;
  int ExitStatus = -1;
  bool Changed = false;
  std::string Stopped;  // empty when the summary has none
};

// Checks `output`: every line one object valid under the schema, file
// objects and then exactly one summary, the last line, whose counts and
// `changed` agree with the file objects. Fills `report`.
::testing::AssertionResult CheckJsonReport(const std::string& output, JsonReport& report);
