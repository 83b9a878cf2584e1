#pragma once
// The signal shapes of the analog world besides the constant: each is a pure
// function of the sim time, so two models sampling at the same time see the
// same value and a test can predict every sample. Times are in seconds of sim
// time, converted from the nanoseconds the world samples at.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/AnalogWorld.h"

namespace sim {

// offset + amplitude x sin(2 pi frequency t + phase), phase in degrees.
class SineSource : public SignalSource {
 public:
  SineSource(double offset, double amplitude, double frequency_hz, double phase_deg = 0.0);
  double sample(std::uint64_t now_ns) const override;

 private:
  double offset_, amplitude_, frequency_, phase_rad_;
};

// start + slope x t; with a period above 0 the ramp starts again every period
// (a saw tooth).
class RampSource : public SignalSource {
 public:
  RampSource(double start, double slope_per_s, double period_s = 0.0);
  double sample(std::uint64_t now_ns) const override;

 private:
  double start_, slope_, period_;
};

// Gaussian noise of a mean and a standard deviation. The value is a hash of
// the seed and the time, so it is the same for every sample at one time and
// changes from one nanosecond to the next.
class NoiseSource : public SignalSource {
 public:
  NoiseSource(double mean, double sigma, std::uint64_t seed = 1);
  double sample(std::uint64_t now_ns) const override;

 private:
  double mean_, sigma_;
  std::uint64_t seed_;
};

// (time, value) points. Steps hold each value from its time until the next
// one; playback interpolates linearly between neighbouring points. Before the
// first point both give the first value, after the last the last value,
// unless a repeat period above 0 starts the table again every period.
class TableSource : public SignalSource {
 public:
  using Points = std::vector<std::pair<double, double>>;
  enum class Shape { steps, linear };

  // The points are sorted by time; an empty table samples 0.
  TableSource(Points points, Shape shape, double repeat_s = 0.0);
  double sample(std::uint64_t now_ns) const override;

  // Lines of "time,value" (seconds, any unit); blank lines, "#" comments and
  // a header line that is not numbers are skipped. False, with `error` set
  // to the first bad line, when a line after the header is not two numbers.
  static bool parseCsv(const std::string& text, Points& points, std::string& error);

 private:
  Points points_;
  Shape shape_;
  double repeat_;
};

// A beam's pulse train as pulse counters see it: the rate in pulses per
// second while the beam is on, 0 while it is off. Counting models (an eQEP,
// a pulse-counting firmware) integrate it over their ticks.
class PulseSource : public SignalSource {
 public:
  PulseSource(double rate_hz, bool beam_on) : rate_(rate_hz), beam_on_(beam_on) {}
  double sample(std::uint64_t) const override { return beam_on_ && rate_ > 0 ? rate_ : 0.0; }
  double rate() const { return rate_; }
  bool beamOn() const { return beam_on_; }

 private:
  double rate_;
  bool beam_on_;
};

}  // namespace sim
