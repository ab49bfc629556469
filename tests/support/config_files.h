#pragma once
// The five files of the table in update/file_specs.h as tests, fuzzers and
// benchmarks need them: a row by its name, the batch order, old files, the
// new file a conversion makes of an old one, and what a directory holds
// after a conversion.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_files.h"
#include "update/file_specs.h"

// The row of a file by its FileName; throws std::runtime_error when there
// is none.
const ConversionSpec& SpecOf(std::string_view fileName);
// The FileNames in batch order.
const std::vector<std::string>& BatchOrder();

// An old file of `records` records whose bytes differ from record to record
// and from file to file, with length bytes of every value (damaged ones
// among them).
std::string OldRecords(const ConversionSpec& spec, size_t records, uint32_t seed = 1);

// The new file a conversion makes of `old`: record N from old record N, a
// partial record at the end left out. Each record goes through its
// ConvertRecord in buffers of exactly the old and the new record's size, so
// that the sanitizers see a read or a write past either.
std::string Converted(const ConversionSpec& spec, const std::string& old);

// What a conversion makes of a directory `snapshot` was taken of: the file
// at `path` holds the converted bytes, and `backup` the bytes `path` held.
// Throws std::runtime_error when `path` is no regular file in `snapshot`.
void ApplyConversion(DirectorySnapshot& snapshot, const ConversionSpec& spec,
                     const std::string& path, const std::string& backup);
// The same for `prefix` + FileName, its old bytes kept under `prefix` +
// BackupName.
void ApplyConversion(DirectorySnapshot& snapshot, const ConversionSpec& spec,
                     const std::string& prefix = "");
