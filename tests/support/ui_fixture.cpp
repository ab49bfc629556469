#include "support/ui_fixture.h"

void UiTest::UseConsole(int columns, int rows) {
  if (console) ExpectNoFaults();
  console = std::make_unique<MemoryConsole>(columns, rows);
  StartConsole(*console);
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
