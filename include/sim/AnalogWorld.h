#pragma once
// The analog world around the board: named signal sources that firmware and
// chip models sample at a sim time (an ADC input, a detector current, a
// supply voltage). Tests and "sim/machine.json" put sources in place; a model
// asks for its source by name each time it samples, so a source can be
// replaced while the machine runs.
//
// Threads: sources are set and sampled from any thread; a source itself is
// immutable once made.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // The signal's value at a sim time in nanoseconds.
  virtual double sample(std::uint64_t now_ns) const = 0;
};

class ConstantSource : public SignalSource {
 public:
  explicit ConstantSource(double value) : value_(value) {}
  double sample(std::uint64_t) const override { return value_; }

 private:
  double value_;
};

class AnalogWorld {
 public:
  // Puts a source under a name (a null source removes the name).
  void setSource(const std::string& name, std::shared_ptr<const SignalSource> source);
  std::shared_ptr<const SignalSource> source(std::string_view name) const;
  // The named source's value at the time; `fallback` when there is none.
  double sample(std::string_view name, std::uint64_t now_ns, double fallback = 0.0) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const SignalSource>, std::less<>> sources_;
};

}  // namespace sim
