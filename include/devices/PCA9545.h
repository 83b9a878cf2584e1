#pragma once
// A four-port I2C switch: `active_port` chooses the one downstream port that
// is connected. The control byte (bit p connects port p) is written at the
// next bus step after the choice changed, and again at every step until the
// chip acknowledges it. The chips behind the switch have drivers of their own
// on the same bus.

#include <atomic>
#include <cstdint>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/I2CSlave.h"

class PCA9545 : public I2CSlave {
 public:
  explicit PCA9545(const VTree& tree);
  ~PCA9545() override;

  void selectPort();
  void writeControl();

  std::uint8_t controlByte() const { return control_.load(); }

  SelectIO active_port;
  ButtonIO port_0;
  ButtonIO port_1;
  ButtonIO port_2;
  ButtonIO port_3;

 private:
  std::atomic<std::uint8_t> control_{0x01};
  std::atomic<bool> dirty_{true};
};
