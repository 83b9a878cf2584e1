#pragma once
// The IO of one double value: measured currents, voltages, charges,
// temperatures, set points, gains and limits. Besides the plain value it
// offers the value operations that owners use on it every cycle (a random
// value around a nominal for simulations, an exponential smoothing step,
// increments with and without limits, an approximate equality) and a
// labelled value block for pages.
//
// Expressions read an analog IO live: its snapshot is the value itself, so an
// expression sees changes made by other threads since the control loop's
// snapshot pass. The engine must load it atomically (core/Field.h,
// liveAddress).
//
// Threads: no lock is taken; each operation runs on the writer's thread and
// the change subscribers run there before it returns. Read-modify-write
// operations (add, smooth and the like) are meant for the IO's one owner.

#include "core/IO.h"

class AnalogIO : public IO<double> {
 public:
  explicit AnalogIO(const VTree& tree);
  ~AnalogIO() override;

  // --- IO operations ------------------------------------------------------------
  double* snapshot() override { return value.liveAddress(); }
  void takeSnapshot() override {}

  // A value drawn evenly from [nominal - d, nominal + d) with d = |nominal| x
  // fraction, in 32768 steps; stamped and announced even when unchanged.
  virtual void randomize(const double& nominal, const double& fraction);
  // A fieldset whose legend holds the IO's link (in a colour tag when the
  // colour is not empty) and whose body holds the IO's input.
  virtual HTML& renderValueWithColor(HTML& element, const std::string& color) const;
  // renderValueWithColor with the IO's own colour.
  virtual HTML& renderValue(HTML& element) const;

  // One step of an exponential moving average towards the sample; stamped
  // and announced even when unchanged (alpha 0).
  void smooth(const double& sample, const double& alpha);
  // Ordinary writes of value + amount (value - amount): nothing happens when
  // the sum equals a value that was set before.
  void add(const double& amount);
  void subtract(const double& amount);
  // As add and subtract, the result limited: below min gives min, else at or
  // above max gives max (so with min > max every result not below min is max).
  void addClamped(const double& amount, const double& min, const double& max);
  void subtractClamped(const double& amount, const double& min, const double& max);
  // |value - x| below the double epsilon: an absolute tolerance.
  bool equals(double x) const;

  // The IO's value converted from its own units into `unit`, through the
  // converter its units field gives for that unit.
  static double valueIn(const AnalogIO& io, StringView unit);

 protected:
  // 0 to 32767, the draw of randomize, for subclasses that randomize their
  // own way.
  static int randomDraw();
};
