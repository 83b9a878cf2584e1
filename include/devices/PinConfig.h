#pragma once
// The pad configuration register of one processor pin: its multiplexer mode,
// receiver, pull resistor and slew rate. Once the register is mapped every
// change of one of the five IOs rewrites the whole word, composed as the
// AM335x pad control register lays it out (mode in bits 0 to 7, pull
// disabled 0x08, pull-up 0x10, receiver 0x20, slow slew 0x40), on the thread
// that changed the IO. Unmapped, the IOs change and nothing is written.
//
// Products create one per pin they set up, at the pad register's address;
// the hardware digital pins change pull and slew through the IOs of the
// PinConfig children they find below them.

#include <cstdint>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/RegisterComponent.h"

class PinConfig : public RegisterComponent {
 public:
  explicit PinConfig(const VTree& tree);
  ~PinConfig() override;

  // Writes the word composed from the IOs; false while unmapped.
  bool apply();
  // The word apply writes.
  std::uint32_t padWord() const;
  // The mux mode that makes the pin a GPIO: 14 on an AM572x, else 7.
  static std::uint8_t gpioMuxMode();
  // mux_mode := gpioMuxMode(), rx_enable := true.
  void setGPIOMode();

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  DigitalIO rx_enable;
  DigitalIO pull_enabled;
  DigitalIO pull_direction;
  DigitalIO slew_control;
  IO<unsigned char> mux_mode;

 private:
  void renderSettings(HTML& element) const;
};
