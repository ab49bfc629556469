/*
 * Checks the --json report as an outside program would read it. CheckJsonReport writes the output
 * to a scratch file and runs three tools on it in order. A Python script checks each line against
 * the schema, one jq program checks the stream's shape and counts, and two more jq programs read
 * the file and summary fields into a JsonReport. JsonToolsProblem lets a test skip when jq or
 * Python's jsonschema is missing.
 */
#include "support/json_report.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/piped_program.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;

// The repository's files, found from this source file's place in it.
std::string RepositoryFile(const std::string& relative) {
  // The source file sits in tests/support, so going up two levels reaches the repository root.
  // This only works when the __FILE__ path can still be reached from where the test runs.
  return (fs::path(__FILE__).parent_path() / "../.." / relative).lexically_normal().string();
}

// The python3 with jsonschema: Debian's first, which its package installs
// into, else the one on PATH.
std::string Python() {
  // Takes the first interpreter that can import jsonschema; std::system returns 0 only when the
  // command succeeded.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(python) + " -c 'import jsonschema' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return python;
  }
  return "";
}

PipedResult Run(const std::vector<std::string>& argv) {
  PipedOptions options;
  options.Argv = argv;
  const char* path = std::getenv("PATH");
  // The child gets no environment other than PATH, with a fixed fallback when PATH is unset.
  options.Environment = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
  return RunPiped(options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string JsonToolsProblem() {
  if (std::system("command -v jq >/dev/null 2>&1") != 0) return "jq is not installed";
  if (Python().empty()) return "python3 with jsonschema (python3-jsonschema) is not installed";
  return "";
}

::testing::AssertionResult CheckJsonReport(const std::string& output, JsonReport& report) {
  // Reset first, so a check that fails never leaves data from an earlier report behind.
  report = JsonReport{};
  TempDir scratch;
  const std::string file = scratch.PathOf("report.jsonl");
  WriteFileBytes(file, output);
  // When Python() finds no interpreter, argv[0] is empty and the exec fails with status 127, so
  // the check fails as invalid instead of being skipped.
  const PipedResult valid = Run({Python(), RepositoryFile("tests/support/check_json_lines.py"),
                                 RepositoryFile("doc/tirven-update.schema.json"), file});
  if (valid.Status != 0)
    return ::testing::AssertionFailure() << "not valid under the schema:\n"
                                         << valid.Output << valid.Errors << "in:\n"
                                         << output;
  // Files first, then one summary, the last line; its counts and `changed`
  // are the file objects'.
  const PipedResult shape =
      Run({"jq", "-s", "-e",
           ". as $all | (.[:-1] | all(.type == \"file\")) and .[-1].type == \"summary\" and "
           "(.[-1].counts | add) == (length - 1) and "
           "all(.[-1].counts | to_entries[]; . as $e | $e.value == "
           "  ([$all[] | select(.type == \"file\" and .outcome == $e.key)] | length)) and "
           ".[-1].changed == (.[:-1] | map(.changed) | any)",
           file});
  if (shape.Status != 0)
    return ::testing::AssertionFailure() << "the stream is not files then one summary agreeing "
                                            "with them:\n"
                                         << shape.Errors << output;
  const PipedResult files =
      Run({"jq", "-r", "select(.type == \"file\") | .outcome, (.path | tojson)", file});
  const std::vector<std::string> fileLines = Lines(files.Output);
  // Reads the lines two at a time; an odd trailing line is dropped.
  for (size_t i = 0; i + 1 < fileLines.size(); i += 2) {
    report.Outcomes.push_back(fileLines[i]);
    report.Paths.push_back(fileLines[i + 1]);
  }
  const PipedResult summary =
      Run({"jq", "-r",
           "select(.type == \"summary\") | .mode, .exit_status, .changed, .stopped // \"\"", file});
  const std::vector<std::string> summaryLines = Lines(summary.Output);
  // Checked only after the file lines were stored, so a report can hold outcomes and paths even
  // when this returns a failure.
  if (files.Status != 0 || summary.Status != 0 || summaryLines.size() != 4)
    return ::testing::AssertionFailure() << "jq cannot read it:\n"
                                         << files.Errors << summary.Errors << output;
  report.Mode = summaryLines[0];
  report.ExitStatus = std::stoi(summaryLines[1]);
  // jq prints booleans as the words true and false.
  report.Changed = summaryLines[2] == "true";
  report.Stopped = summaryLines[3];
  return ::testing::AssertionSuccess();
}
