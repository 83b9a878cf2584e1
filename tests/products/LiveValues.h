#pragma once
// A live-data session with the real program on 127.0.0.1, as the browser
// application holds one: it follows IO value paths ("/nz5/adc/channel/value"),
// asks for what changed with one "get" per poll and keeps every number
// (a bool as 1 or 0) and text each answer carried, and it sets values with
// "set". Every step is
// bounded by the connection's limit.
//
//   test::LiveValues live(port);
//   ASSERT_TRUE(live.subscribe({"/ev6/adc/channel_1/value"}));
//   live.set("/ev6/ev6_dose_controller/charge_prescription/value", "60");
//   test::wait_until([&] { live.poll(); return live.number("/ev6/adc/channel_1/value") > 30; }, 10s);

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "web/HttpClient.h"

namespace test {

class LiveValues {
 public:
  explicit LiveValues(unsigned short port) : live_(port, std::chrono::seconds(5)) {}
  bool open() const { return live_.isOpen(); }

  // Buffered, every change of a path between two polls arrives, not only
  // the last one.
  bool subscribe(const std::vector<std::string>& paths, bool buffered = false) {
    nlohmann::json data = nlohmann::json::object();
    for (const std::string& path : paths) {
      data[path] = buffered;
      paths_.push_back(path);
    }
    return live_.send(nlohmann::json{{"event", "subscribe"}, {"data", data}}.dump());
  }
  // One "set" of a value path to the JSON text `json_value`.
  bool set(const std::string& path, const std::string& json_value) {
    return live_.send(R"({"event":"set","data":{")" + path + "\":" + json_value + "}}");
  }
  // One "get", and the numbers and texts its answer carries for the
  // followed paths (other values, null among them, are passed over).
  void poll() {
    if (!live_.send(R"({"event":"get"})")) return;
    // A refused "set" is answered at once by an "error" event: the answer to
    // the "get" is the next "update".
    nlohmann::json message;
    for (int skipped = 0; skipped < 64; ++skipped) {
      last_ = live_.receive();
      message = nlohmann::json::parse(last_, nullptr, false);
      if (last_.empty() || !message.is_object() || message.value("event", "") != "error") break;
    }
    if (!message.is_object() || !message.contains("data") || !message["data"].is_object()) return;
    for (const auto& [path, sample] : message["data"].items()) {
      if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) continue;
      // A sample is [value, time stamp], a buffered path's answer a list of
      // them; a list value (a vector IO's) is kept whole.
      const auto take = [&](const nlohmann::json& pair) {
        const nlohmann::json& value = pair.is_array() && !pair.empty() ? pair[0] : pair;
        if (value.is_number()) numbers_[path].push_back(value.get<double>());
        if (value.is_boolean()) numbers_[path].push_back(value.get<bool>() ? 1.0 : 0.0);
        if (value.is_string()) texts_[path].push_back(value.get<std::string>());
        if (value.is_array()) {
          std::vector<double> list;
          for (const nlohmann::json& element : value)
            if (element.is_number()) list.push_back(element.get<double>());
          vectors_[path].push_back(std::move(list));
        }
      };
      const bool one_pair = sample.is_array() && sample.size() == 2 && sample[1].is_number();
      if (!one_pair && sample.is_array() && !sample.empty() && sample[0].is_array()) {
        for (const nlohmann::json& pair : sample) take(pair);
      } else {
        take(sample);
      }
    }
  }

  // The last answer as it came, for a failure's message.
  const std::string& last() const { return last_; }

  // The numbers received for the path, in order.
  const std::vector<double>& numbers(const std::string& path) { return numbers_[path]; }
  // The last number received for the path; NaN before any.
  double number(const std::string& path) {
    const auto& seen = numbers_[path];
    return seen.empty() ? std::nan("") : seen.back();
  }
  // The texts received for the path, in order.
  const std::vector<std::string>& texts(const std::string& path) { return texts_[path]; }
  // The last text received for the path; "" before any.
  std::string text(const std::string& path) {
    const auto& seen = texts_[path];
    return seen.empty() ? std::string() : seen.back();
  }
  // The lists received for the path (a vector IO's values), in order.
  const std::vector<std::vector<double>>& vectors(const std::string& path) { return vectors_[path]; }
  // Whether the path took at least two different numbers.
  bool changed(const std::string& path) {
    const auto& seen = numbers_[path];
    return seen.size() >= 2 && std::any_of(seen.begin(), seen.end(), [&](double v) { return v != seen.front(); });
  }
  // Whether the last number of the path lies within `tolerance` of `target`.
  bool near(const std::string& path, double target, double tolerance) {
    return std::abs(number(path) - target) < tolerance;
  }

 private:
  WebsocketConnection live_;
  std::vector<std::string> paths_;
  std::string last_;
  std::map<std::string, std::vector<double>> numbers_;
  std::map<std::string, std::vector<std::string>> texts_;
  std::map<std::string, std::vector<std::vector<double>>> vectors_;
};

}  // namespace test
