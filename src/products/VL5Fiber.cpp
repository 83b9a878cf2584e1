#include "products/VL5Fiber.h"

#include <cstring>

#include "core/NodeFactory.h"
#include "products/FiberLoop.h"
#include "products/VL5.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<VL5Fiber> VL5Fiber_registration("vl5_fiber");

// Received lengths count the two checksum bytes.
constexpr std::size_t kVl5AnalogCommandSize = 9;
constexpr std::size_t kVl5DigitalCommandSize = 6;

void vl5_fiber_put_float(std::vector<std::uint8_t>& data, std::size_t offset, float value) {
  std::memcpy(data.data() + offset, &value, sizeof value);
}

float vl5_fiber_float(const std::vector<std::uint8_t>& data, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

bool vl5_fiber_level(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

}  // namespace

VL5Fiber::VL5Fiber(const VTree& tree) : VL70Slave(VTree().merge(tree)) {
  get(EVENT_NODE_INITIALIZED).connect([this] { forwardOutputs(); });
}

VL5Fiber::~VL5Fiber() = default;

void VL5Fiber::setDevice(VL5& product) { product_.store(&product, std::memory_order_release); }

void VL5Fiber::forwardOutputs() {
  for (std::size_t k = 0; k < 8; ++k) {
    digital_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] {
      if (VL5* product = device()) product->outputs[k]->value.set(digital_out[k].value.get());
    });
    analog_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] {
      if (VL5* product = device()) product->dac.channel[k]->value.set(analog_out[k].value.get());
    });
  }
}

void VL5Fiber::reply(FiberLoop& loop, std::vector<std::uint8_t> data) const {
  LowLevelFiberMessage message;
  message.address = wireAddress();
  message.reply = true;
  message.fast = true;
  message.data = std::move(data);
  loop.transmit(message);
}

void VL5Fiber::handleMessage(FiberLoop& loop, const LowLevelFiberMessage& message) {
  if (message.address != wireAddress() || message.reply) return;
  if (!message.isValid()) {
    if (!invalidLogDue()) return;
    LOG("Error: ", getPath(), " invalid message");
    message.print();
    return;
  }
  switch (message.data[0]) {
    case 214:
      reply(loop, {147, 0});
      break;
    case 224:
      reply(loop, {17, 0});
      break;
    case 242:
      reply(loop, {17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21});
      break;
    case 249:
      buildFrame(loop);
      break;
    default:
      replyFast(loop, message);
      break;
  }
}

bool VL5Fiber::invalidLogDue() {
  const std::uint64_t now = xtime::cached_ns.load(std::memory_order_relaxed);
  std::uint64_t last = invalid_logged_ns_.load(std::memory_order_relaxed);
  // A clock set back by more than the period starts the period anew.
  const bool due = last == kNeverLogged || now >= last + kInvalidLogPeriodNs || now + kInvalidLogPeriodNs <= last;
  return due && invalid_logged_ns_.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

void VL5Fiber::buildMessage(LowLevelFiberMessage& message) const {
  message.address = wireAddress();
  message.reply = true;
  message.fast = true;
  message.data.assign(kFastReplySize, 0);
  message.data[0] = 145;
  message.data[1] = 11;
  message.data[3] = 1;  // the sample count: each value is one reading
  const VL5* product = device();
  if (!product) return;
  std::uint8_t inputs = 0;
  for (std::size_t k = 0; k < 8; ++k)
    if (vl5_fiber_level(*product->inputs[k])) inputs |= static_cast<std::uint8_t>(1u << k);
  message.data[2] = inputs;
  for (std::size_t k = 0; k < 8; ++k)
    vl5_fiber_put_float(message.data, 15 + 4 * k, static_cast<float>(product->adc.channel_[k].value.get()));
}

void VL5Fiber::buildFrame(FiberLoop& loop) const {
  std::vector<std::uint8_t> data(kDeviceOutputSize, 0);
  data[0] = 1;
  data[1] = 69;
  vl5_fiber_put_float(data, 35, kAveragingPeriod);
  const std::uint32_t trigger_points = 0xFFFFFFFFu;
  std::memcpy(data.data() + 39, &trigger_points, sizeof trigger_points);
  if (const VL5* product = device()) {
    std::uint8_t outputs = 0;
    for (std::size_t k = 0; k < 8; ++k)
      if (vl5_fiber_level(*product->outputs[k])) outputs |= static_cast<std::uint8_t>(1u << k);
    data[2] = outputs;
    for (std::size_t k = 0; k < 8; ++k)
      vl5_fiber_put_float(data, 3 + 4 * k, static_cast<float>(product->dac.channel[k]->value.get()));
  }
  reply(loop, std::move(data));
}

void VL5Fiber::replyFast(FiberLoop& loop, const LowLevelFiberMessage& message) {
  LowLevelFiberMessage fast;
  buildMessage(fast);
  loop.transmit(fast);
  applyCommand(message);
}

void VL5Fiber::applyCommand(const LowLevelFiberMessage& message) {
  const std::vector<std::uint8_t>& data = message.data;
  switch (data[0]) {
    case 10:
      if (data.size() == kVl5AnalogCommandSize && data[2] < 8) analog_out[data[2]].value.set(vl5_fiber_float(data, 3));
      break;
    case 8:
      if (data.size() == kVl5DigitalCommandSize && data[2] < 8) digital_out[data[2]].value.set(data[3] != 0);
      break;
    case 15:
      if (data.size() != kFastCommandSize || !message.isValid()) break;
      for (std::size_t k = 0; k < 8; ++k) digital_out[k].value.set(((data[2] >> k) & 1) != 0);
      for (std::size_t k = 0; k < 8; ++k) analog_out[k].value.set(vl5_fiber_float(data, 4 + 4 * k));
      break;
    default:
      break;
  }
}
