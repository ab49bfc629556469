#pragma once
// Directory snapshots compared as GoogleTest assertions.

#include <gtest/gtest.h>

#include "support/scratch_files.h"

// The same names holding the same things; else which names are missing,
// extra or differ, and how (kind, size, the first byte that differs).
::testing::AssertionResult SameFiles(const DirectorySnapshot& actual,
                                     const DirectorySnapshot& expected);
