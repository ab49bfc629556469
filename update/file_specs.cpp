/*
 * Holds the fixed table of the five configuration files a run can convert, built once inside a
 * function and kept for the whole program. Lookup by name and the batch and menu orderings are all
 * views over that one table. The spans and pointers they return point into static storage, so they
 * stay valid for as long as the program runs.
 */
#include "update/file_specs.h"

#include <algorithm>
#include <array>

#include "update/formats/area_records.h"
#include "update/formats/hatch_records.h"
#include "update/formats/magic_records.h"
#include "update/formats/node_records.h"
#include "update/program_state.h"

namespace {

// Made on first use, so no other start-up code can see it half built.
const std::array<ConversionSpec, 5>& Table() {
  // The descriptions take TargetVersion as it stands at the first call, so a later change to it
  // never reaches the table.
  static const std::array<ConversionSpec, 5> specs{{
      {"hatch.tvn", "HATCH.TVN", "hatch.bak", "hatch.ba", OldHatchRecord::Size, HatchRecord::Size,
       "Converting HATCH.TVN, please wait", 1, 2, "Convert Hatch entries",
       "Convert the Hatch configuration to " + TargetVersion + " format", ConvertHatchRecord},
      {"MGICFILE.TVN", "MGICFILE.TVN", "MGICFILE.BAK", "MGICFILE.BA", OldMagicRecord::Size,
       MagicRecord::Size, "Converting MGICFILE.TVN, please wait", 2, 1, "Convert Magicfile names",
       "Convert the Magic filename configuration to " + TargetVersion + " format",
       ConvertMagicRecord},
      {"fareas.tvn", "fareas.tvn", "fareas.bak", "fareas.ba", OldAreaRecord::Size, AreaRecord::Size,
       "Converting fareas.tvn, please wait", 3, 3, "Convert File Manager entries",
       "Convert the File Manager configuration to " + TargetVersion + " format", ConvertAreaRecord},
      {"grpfile.tvn", "grpfile.tvn", "grpfile.bak", "grpfile.ba", OldGroupRecord::Size,
       GroupRecord::Size, "Converting grpfile.tvn, please wait", 4, 4, "Convert Group entries",
       "Convert the Groups configuration to " + TargetVersion + " format", ConvertGroupRecord},
      {"nodefile.tvn", "nodefile.tvn", "nodefile.bak", "nodefile.ba", OldNodeRecord::Size,
       NodeRecord::Size, "Converting nodefile.tvn, please wait", 5, 5, "Convert Node entries",
       "Convert the Node Manager configuration to " + TargetVersion + " format", ConvertNodeRecord},
  }};
  return specs;
}

// `position` picks which int field to sort by. The stable sort keeps table order among specs whose
// positions are equal.
std::vector<const ConversionSpec*> SpecsBy(int ConversionSpec::*position) {
  std::vector<const ConversionSpec*> specs;
  for (const ConversionSpec& spec : Table()) specs.push_back(&spec);
  std::stable_sort(specs.begin(), specs.end(),
                   [position](const ConversionSpec* a, const ConversionSpec* b) {
                     return a->*position < b->*position;
                   });
  return specs;
}

}  // namespace

// The span is in table order, not batch or menu order.
std::span<const ConversionSpec> ConversionSpecs() {
  return Table();
}

// The comparison is exact, case included, and the first matching spec wins. A name that matches
// none gives nullptr.
const ConversionSpec* FindSpec(std::string_view fileName) {
  for (const ConversionSpec& spec : Table()) {
    if (spec.FileName == fileName) return &spec;
  }
  return nullptr;
}

std::vector<const ConversionSpec*> SpecsInBatchOrder() {
  return SpecsBy(&ConversionSpec::BatchPosition);
}

std::vector<const ConversionSpec*> SpecsInMenuOrder() {
  return SpecsBy(&ConversionSpec::MenuPosition);
}
