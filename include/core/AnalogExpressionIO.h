#pragma once
// An analog IO computed from a raw voltage: "exp" turns the raw value (its
// x) into user units, "inv" turns a value in user units (its x) back into a
// raw one. Instrument proxies set readings with setRaw from a device's raw
// values and send currentRaw of their outputs. Without "exp" raw values pass
// through; without "inv" values are their own raw values. A result outside
// the set acceptance limits (or NaN while a limit is set) is dropped and
// the value stays, while "raw" still shows the raw value.
//
// An "exp" or "inv" counts as set once a text was configured or written,
// even an empty one (which never compiles and so gives NaN). A new text
// takes effect at once: the last raw value is applied again after the text
// is compiled.
//
// Threads: setRaw and the conversions run on the owner's thread; a text
// change re-applies the raw value on the thread that wrote the text.

#include "core/AnalogIO.h"
#include "core/ExpressionIO.h"

class AnalogExpressionIO : public AnalogIO {
 public:
  explicit AnalogExpressionIO(const VTree& tree);
  ~AnalogExpressionIO() override;

  // Converts a raw value and stores the result, stamped and announced even
  // when unchanged, unless the acceptance limits refuse it.
  virtual void setRaw(double raw_value);
  // The raw value of a value in user units.
  virtual double toRaw(double user_value);
  // toRaw of the current value.
  virtual double currentRaw();
  // A value drawn around the nominal goes in through the raw path (and the
  // acceptance limits).
  void randomize(const double& nominal, const double& fraction) override;

  void started() override;

 private:
  void reapplyRaw();

  alignas(std::atomic_ref<double>::required_alignment) double x_exp_ = 0.0;
  alignas(std::atomic_ref<double>::required_alignment) double x_inv_ = 0.0;

 public:
  AnalogIO raw;
  ExpressionIO exp;
  ExpressionIO inv;
  AnalogIO min_acceptable;
  AnalogIO max_acceptable;
};
