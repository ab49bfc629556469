#pragma once
// A fresh console and program state for each component test.

#include <gtest/gtest.h>

#include <memory>

#include "support/memory_console.h"
#include "update/entry.h"

class UiTest : public ::testing::Test {
 protected:
  // Replaces the console with one of another size.
  void UseConsole(int columns, int rows);
  void SetUp() override { UseConsole(80, 25); }
  // Every scripted key was read, and the console saw no fault.
  void TearDown() override;
  void ExpectNoFaults() const;

  std::unique_ptr<MemoryConsole> console;
};
