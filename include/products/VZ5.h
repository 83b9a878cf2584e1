#pragma once
// The data acquisition and control module on the ZEK5 base board: an
// eight-channel voltage recorder with eight digital inputs and eight digital
// outputs. Its PRU 0 runs its own firmware ("vz5_pru0"), PRU 1 keeps the
// base board's; the channels convert at 30 kHz unless configured, each
// through one instrumentation-amplifier front end "1", which every active
// channel selects when the node is initialised. The high-voltage supply is
// hidden, and the sixteen general-purpose lines become "Digital Input 1" to
// "Digital Input 8" (lines 1 to 4 and 9 to 12, drivers off) and "Digital
// Output 1" to "Digital Output 8" (lines 5 to 8 and 13 to 16, drivers on).
// Its calibration is a child named by the calibration's own defaults.
//
// Each new sample of the last active channel (channel 8 with all eight
// active) steps the ADC's acquisition table by one row: a channel past the
// active count takes nothing from the packets, so stepping on channel 8
// alone would record nothing with fewer channels. The subscription follows
// the active count.
//
// Threads: the acquisition step runs on the thread that publishes the
// channel's sample (the ADC's packet thread); a change of the active count
// moves it on the thread that changes the count.

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Event.h"
#include "devices/FrontendIO.h"
#include "products/VZ5Calibration.h"
#include "products/ZEK5.h"

class VZ5 : public ZEK5 {
 public:
  static constexpr std::size_t kDigitalLines = 8;

  explicit VZ5(const VTree& tree);
  ~VZ5() override;

  // The base board's line modes, then the eight inputs and eight outputs
  // labelled, configured and shown.
  void resetPinModes() override;

  // The ADC's channels 1 to 8.
  const std::array<AnalogInIO*, ZEK5ADC::kChannels> analog_inputs;
  // General-purpose lines 1 to 4 and 9 to 12, and 5 to 8 and 13 to 16.
  const std::array<GPIOModule::Channel*, kDigitalLines> digital_inputs;
  const std::array<GPIOModule::Channel*, kDigitalLines> digital_outputs;

 private:
  void onInitialized();
  // Moves the acquisition step to the last active channel.
  void followActiveChannels();

  std::vector<std::unique_ptr<INAFrontendIO>> frontends_;
  std::mutex step_mutex_;
  Disconnector step_;
  Disconnector active_channels_changed_;

 public:
  VZ5Calibration calibration;
};
