#pragma once
// A clock generator programmed to emit one selectable square-wave rate on
// its output CLK0 (a PRU clock or a converter's conversion clock). The chip
// is programmed half a second after the bus is ready and again on every
// change of `clock`; `test` reads the chip's device status.
//
// One programming runs at a time: a change of `clock` from a session while
// the ready handler programs would otherwise interleave two register
// sequences.

#include <array>
#include <cstdint>
#include <string>
#include <mutex>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class SI5351 : public I2CSlave {
 public:
  explicit SI5351(const VTree& tree);
  ~SI5351() override;

  // The rate table's bytes for a `clock` text: P1 bits 17-16, 15-8, 7-0 and
  // the R0 field; a text that names no rate gives the 25 kHz row.
  static std::array<std::uint8_t, 4> rateBytes(const std::string& clock);

  bool program();
  void checkStatus();

  SelectIO clock;
  ButtonIO rate_5000;
  ButtonIO rate_10000;
  ButtonIO rate_25000;
  ButtonIO rate_50000;
  ButtonIO rate_100000;
  ButtonIO rate_125000;
  ButtonIO rate_150000;
  Test test;

 protected:
  // The settling time before the first programming; tests shorten it.
  virtual void pause(std::uint32_t ms);

 private:
  void onReady();

  std::mutex program_mutex_;
};
