#pragma once
// The overdose check of the dose controllers: a tolerance interlock over a
// charge prescription and the charge accumulated against it that faults only
// when the accumulation lies above the prescription by more than the
// tolerance (a warning beyond "tolerance_warning"). A plain tolerance check
// faults on both sides, so at the start of every point, with nothing
// accumulated yet, it would stop or pause each session it guards.
//
// The first IO is the one tested against "minimum" and whose percentage is
// the tolerance, as for every tolerance interlock; which of the two is the
// accumulation is given at construction.

#include "core/AnalogIO.h"
#include "core/ToleranceInterlockIO.h"

class OverdoseInterlockIO : public ToleranceInterlockIO {
 public:
  enum class Accumulation { kFirst, kSecond };

  OverdoseInterlockIO(const VTree& tree, AnalogIO& first, AnalogIO& second, Accumulation accumulation);
  ~OverdoseInterlockIO() override;

  Condition makeCondition() override;

 private:
  AnalogIO* const first_;
  AnalogIO* const second_;
  const Accumulation accumulation_;
};
