#include "core/alias.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Vertex.h"
#include "support/CapturedOutput.h"

namespace {

TEST(Alias, AddAndFind) {
  Vertex v;
  EXPECT_FALSE(alias::add("", &v));
  EXPECT_EQ(alias::find(""), nullptr);
  EXPECT_TRUE(alias::add("beam_current", &v));
  EXPECT_EQ(alias::find("beam_current"), &v);
  EXPECT_EQ(alias::find("beam_curren"), nullptr);
}

TEST(Alias, CollisionKeepsTheFirstAndLogsOnce) {
  Vertex first, second;
  ASSERT_TRUE(alias::add("dose_rate", &first));
  test::CapturedOutput out;
  EXPECT_TRUE(alias::add("dose_rate", &first));  // the same vertex again: silent
  EXPECT_FALSE(alias::add("dose_rate", &second));
  auto lines = out.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error: ALIAS COLLISION dose_rate");
  EXPECT_EQ(alias::find("dose_rate"), &first);
}

TEST(Alias, EntriesGoWithTheirVertex) {
  {
    Vertex v;
    alias::add("short_lived", &v);
    alias::add("short_lived_2", &v);
  }
  EXPECT_EQ(alias::find("short_lived"), nullptr);
  EXPECT_EQ(alias::find("short_lived_2"), nullptr);
  Vertex next;
  EXPECT_TRUE(alias::add("short_lived", &next));  // the text is free again
  EXPECT_EQ(alias::find("short_lived"), &next);
}

TEST(Alias, ConcurrentUse) {
  Vertex stable;
  alias::add("stable", &stable);
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 2) {
          Vertex v;
          alias::add("churn_" + std::to_string(t) + "_" + std::to_string(i), &v);
        } else if (alias::find("stable") != &stable) {
          ok = false;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(alias::find("churn_1_3"), nullptr);
}

}  // namespace
