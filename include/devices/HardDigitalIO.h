#pragma once
// A digital IO bound to one pin of a SoC GPIO bank (a GPIOModule::Channel).
// Its value mirrors the pin's input level or commands its output level; its
// "mode" decides whether the pin is a general-purpose input or output, a
// peripheral pin, or is handed to the PRU firmware as a process input or
// output (then "process_signal" and "pru_gpio_index" tell the process-signal
// nodes which PRU register bit carries which signal); its pull and slew
// settings go to the PinConfig children that the owning product creates
// below it.
//
// Value flow (from the pin's initialised event on): while the channel's
// output driver is off, the channel's command is read-only and so is the
// pin, which follows the readback; with the driver on, the pin follows the
// command and a write to it goes to the command. HardDigitalInIO always
// mirrors the readback and never writes the channel; HardDigitalOutIO always
// drives the command, also from program code while it is read-only.
//
// Every pin that can take a PRU mode joins the process pin list when it
// starts (init1); the process-signal nodes walk that list. A pin leaves the
// list only when it is destroyed, so that the list never points at a pin
// that is gone.
//
// Threads: no lock of its own; every listener runs on the thread that
// changed the value. The process pin list is guarded.

#include <functional>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/SelectIO.h"
#include "devices/GPIOModule.h"

class HardDigitalIO : public DigitalIO {
 public:
  // The channel outlives the pin.
  HardDigitalIO(const VTree& tree, GPIOModule::Channel& channel);
  ~HardDigitalIO() override;

  // Joins the process pin list unless both PRU modes are hidden.
  void init1() override;

  HTML& renderContentHTML(HTML& element) const override;
  using DigitalIO::renderSummaryHTML;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using DigitalIO::renderInputHTML;
  HTML& renderInputHTML(HTML& element) const override;
  // Binds the pin's value and read-only flag to the channel; runs once at
  // the initialised event, right after updateMode.
  virtual void setupGPIOHooks();

  // The mode, pull and slew settings applied to the channel and the pads.
  void updateMode();
  void updatePull();
  void updateSlew();

  // False when both the pru_input and the pru_output option are hidden.
  bool hasProcessModes() const;
  // The pin serves the signal: it names it and runs in a PRU mode.
  bool isProcessSignal(StringView name) const;
  // The callback on every change of mode and of process_signal; the two
  // disconnectors end the subscriptions.
  std::vector<Disconnector> subscribeProcessChanges(const std::function<void()>& callback);

  // The pins of the process pin list, in the order they joined it.
  static std::vector<HardDigitalIO*> processPins();

  GPIOModule::Channel& channel() const { return channel_; }

  SelectIO mode;
  ProcessSignalSelectIO process_signal;
  SelectIO pull_mode;
  DigitalIO slew_control;
  IO<unsigned char> pru_gpio_index;

 protected:
  // The readonly flag of the channel's command, mirrored into the pin's.
  void mirrorCommandReadonly();

 private:
  GPIOModule::Channel& channel_;
  // The options of mode and pull_mode: after them, so that they go before.
  std::vector<std::unique_ptr<ButtonIO>> modes_;
  std::vector<std::unique_ptr<ButtonIO>> pulls_;
};

// An input pin: read-only, always the channel's readback.
class HardDigitalInIO : public HardDigitalIO {
 public:
  HardDigitalInIO(const VTree& tree, GPIOModule::Channel& channel);
  ~HardDigitalInIO() override;

  HTML& renderContentHTML(HTML& element) const override;
  using HardDigitalIO::renderInputHTML;
  HTML& renderInputHTML(HTML& element) const override;
  void setupGPIOHooks() override;
};

// An output pin: every value set on it drives the channel's command.
class HardDigitalOutIO : public HardDigitalIO {
 public:
  HardDigitalOutIO(const VTree& tree, GPIOModule::Channel& channel);
  ~HardDigitalOutIO() override;

  HTML& renderContentHTML(HTML& element) const override;
  using HardDigitalIO::renderInputHTML;
  HTML& renderInputHTML(HTML& element) const override;
  void setupGPIOHooks() override;
};
