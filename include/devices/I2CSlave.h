#pragma once
// The base of every chip driver: the chip's 7-bit `address`, the flags
// `enabled` and `connected`, the bus it sits on (its parent, when that is an
// `I2CBus`), the relays of the bus's ready (27) and update (20) events, and
// the transfer operations, each of which records its result in `connected`.
//
// A driver subscribes to events 27 and 20 on its own node: 27 comes once when
// the bus opens, whatever `enabled` says; 20 on every bus step while enabled.
// Both run on the bus's routine thread.
//
// The rule for every driver: a failed read is never published as a value.
// The driver's IOs keep their last value (no stamp, no notification) and
// `connected` drops, which the node's state shows. A product that supervises
// through a driver's inputs reads them as a fault while the driver does not
// answer (notAnswering): a kept value says nothing about the hardware now.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"

class I2CBus;

class I2CSlave : public Component {
 public:
  explicit I2CSlave(const VTree& tree);
  ~I2CSlave() override;

  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  void onEvaluate() override;

  // Sets `connected` to the result (subscribers hear only a change) and
  // returns it.
  bool updateConnected(bool result);

  // The driver has tried its chip and the last transfer failed, or it was
  // disabled since; false before its first transfer. The first failure
  // leaves `connected` false as it started, so it is announced on its own.
  bool notAnswering() const { return tried_.load(std::memory_order_acquire) && !connected.value.get(); }
  // The same for the driver an input channel belongs to (its parent); false
  // for a channel of no driver.
  static bool driverNotAnswering(const IOBase& channel);

  // The bus operations of the same name with `address`; false without a bus.
  bool read(void* data, std::size_t length, bool stop);
  bool readByte(std::uint8_t& byte);
  bool readByte(int& value);
  bool writeByte(std::uint8_t byte, bool stop);
  bool write(const std::uint8_t* data, std::size_t length, bool stop);
  bool write(const char* data, std::size_t length, bool stop);
  bool writeString(const std::string& text, bool stop);
  // The register number with a stop, then a one-byte read.
  bool readRegister(std::uint8_t reg, std::uint8_t& value);
  // The register number and the value in one write with a stop.
  bool writeRegister(std::uint8_t reg, std::uint8_t value);

  // A channel of an expander is an input when it was made read-only.
  static bool isInputChannel(const IOBase& channel) {
    return channel.readonly.timestamp() != 0 && channel.readonly.get();
  }

  I2CBus* bus() const { return bus_; }

  DigitalIO enabled;
  DigitalIO connected;
  IO<int> address;

 private:
  void onEnabledChanged();
  std::uint32_t slaveAddress() const { return static_cast<std::uint32_t>(address.value.get()); }

  I2CBus* bus_ = nullptr;
  std::atomic<bool> tried_{false};
  // The relays on the bus's events, ended with the slave: the bus outlives
  // a slave that is deleted or rebuilt on its own.
  Disconnector busReady_;
  Disconnector busUpdate_;
};
