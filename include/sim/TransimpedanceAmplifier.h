#pragma once
// A transimpedance amplifier with switched feedback, as the current-input
// boards put it in front of their converters: the input current times the
// feedback resistance of the selected range, with the amplifier's inverting
// sign, clipped at the converter's reference (a current beyond the range
// saturates the amplifier's output). The range is chosen by select lines of
// the SoC's GPIO banks that the program drives, line k giving bit k of the
// range index; a board's stand-in reads them at every conversion, so a range
// change shows in the next sample.
//
// A value that is not a number passes through, for the converter to flag.
//
// Threads: immutable after construction; rangeIndex reads the banks' state
// under their own locks.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class PhysicalMemory;

class TransimpedanceAmplifier {
 public:
  // A range-select line: a GPIO bank's model name ("gpio1") and its line.
  struct SelectLine {
    std::string bank;
    unsigned line = 0;
  };

  // `feedback_ohms`: the resistance of each range, by index; `reference_volts`:
  // the largest output magnitude. `lines`: bit 0 first.
  TransimpedanceAmplifier(std::vector<double> feedback_ohms, double reference_volts,
                          std::vector<SelectLine> lines = {});

  std::size_t ranges() const { return feedback_ohms_.size(); }
  // An index past the table takes the last range (the select lines of a
  // board can name more ranges than it fits).
  double feedbackOhms(unsigned range) const;
  // The output voltage for an input current in amperes.
  double output(double amperes, unsigned range) const;

  // The range index that the select lines' levels give now; a bank without
  // a model reads low.
  unsigned rangeIndex(PhysicalMemory& memory) const;
  // The output for the range the lines select now.
  double output(double amperes, PhysicalMemory& memory) const { return output(amperes, rangeIndex(memory)); }

 private:
  std::vector<double> feedback_ohms_;
  double reference_volts_;
  std::vector<SelectLine> lines_;
};

}  // namespace sim
