#pragma once
// A fault while a digital IO has its fault polarity: "fault_polarity" true
// faults while the IO is set and true, false while it is set and false (the
// IO's own isTrue and isFalse, which its kind may refine). An unset IO gives
// 0 with either polarity; the condition gives only 0 or 1.

#include "core/DigitalIO.h"
#include "core/InterlockIO.h"

class DigitalInterlockIO : public InterlockIO {
 public:
  // Observes `observed`.
  DigitalInterlockIO(const VTree& tree, DigitalIO& observed);
  ~DigitalInterlockIO() override;

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;
  HTML& renderObservedIO(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

 protected:
  void started() override;

 private:
  DigitalIO* const observed_;

 public:
  DigitalIO fault_polarity;
};
