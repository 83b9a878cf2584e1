#pragma once
// Tolerance interlocks: a fault when a readback differs from its command by
// more than "tolerance_limit" percent of the command, a warning beyond
// "tolerance_warning" percent. While the command's magnitude is not above
// "minimum" (converted into the command's units) nothing is checked; with no
// minimum, a command of 0 trips on any difference. Values are read as they
// are, set or not.
//
// ToleranceEnableInterlockIO checks only while an enable IO has the polarity
// "enable_polarity"; otherwise its condition is 0.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/InterlockIO.h"

class ToleranceInterlockIO : public InterlockIO {
 public:
  // `list` names the vertices whose changes evaluate the interlock.
  ToleranceInterlockIO(const VTree& tree, AnalogIO& command, AnalogIO& readback, Observed list);
  // Observes the command and the readback.
  ToleranceInterlockIO(const VTree& tree, AnalogIO& command, AnalogIO& readback);
  ~ToleranceInterlockIO() override;

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;
  HTML& renderObservedIO(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

 protected:
  void started() override;

 private:
  AnalogIO* const command_;
  AnalogIO* const readback_;

 public:
  AnalogIO minimum;
  AnalogIO tolerance_warning;
  AnalogIO tolerance_limit;
};

class ToleranceEnableInterlockIO : public ToleranceInterlockIO {
 public:
  // Observes the enable IO, the command and the readback.
  ToleranceEnableInterlockIO(const VTree& tree, DigitalIO& enable, AnalogIO& command, AnalogIO& readback);
  ~ToleranceEnableInterlockIO() override;

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;

 private:
  DigitalIO* const enable_;
  // The tolerance condition, rebuilt with this one under the condition lock.
  Condition inner_;

 public:
  DigitalIO enable_polarity;
};
