#pragma once
// The twelve-port power distribution unit on the AM335x board: twelve power
// outputs, each switched by one SoC GPIO line, each with a push button and a
// jack sense input read through two 16-bit I/O expanders on "i2c2"; a web
// switch and an editable name per port, an overcurrent indicator on port 12
// and the automatic switch-off, no earlier than 30 s after switch-on, of a
// port whose jack reads no load. It also carries the board's four-pin
// digital expansion port, whose pads follow the selected pin functions.
//
// A port is on exactly while its output line's command is true; the product
// switches no port on at start and keeps no port state.
//
// Threads: the switch-off rule runs on the control loop (evaluation); web
// and button presses run on the threads that set those values. A port's
// command changes and its switch-off timer are made under the port's own
// lock, so that a press racing the rule is neither lost nor applied twice.
// The readback and name handlers run on the thread that changes them.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/PCF857x.h"
#include "devices/PinConfig.h"
#include "devices/XDisplay.h"

class GT46 : public AM335X {
 public:
  static constexpr std::size_t kPorts = 12;
  // A switched-on port stays on at least this long.
  static constexpr double kSwitchOffSeconds = 30.0;

  // One power port.
  class GT46PortNode : public Node {
   public:
    explicit GT46PortNode(const VTree& tree);
    ~GT46PortNode() override;

    HTML& renderContentHTML(HTML& element) const override;

    // Binds the port's lines; the references stay null until then.
    void bind(GPIOModule::Channel& output, DigitalIO& jack, DigitalIO& button);
    // Whether the port is on: its output line's command.
    bool isOn() const;
    // Turns the port over, under the port's lock.
    void toggle();
    // One step of the switch-off rule at the monotonic time `now_ns`.
    void evaluateSwitchOff(std::int64_t now_ns);

    // The monotonic time (ns, TimerIO::clock) the switch-off timer runs
    // from, and whether the next evaluation restarts it; under the lock.
    std::int64_t timer_start;
    bool timer_restart = false;
    GPIOModule::Channel* output_channel = nullptr;
    DigitalIO* jack_channel = nullptr;
    DigitalIO* button_channel = nullptr;

    ButtonIO switch_port;
    StringIO port_name;
    DigitalIO overcurrent;

   private:
    void onInitialized();
    void onCommandChanged();
    void updateColor();
    void updateLabel();

    mutable std::recursive_mutex mutex_;
    bool button_pressed_ = false;
  };

  explicit GT46(const VTree& tree);
  ~GT46() override;

  // The node's own pass, then the pads, the port names, the enable line and
  // the port wiring.
  void init1() override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  virtual HTML& renderPortsHTML(HTML& element) const;

  // The switch-off rule over all ports, at the monotonic time now.
  void evaluateSwitchOff();

  GT46PortNode& port(std::size_t number) { return *ports_[number - 1]; }
  const GT46PortNode& port(std::size_t number) const { return *ports_[number - 1]; }

  PCF8575 control_1;
  PCF8575 control_2;

 private:
  std::array<std::unique_ptr<GT46PortNode>, kPorts> ports_;

 public:
  DigitalExpansion digital_expansion;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d2_aux2;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  XDisplay xdisplay;
  GPIOModule::Channel& enable_line;
  GPIOModule::Channel& overcurrent_line;

 private:
  void onInitialized();
  void subscribePadRules();
  void updateOvercurrent();
};
