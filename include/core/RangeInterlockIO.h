#pragma once
// Range interlocks: a fault when an analog value leaves its lower or upper
// limit, a warning when it leaves a warning band of its own (which need not lie
// inside the limits). A limit that is unset takes no part; comparisons are
// strict, so a value on a limit is inside; an unset value and NaN give 0.
// "absolute" compares the magnitude of the value instead.
//
// Limits carry units of their own: each is scaled into the units of the
// observed IO by a factor kept per limit, recomputed whenever one of those
// units changes, and the condition is rebuilt with the new factors at once
// (a limit in "mV" on a value in "V" must hold from the start, not from the
// next change of a parameter).
//
// The observed IO may be of any numeric IO type (AnalogIO, IntegralIO,
// TimerIO, IO<float> and the like): the constructor is a template over it and
// keeps only an in-place getter of its value, so the interlock itself is one
// type whatever it watches.
//
// RangeEnableInterlockIO checks the range only while an enable IO has the
// polarity "enable_polarity"; otherwise its condition is 0.

#include <atomic>

#include "core/DigitalIO.h"
#include "core/InterlockIO.h"

class RangeInterlockIO : public InterlockIO {
 public:
  using Getter = InPlaceFunction<double()>;
  using Predicate = InPlaceFunction<bool(double)>;

  // `observed` is watched by value; `list` names the vertices whose changes
  // evaluate the interlock (usually the observed IO).
  template <typename ObservedIO>
  RangeInterlockIO(const VTree& tree, ObservedIO& observed, Observed list)
      : RangeInterlockIO(tree, Getter([io = &observed] { return static_cast<double>(io->value.get()); }), observed,
                         std::move(list)) {}
  ~RangeInterlockIO() override;

  // The factors of the four limits into the observed IO's units; takes effect
  // at the next setCondition.
  void updateUnitScales();

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  // The base text and the observed value with its units: "Fault (12.346 nA)".
  std::string stateText() const override;
  std::string conditionText() const override;
  HTML& renderObservedIO(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

  // The observed value as the getter reads it.
  double observedValue() const { return getter_(); }
  double upperFactor() const { return upper_factor_.load(); }
  double lowerFactor() const { return lower_factor_.load(); }
  double upperWarningFactor() const { return upper_warning_factor_.load(); }
  double lowerWarningFactor() const { return lower_warning_factor_.load(); }

 protected:
  RangeInterlockIO(const VTree& tree, Getter getter, IOBase& observed, Observed list);
  void started() override;

  const IOBase& observedIO() const { return *observed_; }

 private:
  void unitsChanged();

  const Getter getter_;
  // Rebuilt by makeCondition under the condition lock.
  Getter value_source_;
  IOBase* const observed_;
  Predicate fault_;
  Predicate warning_;
  std::atomic<double> upper_factor_{1.0};
  std::atomic<double> lower_factor_{1.0};
  std::atomic<double> upper_warning_factor_{1.0};
  std::atomic<double> lower_warning_factor_{1.0};

 public:
  DigitalIO absolute;
  AnalogIO lower_limit;
  AnalogIO upper_limit;
  AnalogIO lower_warning;
  AnalogIO upper_warning;
};

class RangeEnableInterlockIO : public RangeInterlockIO {
 public:
  // A change of `enable` evaluates the interlock only when `list` holds it.
  template <typename ObservedIO>
  RangeEnableInterlockIO(const VTree& tree, DigitalIO& enable, ObservedIO& observed, Observed list)
      : RangeInterlockIO(tree, observed, std::move(list)), enable_(&enable), enable_polarity(enablePolarityTree()) {}
  ~RangeEnableInterlockIO() override;

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;

 private:
  DigitalIO* const enable_;
  // The range condition, rebuilt with this one under the condition lock.
  Condition inner_;

 public:
  DigitalIO enable_polarity;
};
