#pragma once
// A digital-input speaker amplifier brought up with a fixed register
// sequence once the bus is ready (and its enable line, when it has one, is
// true), then kept at four user settings. The audio itself does not pass
// through this node.
//
// `initialize` and `applySettings` run one at a time (a recursive lock: the
// limiting step re-enters applySettings from inside itself), so a settings
// change cannot split the start-up sequence.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/I2CSlave.h"

class TAS2505 : public I2CSlave {
 public:
  // `enable` is the amplifier's enable line, not owned; null for none.
  TAS2505(const VTree& tree, DigitalIO* enable);
  explicit TAS2505(const VTree& tree) : TAS2505(tree, nullptr) {}
  ~TAS2505() override;

  void initialize();
  void applySettings();
  bool initialized() const { return initialized_.load(); }

  DigitalIO headphone_driver_mute;
  IO<unsigned char> headphone_driver_gain;
  IO<unsigned char> headphone_attenuation;
  IO<unsigned char> speaker_gain;

 protected:
  virtual void pause(std::uint32_t ms);

 private:
  void onReady();
  // A start-up row: the write, then the register number and a one-byte read.
  void writeRow(std::uint8_t reg, std::uint8_t value);

  DigitalIO* enable_;
  std::atomic<bool> initialized_{false};
  std::recursive_mutex mutex_;
};
