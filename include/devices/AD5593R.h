#pragma once
// An eight-pin mixed-signal converter: each pin a 12-bit ADC input, a 12-bit
// DAC output, a general-purpose output or a general-purpose input, one mode at
// a time. Not in the node factory: its owner (the high-voltage supply) builds
// it, sets the channels' enables, drives the DAC and GPO channels and reads the
// ADC channels.
//
// Once the bus is open the whole configuration is written; from then on a
// setting change posts the write of its register (Node::post), and every bus
// step while enabled reads the GPIO inputs and the enabled ADC pins. The ADC
// pins publish every reading, also an unchanged one, and `adc` follows
// `adc_raw` minus the `adc_offset` zero.
//
// Writability: the IOs that drive a pin (`dac_command`, `gpo_command` and the
// four mode enables) are read-only for outside writers, so that no session
// moves an owner's command past the owner's clamps and interlocks; the owner
// sets them through their fields and may clear the flag of a pin it leaves to
// users.
//
// A failed read publishes nothing: an ADC reading with a failed transfer
// leaves `adc_raw` and `adc`, a failed GPIO readback every `gpi_state`, a
// failed DAC readback `dac_readback`; `connected` shows the failure.
//
// Threads: the ready and update handlers run on the bus's routine thread,
// posted writes on the root's general context. A mutex is held for each
// single write and each pointer-write-and-read pair, so a posted write never
// splits a readback; it is not held across an ADC loop or an apply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/ZeroIO.h"
#include "devices/AnalogInBaseIO.h"
#include "devices/I2CSlave.h"

class AD5593R : public I2CSlave {
 public:
  static constexpr std::size_t kChannels = 8;

  class Channel : public Node {
   public:
    explicit Channel(const VTree& tree);
    ~Channel() override;

    DigitalIO adc_enable;
    AnalogInBaseIO adc_raw;
    AnalogInBaseIO adc;
    ZeroIO adc_offset;
    DigitalIO dac_enable;
    AnalogIO dac_command;
    AnalogIO dac_readback;
    DigitalIO gpo_enable;
    DigitalIO gpo_command;
    DigitalIO gpi_enable;
    DigitalIO gpi_state;
  };

  explicit AD5593R(const VTree& tree);
  ~AD5593R() override;

  HTML& renderContentHTML(HTML& element) const override;

  // 2.5 V with the internal reference, else `external_reference`.
  double referenceVoltage() const;
  // The reference, doubled in the 2x range: the ADC's code 4095.
  double adcFullScale() const;
  // The reference, doubled in the 2x range: the DAC output of code 4095.
  double fullScale() const;

  // One transfer ending with a stop, under the mutex.
  bool writeBytes(const std::uint8_t* bytes, std::size_t length);
  // Zero-fills the buffer, then writes the pointer and reads `length` bytes
  // under the mutex; true when both transfers went through.
  bool readBack(std::uint8_t pointer, std::uint8_t* buffer, std::size_t length);

  bool writeControl();
  bool writeReference();
  bool writeGPOData();
  void applyADCConfig();
  void applyDACConfig();
  void applyGPIConfig();
  void applyGPOConfig();
  // Writes the pin's code and reads it back; false when the pin is no DAC.
  bool writeDAC(std::size_t pin);
  // The average of `adc_sample_count` conversions in volts; NaN for a count
  // of 0 or when a transfer failed, 0 with an error line for a pin that is
  // no ADC input.
  double readADC(std::size_t pin);
  void pollGPI();
  void pollADC();
  bool softwareReset();

  DigitalIO internal_reference;
  AnalogIO external_reference;
  DigitalIO adc_range;
  DigitalIO dac_range;
  IO<unsigned short> adc_sample_count;
  std::array<Channel, kChannels> channels;

 private:
  // Keeps posted work from running once the node is gone. Recursive: a root
  // may run posted work at once, inside other posted work.
  struct PostGuard {
    std::recursive_mutex mutex;
    AD5593R* self = nullptr;
  };

  void onReady();
  void subscribe();
  void postWork(std::function<void(AD5593R&)> work);
  // The register write of one bit per channel.
  bool writePinMask(std::uint8_t pointer, const DigitalIO Channel::* flag);
  void offsetStep(std::size_t pin);
  // The conversion of one pin; false when a transfer failed.
  bool convertADC(std::size_t pin, double& volts);

  std::mutex transfer_mutex_;
  bool subscribed_ = false;
  std::shared_ptr<PostGuard> guard_;
};
