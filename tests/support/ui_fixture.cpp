/*
 * Builds and runs the update sequence's confirmation dialog, and gives each UiTest a memory
 * console of a chosen size, optionally wrapped in a DialogCapture. TearDown checks that every
 * scripted key was read and that no fault was seen, then resets program state.
 */
#include "support/ui_fixture.h"

#include "update/program_state.h"

void BuildConfirmation(DialogBox& dialog) {
  DialogInit(dialog, {kEnter, kEsc, 'N', 'Y'});
  DialogAddLine(dialog, "Welcome to the TIRVEN update utility");
  DialogAddLine(dialog, "");
  DialogAddLine(dialog, "Do you want to update the TIRVEN version 4.33/5.x/6.x");
  DialogAddLine(dialog, "configuration files to version " + TargetVersion + " format ?");
  DialogAddButton(dialog, "Yes");
  DialogAddButton(dialog, "No");
}

char RunConfirmation() {
  DialogBox dialog;
  BuildConfirmation(dialog);
  const char answer = DialogRun(dialog);
  DialogDone(dialog);
  return answer;
}

void UiTest::UseConsole(int columns, int rows) {
  // TearDown only sees the last console, so a console about to be replaced has its faults checked
  // first.
  if (console) ExpectNoFaults();
  console = std::make_unique<MemoryConsole>(columns, rows);
  StartConsole(*console);
}

void UiTest::UseCapturedConsole(int columns, int rows) {
  UseConsole(columns, rows);
  // The console services are started a second time, over the capture, which draws on the memory
  // console.
  capture = std::make_unique<DialogCapture>(*console);
  StartConsole(*capture);
}

void UiTest::TearDown() {
  EXPECT_EQ(console->KeysLeft(), 0u) << "scripted keys were not read";
  ExpectNoFaults();
  ResetProgramState();
}

void UiTest::ExpectNoFaults() const {
  EXPECT_TRUE(console->Faults().empty())
      << "the console saw faults: " << ::testing::PrintToString(console->Faults());
}
