#pragma once
// A test root whose timeouts wait until the test runs them: the plain test
// root runs a timeout at once, which would end a wait (an averaging, a
// settling) as it starts. The test sees each pending delay and function.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "support/TestRoot.h"

namespace test {

class DeferringRoot : public TestRoot {
 public:
  void setTimeout(std::uint64_t delay_ms, std::function<void()> function) override {
    timeouts.emplace_back(delay_ms, std::move(function));
  }
  // Runs what is pending now; what those functions set waits for the next call.
  void runTimeouts() {
    auto due = std::move(timeouts);
    timeouts.clear();
    for (auto& [delay, function] : due) function();
  }

  std::vector<std::pair<std::uint64_t, std::function<void()>>> timeouts;
};

}  // namespace test
