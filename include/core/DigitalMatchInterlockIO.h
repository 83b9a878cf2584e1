#pragma once
// A fault when two digital IOs that must agree do not (a relay command and
// its sense input), or, with "inverted", when they agree. Unset IOs read
// false. The condition is installed once and reads "inverted" at each
// evaluation, so a change of it only evaluates; it gives only 0 or 1.

#include "core/DigitalIO.h"
#include "core/InterlockIO.h"

class DigitalMatchInterlockIO : public InterlockIO {
 public:
  // Observes both IOs.
  DigitalMatchInterlockIO(const VTree& tree, DigitalIO& first, DigitalIO& second);
  ~DigitalMatchInterlockIO() override;

  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;
  HTML& renderObservedIO(HTML& element) const override;

 private:
  DigitalIO* const first_;
  DigitalIO* const second_;

 public:
  DigitalIO inverted;
};
