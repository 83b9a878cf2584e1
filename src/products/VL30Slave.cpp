#include "products/VL30Slave.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<VL30Slave> VL30Slave_registration("vl30_slave");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(VL30Slave::FiberDeviceOuput) == 47);
static_assert(offsetof(VL30Slave::FiberDeviceOuput, digital_outputs) == 2);
static_assert(offsetof(VL30Slave::FiberDeviceOuput, analog_outputs) == 3);
static_assert(offsetof(VL30Slave::FiberDeviceOuput, averaging_period) == 11);
static_assert(offsetof(VL30Slave::FiberDeviceOuput, trigger_points) == 15);
static_assert(sizeof(HighLevelFiberCommandArg2<unsigned char, unsigned short>) == 5);
#pragma GCC diagnostic pop

VTree vl30_defaults(const VTree& tree) {
  return VTree().set("detail", "General purpose and high density device interface.").merge(tree);
}

std::int32_t vl30_sum_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  std::int32_t value = 0;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

bool vl30_on(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

std::function<bool(const HighLevelFiberMessageReply&)> vl30_accepted() {
  return [](const HighLevelFiberMessageReply&) { return true; };
}

}  // namespace

VL30Slave::VL30Slave(const VTree& tree)
    : FiberSlave(vl30_defaults(tree)),
      analog_in(member::tree(this, "analog_in_").set("units", "V").set("raw/units", "V").set("readonly", "true")),
      analog_out(member::tree(this, "analog_out_").set("units", "V")),
      digital_in(member::tree(this, "digital_in_").set("readonly", "true")),
      digital_out(member::tree(this, "digital_out_")),
      averaging_period(
          member::tree(this, "averaging_period", "Averaging Period").set("units", "s").set("format", ".3~s")),
      trigger_points(member::tree(this, "trigger_points", "Trigger Points")) {
  for (std::size_t k = 0; k < analog_out.size(); ++k)
    analog_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] { analog_pending_[k] = true; });
  for (std::size_t k = 0; k < digital_out.size(); ++k)
    digital_out[k].get(EVENT_VALUE_CHANGED).connect([this, k] { digital_pending_[k] = true; });
  averaging_period.get(EVENT_VALUE_CHANGED).connect([this] { setAveragingPeriod(); });
}

VL30Slave::~VL30Slave() = default;

std::uint16_t VL30Slave::outputCode(double volts) {
  const float counts = static_cast<float>(static_cast<float>(volts) * 3276.8f);
  // std::clamp keeps a NaN, which saturate turns into 0.
  const float clamped = std::clamp(counts, -32768.0f, 32767.0f);
  return x2x::saturate<std::uint16_t>(static_cast<double>(clamped) + 32768.0);
}

void VL30Slave::setAveragingPeriod() {
  HighLevelFiberCommandArg1<float> command;
  command.command = 4;
  command.argument = static_cast<float>(averaging_period.value.get());
  transmitHighLevelMessage<HighLevelFiberMessageReply>(command, vl30_accepted());
}

void VL30Slave::setDigitalOut(std::uint8_t channel, bool state) {
  HighLevelFiberCommandArg2<unsigned char, unsigned char> command;
  command.command = 8;
  command.first = channel;
  command.second = state ? 1 : 0;
  transmitHighLevelMessage<HighLevelFiberMessageReply>(command, vl30_accepted());
}

void VL30Slave::setAnalogOut(std::uint8_t channel, std::uint16_t code) {
  HighLevelFiberCommandArg2<unsigned char, unsigned short> command;
  command.command = 10;
  command.first = channel;
  command.second = code;
  transmitHighLevelMessage<HighLevelFiberMessageReply>(command, vl30_accepted());
}

void VL30Slave::getDeviceOutput(Completion completion) {
  transmitHighLevelMessage<FiberDeviceOuput>(
      std::vector<std::uint8_t>{249, 2, 0, 0},
      std::function<bool(const FiberDeviceOuput&)>([this, completion = std::move(completion)](const FiberDeviceOuput& r) {
        applyDeviceOutput(r);
        if (completion) completion();
        return true;
      }));
}

void VL30Slave::applyDeviceOutput(const FiberDeviceOuput& reply) {
  for (std::size_t k = 0; k < digital_out.size(); ++k) digital_out[k].value.set(((reply.digital_outputs >> k) & 1) != 0);
  // Copied out of the packed record: its floats are unaligned.
  float analog[2] = {};
  std::memcpy(analog, reinterpret_cast<const std::uint8_t*>(&reply) + 3,
              sizeof analog);
  for (std::size_t k = 0; k < analog_out.size(); ++k) analog_out[k].setRaw(analog[k]);
  float period = 0;
  std::memcpy(&period, reinterpret_cast<const std::uint8_t*>(&reply) + 11,
              sizeof period);
  averaging_period.value.set(period);
  std::uint32_t points = 0;
  std::memcpy(&points, reinterpret_cast<const std::uint8_t*>(&reply) + 15,
              sizeof points);
  trigger_points.value.set(points);
  ++device_output_count_;
}

bool VL30Slave::parseFastReply(const LowLevelFiberMessage& reply) {
  if (reply.data.size() < kFastReplyMinimum) return false;
  status.value.set(reply.data[0]);
  for (std::size_t k = 0; k < digital_in.size(); ++k) digital_in[k].value.set(((reply.data[11] >> k) & 1) == 0);
  const std::uint16_t count = static_cast<std::uint16_t>(reply.data[1] | (reply.data[2] << 8));
  if (count == 0) {
    LOG("Error: ", "ZERO COUNT");
    return true;
  }
  for (std::size_t k = 0; k < analog_in.size(); ++k) {
    const double v = static_cast<double>(vl30_sum_at(reply.data, 3 + 4 * k)) * kVoltsPerCount / count;
    if (v > -11 && v < 11) analog_in[k].setRaw(v);
  }
  return true;
}

void VL30Slave::buildFastMessage(LowLevelFiberMessage& message) {
  message.address = wireAddress();
  message.reply = false;
  message.fast = true;
  message.data = {0, 0, 0, 0, 0x30};
  for (std::size_t k = 0; k < analog_out.size(); ++k) {
    const std::uint16_t code = outputCode(analog_out[k].currentRaw());
    message.data[2 * k] = static_cast<std::uint8_t>(code & 0xFF);
    message.data[2 * k + 1] = static_cast<std::uint8_t>(code >> 8);
  }
  for (std::size_t k = 0; k < digital_out.size(); ++k)
    if (vl30_on(digital_out[k])) message.data[4] |= static_cast<std::uint8_t>(1u << k);
}

bool VL30Slave::hasPendingOutputs() {
  return std::any_of(analog_pending_.begin(), analog_pending_.end(), [](const auto& f) { return f.load(); }) ||
         std::any_of(digital_pending_.begin(), digital_pending_.end(), [](const auto& f) { return f.load(); });
}

void VL30Slave::sendPendingOutputs() {
  FiberSlave::sendPendingOutputs();
  for (std::size_t k = 0; k < analog_out.size(); ++k) {
    if (!analog_pending_[k].exchange(false)) continue;
    setAnalogOut(static_cast<std::uint8_t>(k), outputCode(std::clamp(analog_out[k].currentRaw(), -10.0, 10.0)));
  }
  for (std::size_t k = 0; k < digital_out.size(); ++k) {
    if (!digital_pending_[k].exchange(false)) continue;
    setDigitalOut(static_cast<std::uint8_t>(k), vl30_on(digital_out[k]));
  }
}

HTML& VL30Slave::renderContentHTML(HTML& element) const {
  FiberSlave::renderContentHTML(element);
  HTML& row = element.addDiv("row wrap gaps");
  HTML& figure = row.addChild("figure");
  figure.setAttribute("class", "grow-1").setAttribute("style", "min-height: 50vh; width: 50vw;");
  for (const auto& io : analog_in) io.renderDataSourceHTML(figure, false).setAttribute("area", "none");
  auto column = [&row](const auto& analog, const auto& digital) {
    HTML& div = row.addDiv("column gaps grow-1");
    div.setAttribute("style", "min-width: 8rem; max-width: 16rem");
    for (const auto& io : analog) io.renderPreviewHTML(div).addClass("bp5-inline compact");
    div.addDiv("grow-1");
    for (const auto& io : digital) io.renderPreviewHTML(div).addClass("bp5-inline compact");
  };
  column(analog_in, digital_in);
  column(analog_out, digital_out);
  return element;
}
