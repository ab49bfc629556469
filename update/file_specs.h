#pragma once
// The five configuration files the program converts, one row each: what
// the file is called, its record sizes, its place in the batch order and
// in the menu, and the routine that builds a new record from an old one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Fills a zeroed new record from one old record.
using ConvertRecordRoutine = void (*)(const uint8_t* oldRecord, uint8_t* newRecord);

struct ConversionSpec {
  std::string FileName;    // appended to the configuration directory to form the file's path
  std::string ShownName;   // appended to ConfigDir in the outcome dialogs
  std::string BackupName;  // the first backup name
  std::string BackupStem;  // BackupName without its last character
  uint32_t OldSize = 0;
  uint32_t NewSize = 0;
  std::string StatusText;
  int BatchPosition = 0;
  int MenuPosition = 0;
  std::string MenuText;
  std::string MenuDescription;
  ConvertRecordRoutine ConvertRecord = nullptr;
};

// Every row, in the batch order.
std::span<const ConversionSpec> ConversionSpecs();
// The row whose FileName is exactly `fileName`, or none.
const ConversionSpec* FindSpec(std::string_view fileName);
// The rows in ascending BatchPosition and in ascending MenuPosition.
std::vector<const ConversionSpec*> SpecsInBatchOrder();
std::vector<const ConversionSpec*> SpecsInMenuOrder();
