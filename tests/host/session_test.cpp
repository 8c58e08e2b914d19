// Session rules that need no running program.
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/session.h"

// The cases straddle the 25-second edge: 25.0 has not expired yet and 25.01 has. Without any ping,
// even 1000 seconds never expire.
TEST(Watchdog, ArmsOnlyAfterAPingAndWaitsStrictlyLongerThan25Seconds) {
  struct Case {
    double since;
    bool anyPing;
    bool expired;
  } cases[] = {{1000, false, false}, {24.9, true, false}, {25.0, true, false}, {25.01, true, true}, {300, true, true}};
  for (auto& c : cases) EXPECT_EQ(watchdogExpired(c.since, c.anyPing), c.expired) << c.since;
}

TEST(Log, TimeOfDayPrefixAndEscapes) {
  std::string stamp = timeOfDayStamp();
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[2], ':');
  EXPECT_EQ(stamp[5], ':');
  EXPECT_EQ(stamp[8], '.');
  // Newline, carriage return and byte 0x01 become visible escapes, while the tab passes through
  // unchanged.
  EXPECT_EQ(escapeLogText("a\nb\rc\x01" "d\te"), "a\\nb\\rc\\x01d\te");
}
