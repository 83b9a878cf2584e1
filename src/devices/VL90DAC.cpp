#include "devices/VL90DAC.h"

#include <boost/asio/post.hpp>
#include <cmath>

#include "core/member.h"
#include "devices/AM335X.h"
#include "pru/PRUICSS.h"

namespace {

VTree vl90_dac_defaults(const VTree& tree) {
  return VTree().set("label", "DAC").set("detail", "Digital to analog converter.").merge(tree);
}

template <typename T>
std::atomic_ref<T> vl90_dac_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
}

}  // namespace

VL90DAC::VL90DAC(const VTree& tree)
    : Component(vl90_dac_defaults(tree)),
      outputs(VTree(this).set("units", "V").set("value", "0")),
      readbacks(VTree(this).set("name", "readback_").set("units", "V").set("value", "0").set("readonly", "true")),
      poll(member::tree(this, "poll").set("rate/value", "10")) {
  poll.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { enter(); });
  poll.get(Service::EVENT_PROCESS).connect([this] { updateReadbacks(); });
  if (auto* board = dynamic_cast<AM335X*>(getParent()))
    foreign_.push_back(board->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { writeAll(); }));
}

VL90DAC::~VL90DAC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

std::uint8_t* VL90DAC::sharedRAM() const {
  const auto* board = dynamic_cast<const AM335X*>(getParent());
  return board ? board->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
}

std::int16_t VL90DAC::voltsToCode(double volts) {
  const double code = std::trunc(volts * kCodesPerVolt);
  // Not a number converts as 0 V.
  if (std::isnan(code)) return 0;
  if (code >= kMaxCode) return kMaxCode;
  if (code <= -kMaxCode) return -kMaxCode;
  return static_cast<std::int16_t>(code);
}

double VL90DAC::codeToVolts(std::int16_t code) { return code * 0.0003051850947599719; }

bool VL90DAC::writeCode(unsigned index, std::int16_t code) {
  std::uint8_t* shared = sharedRAM();
  if (!shared || index >= kOutputs) return false;
  vl90_dac_word<std::int16_t>(shared, kCodes + kCodeStride * index).store(code, std::memory_order_release);
  vl90_dac_word<std::uint8_t>(shared, kUpdate).store(1, std::memory_order_release);
  return true;
}

void VL90DAC::enter() {
  // Once: a poll thread that replaces a stuck one finds the subscriptions made.
  if (forwarding_.exchange(true)) return;
  for (unsigned k = 0; k < kOutputs; ++k)
    outputs[k].value.get(EVENT_VALUE_CHANGED).connect([this, k] {
      boost::asio::post(poll.ioContext(), [this, k] { writeCode(k, voltsToCode(outputs[k].value.get())); });
    });
}

void VL90DAC::writeAll() {
  std::uint8_t* shared = sharedRAM();
  if (!shared) return;
  for (unsigned k = 0; k < kOutputs; ++k) {
    const AnalogIO& output = outputs[k];
    const std::int16_t code = output.value.isUnset() ? 0 : voltsToCode(output.value.get());
    vl90_dac_word<std::int16_t>(shared, kCodes + kCodeStride * k).store(code, std::memory_order_release);
  }
  vl90_dac_word<std::uint8_t>(shared, kUpdate).store(1, std::memory_order_release);
}

void VL90DAC::updateReadbacks() {
  std::uint8_t* shared = sharedRAM();
  if (!shared) return;
  for (unsigned k = 0; k < kOutputs; ++k) {
    const double volts =
        codeToVolts(vl90_dac_word<std::int16_t>(shared, kCodes + kCodeStride * k).load(std::memory_order_acquire));
    AnalogIO& readback = readbacks[k];
    if (readback.value.isUnset() || readback.value.get() != volts) readback.value.set(volts);
  }
}
