#pragma once
// Fields count as set only once stamped by a running cached clock: tests of
// the object model start the clock at a fixed time and put it back after.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/VTree.h"
#include "std/xtime.h"

namespace test {

// The clock on top of another fixture (one that draws on the local display,
// say): the base is set up first and torn down last.
template <class Base>
class Clocked : public Base {
 protected:
  explicit Clocked(std::uint64_t start_ns = 1000) : start_ns_(start_ns) {}

  void SetUp() override {
    Base::SetUp();
    saved_ = xtime::cached_ns.load();
    xtime::cached_ns.store(start_ns_);
  }
  void TearDown() override {
    xtime::cached_ns.store(saved_);
    Base::TearDown();
  }
  // A later change needs a later stamp for a binding or a rate to see it.
  void tick() { xtime::cached_ns.fetch_add(1000); }

 private:
  std::uint64_t start_ns_;
  std::uint64_t saved_ = 0;
};

class ClockedTest : public Clocked<::testing::Test> {
 protected:
  using Clocked::Clocked;
};

// The attribute tree of a node with only its name.
inline VTree named(Vertex* parent, const char* name) { return VTree(parent).set("name", name); }
inline VTree named(const char* name) { return VTree().set("name", name); }

}  // namespace test
