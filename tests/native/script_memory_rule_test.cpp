// The scripts' memory bound over readings of the web processes' sizes: the
// idle size is each process's least reading, the bound a headroom above it.
#include "runtime/script_memory_rule.h"

#include <gtest/gtest.h>

namespace qirvo {
namespace {

TEST(ScriptMemoryRule, BoundFollowsEachProcessIdleSize) {
  ScriptMemoryRule rule(768);
  // Starting up, then settling lower: the least reading is the idle size.
  EXPECT_FALSE(rule.read("10", 500));
  EXPECT_FALSE(rule.read("10", 300));
  EXPECT_FALSE(rule.read("10", 1068));  // exactly at 300 + 768
  const auto over = rule.read("10", 1069);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->rss_mb, 1069u);
  EXPECT_EQ(over->idle_mb, 300u);
  EXPECT_EQ(over->bound_mb, 1068u);
  // A larger idle process has its own bound: the same headroom above its size.
  EXPECT_FALSE(rule.read("11", 900));
  EXPECT_FALSE(rule.read("11", 1600));
  EXPECT_TRUE(rule.read("11", 1700));
  // A process that ended and a new one under the same id start afresh.
  rule.keep_only({"11"});
  EXPECT_FALSE(rule.read("10", 1200));
  EXPECT_FALSE(rule.read("10", 1900));
  EXPECT_TRUE(rule.read("10", 1969));
}

}  // namespace
}  // namespace qirvo
