#include "metrics/process_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace tarnwel::metrics {
namespace {

TEST(ProcessStats, ParsesStatAndStatm) {
  // The command name may hold spaces and parentheses; fields are counted
  // from the last ')'. utime 250 and stime 150 ticks at 100 per second.
  const char* stat =
      "4242 (tarnwel (x) y) S 1 4242 4242 0 -1 4194560 1000 0 0 0 250 150 0 0 20 0 5 0 "
      "100 20000000 900 18446744073709551615\n";
  EXPECT_DOUBLE_EQ(cpuSecondsFromStat(stat, 100), 4.0);
  EXPECT_DOUBLE_EQ(cpuSecondsFromStat("garbage", 100), 0.0);
  EXPECT_EQ(residentBytesFromStatm("5000 900 300 10 0 700 0\n", 4096), 900u * 4096);
  EXPECT_EQ(residentBytesFromStatm("", 4096), 0u);
}

TEST(ProcessStats, LiveFiguresMoveWithTheProcess) {
  const ProcessStats before = readProcessStats();
  EXPECT_GT(before.residentBytes, 0u);
  FILE* extra = std::tmpfile();
  ASSERT_NE(extra, nullptr);
  const ProcessStats after = readProcessStats();
  EXPECT_EQ(after.openFds, before.openFds + 1);
  std::fclose(extra);
  // Burn a little CPU: the user time must not go backwards and should grow.
  volatile double x = 0;
  for (int i = 0; i < 50'000'000; ++i) x = x + i * 0.5;
  EXPECT_GT(readProcessStats().cpuSeconds, before.cpuSeconds);
}

}  // namespace
}  // namespace tarnwel::metrics
