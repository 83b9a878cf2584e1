#pragma once
// A digital IO bound to one pin of a SoC GPIO bank. Its "mode" decides
// whether the pin is a general-purpose input or output or is handed to the
// PRU firmware as a process input or output; in the PRU modes its
// "process_signal" and "pru_gpio_index" tell the process-signal nodes which
// PRU register bit carries which signal.
//
// Every pin that can take a PRU mode joins the process pin list when it
// starts (init1); the process-signal nodes walk that list. A pin leaves the
// list only when it is destroyed, so that the list never points at a pin
// that is gone.
//
// Threads: the list is guarded; the pin's fields follow core/Field.h.

#include <functional>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/SelectIO.h"

class HardDigitalIO : public DigitalIO {
 public:
  explicit HardDigitalIO(const VTree& tree);
  ~HardDigitalIO() override;

  // Joins the process pin list unless both PRU modes are hidden.
  void init1() override;

  // False when both the pru_input and the pru_output option are hidden.
  bool hasProcessModes() const;
  // The pin serves the signal: it names it and runs in a PRU mode.
  bool isProcessSignal(StringView name) const;
  // The callback on every change of mode and of process_signal; the two
  // disconnectors end the subscriptions.
  std::vector<Disconnector> subscribeProcessChanges(const std::function<void()>& callback);

  // The pins of the process pin list, in the order they joined it.
  static std::vector<HardDigitalIO*> processPins();

  SelectIO mode;
  ProcessSignalSelectIO process_signal;
  IO<unsigned char> pru_gpio_index;

 private:
  // The options of mode: after it, so that they go before it.
  std::vector<std::unique_ptr<ButtonIO>> modes_;
};
