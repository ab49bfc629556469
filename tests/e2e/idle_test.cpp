// A program waiting for a key sleeps: it uses no CPU and is not woken.

#include <gtest/gtest.h>

#include <thread>

#include "support/process_usage.h"
#include "tmux_harness.h"

namespace {

TEST(IdleTest, ADialogWaitingForAKeyUsesNoCpu) {
  TempDir scratch;
  TerminalSession session(SessionOptions(TIRVEN_EXE).In(scratch.Path()));
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
  const int pid = session.ProgramPid();
  ASSERT_GT(pid, 0);
  const long long wakeups = VoluntarySwitches(pid), ticks = CpuTicks(pid);
  ASSERT_GE(wakeups, 0);
  ASSERT_GE(ticks, 0);
  std::this_thread::sleep_for(2s);
  // A loop polling every millisecond would wake about 2000 times here.
  EXPECT_LE(VoluntarySwitches(pid) - wakeups, 5);
  EXPECT_LE(CpuTicks(pid) - ticks, 1);
  session.SendKeys({"Escape"});
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
