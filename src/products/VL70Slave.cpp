#include "products/VL70Slave.h"

#include <algorithm>
#include <cstring>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<VL70Slave> VL70Slave_registration("vl70_slave");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(FiberDeviceOuput) == 71);
static_assert(offsetof(FiberDeviceOuput, digital_outputs) == 2);
static_assert(offsetof(FiberDeviceOuput, analog_outputs) == 3);
static_assert(offsetof(FiberDeviceOuput, averaging_period) == 35);
static_assert(offsetof(FiberDeviceOuput, trigger_points) == 39);
#pragma GCC diagnostic pop

VTree vl70_defaults(const VTree& tree) {
  return VTree().set("detail", "General purpose and high density device interface.").merge(tree);
}

float vl70_float_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

void vl70_put_float(std::vector<std::uint8_t>& data, std::size_t offset, float value) {
  std::memcpy(data.data() + offset, &value, sizeof value);
}

}  // namespace

VL70Slave::VL70Slave(const VTree& tree)
    : FiberSlave(vl70_defaults(tree)),
      analog_in(member::tree(this, "analog_in_")
                    .set("units", "V")
                    .set("raw/units", "V")
                    .set("format", "+.3f")
                    .set("readonly", "true")),
      analog_out(member::tree(this, "analog_out_").set("format", ".4f").set("units", "V")),
      digital_in(member::tree(this, "digital_in_").set("readonly", "true")),
      digital_out(member::tree(this, "digital_out_")),
      averaging_period(
          member::tree(this, "averaging_period", "Averaging Period").set("units", "s").set("format", ".3~s")),
      trigger_points(member::tree(this, "trigger_points", "Trigger Points")) {
  for (std::size_t k = 0; k < 8; ++k) {
    analog_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] { analog_pending_[k] = true; });
    digital_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] { digital_pending_[k] = true; });
  }
  averaging_period.get(EVENT_VALUE_CHANGED).connect([this] { setAveragingPeriod(); });
}

VL70Slave::~VL70Slave() = default;

void VL70Slave::setAveragingPeriod() {
  HighLevelFiberCommandArg1<float> command;
  command.command = 4;
  command.argument = static_cast<float>(averaging_period.value.get());
  transmitHighLevelMessage<HighLevelFiberMessageReply>(
      command, std::function<bool(const HighLevelFiberMessageReply&)>([](const HighLevelFiberMessageReply&) { return true; }));
}

void VL70Slave::setDigitalOut(std::uint8_t channel, bool state) {
  HighLevelFiberCommandArg2<unsigned char, unsigned char> command;
  command.command = 8;
  command.first = channel;
  command.second = state ? 1 : 0;
  transmitHighLevelMessage<HighLevelFiberMessageReply>(
      command, std::function<bool(const HighLevelFiberMessageReply&)>([](const HighLevelFiberMessageReply&) { return true; }));
}

void VL70Slave::setAnalogOut(std::uint8_t channel, float volts) {
  HighLevelFiberCommandArg2<unsigned char, float> command;
  command.command = 10;
  command.first = channel;
  command.second = volts;
  transmitHighLevelMessage<HighLevelFiberMessageReply>(
      command, std::function<bool(const HighLevelFiberMessageReply&)>([](const HighLevelFiberMessageReply&) { return true; }));
}

void VL70Slave::getDeviceOutput(Completion completion) {
  transmitHighLevelMessage<FiberDeviceOuput>(
      std::vector<std::uint8_t>{249, 2, 0, 0},
      std::function<bool(const FiberDeviceOuput&)>([this, completion = std::move(completion)](const FiberDeviceOuput& r) {
        applyDeviceOutput(r);
        if (completion) completion();
        return true;
      }));
}

bool VL70Slave::applyDeviceOutput(const FiberDeviceOuput& reply) {
  for (std::size_t k = 0; k < 8; ++k) digital_out[k].value.set(((reply.digital_outputs >> k) & 1) != 0);
  for (std::size_t k = 0; k < 8; ++k) {
    float raw = 0;
    std::memcpy(&raw, reinterpret_cast<const std::uint8_t*>(&reply) + 3 + 4 * k, sizeof raw);
    analog_out[k].setRaw(raw);
  }
  float period = 0;
  std::memcpy(&period, reinterpret_cast<const std::uint8_t*>(&reply) + 35, sizeof period);
  averaging_period.value.set(period);
  std::uint32_t points = 0;
  std::memcpy(&points, reinterpret_cast<const std::uint8_t*>(&reply) + 39, sizeof points);
  trigger_points.value.set(points);
  ++device_output_count_;
  return true;
}

bool VL70Slave::parseFastReply(const LowLevelFiberMessage& reply) {
  if (reply.data.size() != kFastReplySize || !reply.isValid()) return false;
  status.value.set(reply.data[0]);
  for (std::size_t k = 0; k < 8; ++k) digital_in[k].value.set(((reply.data[2] >> k) & 1) != 0);
  const std::uint16_t count = static_cast<std::uint16_t>(reply.data[3] | (reply.data[4] << 8));
  if (count == 0) {
    LOG("Error: ", "ZERO COUNT");
    return true;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    const double v = static_cast<double>(vl70_float_at(reply.data, 15 + 4 * k)) * (1.0 / count);
    if (v > -11 && v < 11) analog_in[k].setRaw(v);
  }
  return true;
}

void VL70Slave::buildFastMessage(LowLevelFiberMessage& message) {
  message.address = wireAddress();
  message.reply = false;
  message.fast = true;
  message.data.assign(kFastMessageSize, 0);
  message.data[0] = 15;
  message.data[1] = 15;
  std::uint8_t outputs = 0;
  for (std::size_t k = 0; k < 8; ++k)
    if (!digital_out[k].value.isUnset() && digital_out[k].value.get()) outputs |= static_cast<std::uint8_t>(1u << k);
  message.data[2] = outputs;
  message.data[3] = 8;
  for (std::size_t k = 0; k < 8; ++k)
    vl70_put_float(message.data, 4 + 4 * k, static_cast<float>(analog_out[k].currentRaw()));
}

bool VL70Slave::hasPendingOutputs() {
  for (std::size_t k = 0; k < 8; ++k)
    if (analog_pending_[k] || digital_pending_[k]) return true;
  return false;
}

void VL70Slave::sendPendingOutputs() {
  FiberSlave::sendPendingOutputs();
  for (std::size_t k = 0; k < 8; ++k) {
    if (!analog_pending_[k].exchange(false)) continue;
    const double raw = std::clamp(analog_out[k].currentRaw(), kAnalogOutMin, kAnalogOutMax);
    setAnalogOut(static_cast<std::uint8_t>(k), static_cast<float>(raw));
  }
  for (std::size_t k = 0; k < 8; ++k) {
    if (!digital_pending_[k].exchange(false)) continue;
    setDigitalOut(static_cast<std::uint8_t>(k), !digital_out[k].value.isUnset() && digital_out[k].value.get());
  }
}

HTML& VL70Slave::renderContentHTML(HTML& element) const {
  FiberSlave::renderContentHTML(element);
  auto previews = [&element](const auto& ios) {
    for (const auto& io : ios)
      if (!io.hidden.get()) io.renderPreviewHTML(element).addClass("bp5-inline compact");
  };
  previews(analog_in);
  previews(analog_out);
  previews(digital_in);
  previews(digital_out);
  return element;
}

HTML& VL70Slave::renderPlot(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("style", "width: inherit; height: 100%;")
      .setAttribute("line-settings-area", "false")
      .setAttribute("bottom-axis-label-visible", "true")
      .setAttribute("bottom-axis-domain-mode", "fixed_soft")
      .setAttribute("bottom-axis-rounded", "true")
      .setAttribute("bottom-axis-domain-min", "0")
      .setAttribute("bottom-axis-domain-max", "10")
      .setAttribute("right-axis-label-visible", "true")
      .setAttribute("right-axis-label-text", "Analog Inputs")
      .setAttribute("right-axis-format", ".3g")
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", "80")
      .setAttribute("right-axis-domain-min", "-10.0")
      .setAttribute("right-axis-domain-max", "10.0")
      .setAttribute("grid-visible-x", "true")
      .setAttribute("grid-visible-y", "true");
  for (const auto& io : analog_in)
    if (!io.hidden.get()) io.renderDataSourceHTML(figure, false).setAttribute("area", "none");
  return element;
}
