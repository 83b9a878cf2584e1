#pragma once
// The prescription-limit and overdose interlocks that every dose controller
// holds, whatever its register block: the dose and charge prescriptions
// within their limits before a start (under the ready permit), and the
// accumulation of the current point against its prescription while it runs
// (stopping and pausing). All are created disabled; a configuration enables
// them.
//
// The point prescription they compare with is the controller's own, the
// ARM side's (the charge prescription or the current row's target), never a
// value read back from the firmware, which would carry any fault of the
// targets the firmware was given.

#include "core/AnalogIO.h"
#include "core/RangeInterlockIO.h"
#include "products/controls/OverdoseInterlockIO.h"

class ControllerBase;

struct DoseLimitInterlocks {
  DoseLimitInterlocks(ControllerBase& controller, AnalogIO& dose_prescription, AnalogIO& charge_prescription,
                      AnalogIO& point_prescription, AnalogIO& point_accumulation);

  // Under ready_permit.
  RangeInterlockIO dose_prescription_limit_interlock;
  RangeInterlockIO charge_prescription_limit_interlock;
  // Under stopping_permit and pausing_permit.
  OverdoseInterlockIO stopping_overdose_interlock;
  OverdoseInterlockIO pausing_overdose_interlock;
};
