#pragma once
// The VL5 product's face on its fiber loop: it answers a loop master as a
// VL70 instrument does, with the product's digital inputs and ADC values in
// the fast reply and its digital outputs and DAC values in the device-output
// reply, and applies the master's output commands (10 analog output, 8
// digital output, 15 the fast message) to its own "analog_out_k" and
// "digital_out_k", which forward every change to the product's output pins
// and DAC channels. It never acts as a master: the inherited connection
// sequence and request queue stay idle, since the product drains its loop
// but never runs the loop's slave cycle.
//
// Only requests to its own address with the reply bit clear and a valid
// checksum are answered and applied. A frame for another slave, another
// slave's reply or a corrupted frame must neither collide with the addressed
// slave's answer nor drive the product's outputs. A corrupted request is
// logged at most once a second (by the cached clock): a broken fibre
// delivers them at the loop's rate.
//
// Threads: messages are answered on the thread that drains the product's
// loop; the forwarding handlers run on the thread that changes an output IO
// (the same one for changes commanded over the fiber). Sends are serialised
// by the loop. The product is set once in the start passes.

#include <atomic>
#include <cstdint>

#include "products/VL70Slave.h"

class FiberLoop;
class VL5;

class VL5Fiber : public VL70Slave {
 public:
  static constexpr std::size_t kFastReplySize = 47;
  static constexpr std::size_t kDeviceOutputSize = 71;
  static constexpr std::size_t kFastCommandSize = 38;
  static constexpr float kAveragingPeriod = 0.016667f;

  explicit VL5Fiber(const VTree& tree);
  ~VL5Fiber() override;

  void setDevice(VL5& product);
  VL5* device() const { return product_.load(std::memory_order_acquire); }

  // Answers one message received on `loop` (and applies it), by its command byte.
  void handleMessage(FiberLoop& loop, const LowLevelFiberMessage& message);
  // The fast reply: address, reply and fast bit, the 47 data bytes.
  virtual void buildMessage(LowLevelFiberMessage& message) const;
  // The device-output reply, sent on the loop.
  virtual void buildFrame(FiberLoop& loop) const;
  // Sends the fast reply, then applies the message's output command.
  void replyFast(FiberLoop& loop, const LowLevelFiberMessage& message);

 private:
  void reply(FiberLoop& loop, std::vector<std::uint8_t> data) const;
  void applyCommand(const LowLevelFiberMessage& message);
  void forwardOutputs();

  // Whether the failed checksum seen now is to be logged.
  bool invalidLogDue();

  static constexpr std::uint64_t kInvalidLogPeriodNs = 1'000'000'000;
  static constexpr std::uint64_t kNeverLogged = ~std::uint64_t(0);
  std::atomic<VL5*> product_{nullptr};
  std::atomic<std::uint64_t> invalid_logged_ns_{kNeverLogged};
};
