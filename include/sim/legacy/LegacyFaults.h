#pragma once
// Fault switches of the legacy instruments and their library, by operation
// name ("Announce", "Initiate", "LoadSystem", ...): the next N calls, or
// every call until cleared, fail with a given code and text. A held
// operation keeps its calls waiting until it is released: a call under way
// for as long as a test needs it.

#include <condition_variable>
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
  // An operation on an instrument throws std::runtime_error with the text
  // instead of answering the code.
  bool thrown = false;
};

class LegacyFaults {
 public:
  // count < 0: every call until cleared.
  void fail(const std::string& operation, std::int32_t code, std::string text, int count = -1);
  // The library throws from the next N calls of an instrument's operation.
  void raise(const std::string& operation, std::string text, int count = 1);
  void clear(const std::string& operation);
  // Also releases every held operation.
  void clearAll();
  void hold(const std::string& operation);
  void release(const std::string& operation);
  // The calls of `operation` that have waited while it was held: counted
  // from the hold on, so that a test sees a call has arrived.
  int waiting(std::string_view operation) const;
  // The failure of the next call of `operation` (consumed), if any; waits
  // first while the operation is held.
  std::optional<LegacyFailure> take(std::string_view operation);

 private:
  struct Switch {
    LegacyFailure failure;
    int remaining = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Switch, std::less<>> switches_;
  std::map<std::string, int, std::less<>> held_;  // the calls that arrived while held
};

}  // namespace sim
