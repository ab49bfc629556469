#pragma once
// A fresh console and program state for each component test.

#include <gtest/gtest.h>

#include <memory>

#include "support/dialog_capture.h"
#include "support/memory_console.h"
#include "textui/dialog.h"
#include "update/entry.h"

// The screens' confirmation dialog as the update sequence builds it in
// interactive mode, not yet run.
void BuildConfirmation(DialogBox& dialog);
// That dialog run to its answer and closed; the answer.
char RunConfirmation();

class UiTest : public ::testing::Test {
 protected:
  // Replaces the console with one of another size.
  void UseConsole(int columns, int rows);
  // The same, the console services started over `capture`, which notes the
  // screen at every key wait.
  void UseCapturedConsole(int columns, int rows);
  void SetUp() override { UseConsole(80, 25); }
  // Every scripted key was read, and the console saw no fault.
  void TearDown() override;
  void ExpectNoFaults() const;

  std::unique_ptr<MemoryConsole> console;
  std::unique_ptr<DialogCapture> capture;  // made by UseCapturedConsole
};
