#pragma once
// A physical push button with its built-in LED: a press of the button (or of
// "software_button" in the browser) fires the component's push event, an
// optional pressed output follows the button, and the LED is set steady or
// made to blink (toggled every 200 ms by a routine of the service worker).
//
// The three IOs belong to the owner and must outlive the component.
//
// Threads: the push event and the pressed output run on the thread that
// changed the input or pressed the software button; the blinking on the
// service worker's thread. The routine holds only a shared guard, so a run
// after the component is gone does nothing.

#include <memory>
#include <mutex>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"

class LEDPushButton : public Component {
 public:
  // Owners subscribe to it.
  static constexpr Events EVENT_PUSH = EVENT_BUTTON_PRESSED;

  LEDPushButton(const VTree& tree, DigitalIO& input, DigitalIO* pressed, DigitalIO& led);
  LEDPushButton(const VTree& tree, DigitalIO& input, DigitalIO& led);
  ~LEDPushButton() override;

  void startBlinking();
  // Stops the toggling at once and leaves the LED at the level.
  void stopBlinking(bool level);

  // One run of the 200 ms routine: toggles the LED while blinking.
  void blink();

 private:
  struct BlinkGuard {
    std::recursive_mutex mutex;
    LEDPushButton* button = nullptr;
  };

  void inputChanged();

  DigitalIO& input_;
  DigitalIO* pressed_;
  DigitalIO& led_;
  Disconnector input_subscription_;
  std::shared_ptr<BlinkGuard> guard_;

 public:
  ButtonIO software_button;
  DigitalIO is_blinking;
};
