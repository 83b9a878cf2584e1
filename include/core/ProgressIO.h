#pragma once
// How far a long process has come: the owner writes the completed fraction
// (0 to 1) into the value; the IO derives the percentage, a smoothed speed in
// percent per second, the seconds remaining and their clock text. Not
// registered with the node factory: owners build it as a member.
//
// Threads: the updates run on the thread that writes the value, without a
// lock; a progress has one owner that writes it.

#include "core/AnalogIO.h"
#include "core/IntegralIO.h"
#include "core/StringIO.h"

class LVO;

class ProgressIO : public IntegralIO {
 public:
  explicit ProgressIO(const VTree& tree);
  ~ProgressIO() override;

  // The "x-progress" element.
  HTML& renderPreviewHTML(HTML& element) const override;
  // After the integral IO's own hook (so its rate is fresh), the progress
  // update follows the value and the clock text follows time_remaining.
  void init3() override;
  HTML& renderInlineHTML(HTML& element) const override;
  // Zeroes the value, the percentages, the speed and the time remaining.
  void reset() override;

  // A bar of height 24 that follows percent_int, animated.
  LVO& renderProgressBarLVO(LVO& parent) const;

  AnalogIO percent_float;
  IO<int> percent_int;
  AnalogIO progress_rate;
  AnalogIO time_remaining;
  StringIO time_remaining_string;

 private:
  void updateProgress();
  void updateClockText();
};
