#pragma once
// Fields count as set only once stamped by a running cached clock: tests of
// the object model start the clock at a fixed time and put it back after.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/VTree.h"
#include "std/xtime.h"

namespace test {

class ClockedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = xtime::cached_ns.load();
    xtime::cached_ns.store(1000);
  }
  void TearDown() override { xtime::cached_ns.store(saved_); }

 private:
  std::uint64_t saved_ = 0;
};

// The attribute tree of a node with only its name.
inline VTree named(Vertex* parent, const char* name) { return VTree(parent).set("name", name); }

}  // namespace test
