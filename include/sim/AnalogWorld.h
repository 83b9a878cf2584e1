#pragma once
// The analog world around the board: named signal sources that firmware and
// chip models sample at a sim time (an ADC input, a detector current, a
// supply voltage), the outputs the models drive (a DAC pin, a GPIO level), and
// the wires that lead a model's output to another model's input. Tests and
// "sim/machine.json" put sources and wires in place; a model asks for its
// input by name each time it samples, so a source or a wire can be changed
// while the machine runs.
//
// Names are one space: a model's output is a source under the output's name,
// and an input reads the source its wire leads from or, unwired, the source
// of its own name. A wire is one hop: it names the output it reads, never
// another input.
//
//   "signal sources": {"beam": {"kind": "sine", "amplitude": 2, "frequency": 50}},
//   "wiring": [{"from": "hv_das/out4", "to": "hv_das/in7"}]
//
// Threads: sources, wires and outputs are set and sampled from any thread; a
// source itself is immutable once made. The world never calls into a model,
// so a model may hold its own lock while it samples or drives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

  // A model's output level: a constant source under the output's name.
  void drive(const std::string& output, double value);

  // Leads `output` to `input`; an empty output removes the input's wire.
  void wire(const std::string& input, const std::string& output);
  // The output an input is wired from, "" when unwired.
  std::string wiredFrom(std::string_view input) const;
  // The one way a model reads an input: the source its wire leads from, else
  // the source of the input's own name, else null (an open input). A model
  // that converts many times a tick resolves the input once and samples the
  // source at each conversion's own time.
  std::shared_ptr<const SignalSource> inputSource(std::string_view name) const;
  // What the input sees at a sim time, `fallback` when it is open.
  double inputAt(std::string_view name, std::uint64_t at_ns, double fallback = 0.0) const;
  // The same now (the world's clock).
  double input(std::string_view name, double fallback = 0.0) const;

  // The sim clock that `input` samples at; the machine sets its own.
  void setClock(std::function<std::uint64_t()> clock);
  std::uint64_t now() const;

  // The sections "signal sources" and "wiring" of a "sim/machine.json" text,
  // or of the file named (a change while the machine runs). An entry that
  // cannot be taken logs one "Error: " line, naming the file, and is skipped.
  void configure(const std::string& document, const char* file = "sim/machine.json");

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const SignalSource>, std::less<>> sources_;
  std::map<std::string, std::string, std::less<>> wires_;
  std::function<std::uint64_t()> clock_;
};

// The inputs of a model that converts many times a tick: resolved once (one
// look-up of wires and sources under the world's lock), then sampled at each
// conversion's own sim time, so that a signal moves between the conversions
// of a tick instead of in steps of a tick.
class TickInputs {
 public:
  TickInputs(const AnalogWorld& world, const std::string* names, std::size_t count);
  // Input i at the time; 0 when it is open.
  double at(std::size_t i, std::uint64_t at_ns) const;

 private:
  std::vector<std::shared_ptr<const SignalSource>> sources_;
};

}  // namespace sim
