#pragma once
// A test root that keeps the notifications Node::logEvent posts (message and
// category), for the calibration tests that count a failed run's "fault".

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/TestRoot.h"

namespace test {

class NotingRoot : public TestRoot {
 public:
  void postMessage(StringView message, StringView category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.emplace_back(message.str(), category.str());
  }
  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  std::vector<std::string> faults() {
    std::vector<std::string> messages;
    for (const auto& [message, category] : notes())
      if (category == "fault") messages.push_back(message);
    return messages;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> posted_;
};

}  // namespace test
