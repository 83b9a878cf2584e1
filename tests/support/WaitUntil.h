#pragma once
// A bounded wait for what another thread brings about: polls the condition
// until it holds or the limit has passed, and checks it once more at the end.

#include <chrono>
#include <thread>

namespace test {

template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace test
