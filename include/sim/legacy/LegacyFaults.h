#pragma once
// Fault switches of the legacy instruments and their library, by operation
// name ("Announce", "Initiate", "LoadSystem", ...): the next N calls, or
// every call until cleared, fail with a given code and text.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct LegacyFailure {
  std::int32_t code = 1;
  std::string text;
};

class LegacyFaults {
 public:
  // count < 0: every call until cleared.
  void fail(const std::string& operation, std::int32_t code, std::string text, int count = -1);
  void clear(const std::string& operation);
  void clearAll();
  // The failure of the next call of `operation` (consumed), if any.
  std::optional<LegacyFailure> take(std::string_view operation);

 private:
  struct Switch {
    LegacyFailure failure;
    int remaining = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Switch, std::less<>> switches_;
};

}  // namespace sim
