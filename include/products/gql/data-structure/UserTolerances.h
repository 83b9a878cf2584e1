#pragma once
// The limits by which the beam-range product judges a beam against its
// reference (how far mean energy, D80, energy spread and peak percentage may
// deviate) and a few operating parameters. Every value is kept in the
// "config" store and can be written from outside only under the "protected"
// policy, so a medical operation mode freezes them.
//
// The deviation limits cannot go below 0 (a negative write is replaced by 0,
// a second notified change); the peak percentage is kept in 0 .. 100, NaN
// taken as 100.
//
// Threads: the handlers run on the thread that writes the value; readers
// (the analysis, the pages) read the fields.

#include "core/AlertIO.h"
#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"

class UserTolerances : public Component {
 public:
  explicit UserTolerances(const VTree& tree);
  ~UserTolerances() override;

  // An open section "<label> Configuration" with the four deviation limits.
  HTML& renderContentHTML(HTML& element) const override;

  // The four limits as the alert shows them, one "- " line each.
  std::string alertText() const;

  AnalogIO mean_energy;
  AnalogIO d80;
  AnalogIO energy_spread;
  AnalogIO peak_percentage;
  AnalogIO peak_fraction;
  AnalogIO total_charge;
  AnalogIO zeroing_refresh;
  AnalogIO zeroing_period;
  AnalogIO discriminator;
  AlertIO info_user_tolerances;
  ButtonIO show_info_user_tolerances;
};
