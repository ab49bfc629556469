// The file converted is the file the program names, whatever form the
// configuration directory is given in: batch mode's plain prefix, TIRVEN cut
// at 255 characters, directories that differ only in case, a configuration
// file that is a symbolic link. After each run exactly that file is
// converted, its backup holds the old bytes, and everything else under the
// scratch directory is as it was, with no hidden file left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "update/conversion.h"

namespace {

enum class Mode { Batch, Interactive };

// What one set-up names and what the run must make of it.
struct Scene {
  std::string batchArgument;  // /FORCE's second argument
  std::string tirven;         // TIRVEN, for interactive mode
  std::string converted;      // the file rewritten, below the scratch directory; empty: none
  std::string backup;         // its backup name, below the scratch directory
};

struct Form {
  const char* name;
  std::vector<Mode> modes;
  // Puts files below `root` and says what the run names.
  std::function<Scene(const std::string& root, const std::string& old)> make;
};

std::string Other(std::string bytes) {
  bytes.resize(bytes.size() + SpecOf("hatch.tvn").OldSize, '\x5A');
  return bytes;
}

std::string MakeDir(const std::string& root, const std::string& name) {
  const std::string path = root + "/" + name;
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  return path;
}

Scene Plain(const std::string& root, const std::string& old) {
  WriteFileBytes(MakeDir(root, "cfg") + "/hatch.tvn", old);
  return {root + "/cfg/", root + "/cfg", "cfg/hatch.tvn", "cfg/hatch.bak"};
}

Scene Prefix(const std::string& root, const std::string& old) {
  WriteFileBytes(root + "/zzhatch.tvn", old);
  return {root + "/zz", "", "zzhatch.tvn", "zzhatch.bak"};
}

// The file named by the prefix twice: what the doubled prefix would reach.
Scene PrefixWithDecoy(const std::string& root, const std::string& old) {
  WriteFileBytes(root + "/zzzzhatch.tvn", Other(old));
  return Prefix(root, old);
}

// 255 characters without a separator: the separator the program adds is cut
// off, so the directory's last name is a prefix of the file's name.
Scene CutAt255(const std::string& root, const std::string& old) {
  std::string tirven = root + "/";
  tirven += std::string(255 - tirven.size(), 'd');
  const std::string last = tirven.substr(root.size() + 1);
  WriteFileBytes(MakeDir(root, last) + "/hatch.tvn", Other(old));
  WriteFileBytes(root + "/" + last + "hatch.tvn", old);
  return {"", tirven, last + "hatch.tvn", last + "hatch.bak"};
}

// Both spellings hold a configuration; the one the user typed is converted.
std::function<Scene(const std::string&, const std::string&)> Twins(const std::string& typed) {
  return [typed](const std::string& root, const std::string& old) {
    const std::string other = typed == "cfg" ? "CFG" : "cfg";
    WriteFileBytes(MakeDir(root, typed) + "/hatch.tvn", old);
    WriteFileBytes(MakeDir(root, other) + "/hatch.tvn", Other(old));
    return Scene{root + "/" + typed + "/", root + "/" + typed, typed + "/hatch.tvn",
                 typed + "/hatch.bak"};
  };
}

// One file kept in a shared place and linked from the configuration.
Scene Linked(const std::string& root, const std::string& old) {
  WriteFileBytes(MakeDir(root, "shared") + "/hatch.tvn", old);
  EXPECT_EQ(symlink("../shared/hatch.tvn", (MakeDir(root, "cfg") + "/hatch.tvn").c_str()), 0);
  return {root + "/cfg/", root + "/cfg", "shared/hatch.tvn", "cfg/hatch.bak"};
}

Scene Dangling(const std::string& root, const std::string&) {
  EXPECT_EQ(symlink("../shared/hatch.tvn", (MakeDir(root, "cfg") + "/hatch.tvn").c_str()), 0);
  return {root + "/cfg/", root + "/cfg", "", ""};
}

const Form kForms[] = {
    {"DirWithSeparator", {Mode::Batch, Mode::Interactive}, Plain},
    {"PrefixWithoutSeparator", {Mode::Batch}, Prefix},
    {"PrefixBesideADecoy", {Mode::Batch}, PrefixWithDecoy},
    {"TirvenCutAt255", {Mode::Interactive}, CutAt255},
    {"LowerCaseTwin", {Mode::Batch, Mode::Interactive}, Twins("cfg")},
    {"UpperCaseTwin", {Mode::Batch, Mode::Interactive}, Twins("CFG")},
    {"LinkToAnotherDirectory", {Mode::Batch, Mode::Interactive}, Linked},
    {"LinkToNothing", {Mode::Batch, Mode::Interactive}, Dangling},
};

struct FormRun {
  const Form* form;
  Mode mode;
};

void PrintTo(const FormRun& run, std::ostream* out) {
  *out << run.form->name << (run.mode == Mode::Batch ? " in batch mode" : " in interactive mode");
}

std::vector<FormRun> Runs() {
  std::vector<FormRun> runs;
  for (const Form& form : kForms) {
    for (Mode mode : form.modes) runs.push_back({&form, mode});
  }
  return runs;
}

std::string RunName(const ::testing::TestParamInfo<FormRun>& info) {
  return std::string(info.param.form->name) +
         (info.param.mode == Mode::Batch ? "Batch" : "Interactive");
}

class DirectoryFormTest : public ::testing::TestWithParam<FormRun> {
 protected:
  // The hatch file's outcome dialog, answered.
  void AnswerHatchOutcome(TerminalSession& session, bool converted) {
    ASSERT_TRUE(session.WaitForText(converted ? "Update procedure completed" : "HATCH.TVN"));
    ASSERT_TRUE(session.WaitForText(converted ? "Please run TSETUP Index" : "not found"));
    session.SendKeys({"Enter"});
  }
};

TEST_P(DirectoryFormTest, ConvertsExactlyTheFileItNames) {
  const FormRun run = GetParam();
  TempDir scratch;
  const std::string root = scratch.Subdir("x");
  std::string old;
  {
    TempDir demo;
    ASSERT_TRUE(MakeDemoConfig(demo.Path()));
    old = ReadFileBytes(demo.Path() + "/hatch.tvn");
  }
  const Scene scene = run.form->make(root, old);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const DirectorySnapshot before = SnapshotTree(root);
  const bool converts = !scene.converted.empty();

  SessionOptions options(TIRVEN_EXE);
  options.In(scratch.Path());
  if (run.mode == Mode::Batch) {
    options.Args({"/FORCE", scene.batchArgument});
  } else {
    options.Env("TIRVEN", scene.tirven);
  }
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForText("Do you want to update the TIRVEN version 4.33/5.x/6.x"));
  if (run.mode == Mode::Batch) {
    session.SendKeys({"Y"});
    // Hatch first, then the others, none of which is there.
    ASSERT_NO_FATAL_FAILURE(AnswerHatchOutcome(session, converts));
    for (const char* shown : {"MGICFILE.TVN", "fareas.tvn", "grpfile.tvn", "nodefile.tvn"}) {
      ASSERT_TRUE(session.WaitForText(shown)) << session.Dump();
      ASSERT_TRUE(session.WaitForText("not found"));
      session.SendKeys({"Enter"});
    }
  } else {
    session.SendKeys({"Enter"});
    ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
    session.SendKeys({"Down"});
    ASSERT_TRUE(session.WaitForText("Convert the Hatch configuration to 6.01 format"));
    session.SendKeys({"Enter"});
    ASSERT_NO_FATAL_FAILURE(AnswerHatchOutcome(session, converts));
    const std::string outcome = converts ? "Update procedure completed" : "not found";
    ASSERT_TRUE(session.WaitUntil(
        [&](const std::vector<std::string>& screen) {
          for (const std::string& row : screen) {
            if (row.find(outcome) != std::string::npos) return false;
          }
          return true;
        },
        "the outcome dialog to close"));
    session.SendKeys({"Escape"});
  }
  if (converts) {
    ASSERT_TRUE(session.WaitForText("Please finish the updating procedure"));
    session.SendKeys({"Enter"});
  }
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);

  DirectorySnapshot expected = before;
  if (converts) ApplyConversion(expected, SpecOf("hatch.tvn"), scene.converted, scene.backup);
  EXPECT_TRUE(SameFiles(SnapshotTree(root), expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, DirectoryFormTest, ::testing::ValuesIn(Runs()), RunName);

}  // namespace
