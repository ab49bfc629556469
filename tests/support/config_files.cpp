/*
 * Looks up conversion rows by file name and fixes the batch order once, then builds what the tests
 * compare against: deterministic old files, their record-by-record conversions, and the directory
 * snapshot a conversion leaves behind.
 */
#include "support/config_files.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

const ConversionSpec& SpecOf(std::string_view fileName) {
  if (const ConversionSpec* spec = FindSpec(fileName)) return *spec;
  throw std::runtime_error("no conversion registered for " + std::string(fileName));
}

const std::vector<std::string>& BatchOrder() {
  // Built on the first call only; later calls return the same vector.
  static const std::vector<std::string> order = [] {
    std::vector<std::string> names;
    for (const ConversionSpec* spec : SpecsInBatchOrder()) names.push_back(spec->FileName);
    return names;
  }();
  return order;
}

std::string OldRecords(const ConversionSpec& spec, size_t records, uint32_t seed) {
  std::string bytes(records * spec.OldSize, '\0');
  const uint32_t salt = seed * 101 + spec.OldSize;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t record = i / spec.OldSize, at = i % spec.OldSize;
    // Truncated to a byte: with OldSize 10 and seed 1 the salt is 111, so record 0 starts 111,
    // 122, … and record 1 starts at 148.
    bytes[i] = static_cast<char>(record * 37 + at * 11 + salt);
  }
  return bytes;
}

std::string Converted(const ConversionSpec& spec, const std::string& old) {
  std::string converted;
  converted.reserve(old.size() / spec.OldSize * spec.NewSize);
  const auto oldRecord = std::make_unique<uint8_t[]>(spec.OldSize);
  const auto newRecord = std::make_unique<uint8_t[]>(spec.NewSize);
  // A trailing partial record is dropped: 25 old bytes with OldSize 10 give two new records.
  for (size_t at = 0; at + spec.OldSize <= old.size(); at += spec.OldSize) {
    std::copy_n(old.data() + at, spec.OldSize, oldRecord.get());
    // Zeroed each time so bytes ConvertRecord does not write come out as zero, not the last
    // record's.
    std::fill_n(newRecord.get(), spec.NewSize, 0);
    spec.ConvertRecord(oldRecord.get(), newRecord.get());
    converted.append(reinterpret_cast<const char*>(newRecord.get()), spec.NewSize);
  }
  return converted;
}

void ApplyConversion(DirectorySnapshot& snapshot, const ConversionSpec& spec,
                     const std::string& path, const std::string& backup) {
  const auto file = snapshot.find(path);
  if (file == snapshot.end() || file->second.Kind != 'f')
    throw std::runtime_error("no file " + path + " to convert");
  // Copied before the entry is overwritten, so the backup gets the old bytes.
  const DirectoryEntry old = file->second;
  if (old.Bytes.size() != old.Size)
    throw std::runtime_error(path + " is too large for its bytes to be in a snapshot");
  file->second = FileEntry(Converted(spec, old.Bytes));
  snapshot[backup] = old;
}

void ApplyConversion(DirectorySnapshot& snapshot, const ConversionSpec& spec,
                     const std::string& prefix) {
  ApplyConversion(snapshot, spec, prefix + spec.FileName, prefix + spec.BackupName);
}
