/*
 * Exchanges data with a device over fiber in two ways. The fast path builds a short request and
 * decodes its reply into the status and the channel values; the high-level path sends the
 * averaging period when it changes and fetches the trigger point count on demand.
 */
#include "products/EV9100Slave.h"

#include <cstddef>
#include <cstring>
#include <sstream>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<EV9100Slave> EV9100Slave_registration("ev9100_slave");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The reply is mapped onto this struct byte for byte, so it must stay packed: padding would move
// the 32-bit count away from byte 2, where getDeviceOutput() reads it.
static_assert(sizeof(EV9100Slave::FiberDeviceOuput) == 9);
static_assert(offsetof(EV9100Slave::FiberDeviceOuput, trigger_points) == 2);
#pragma GCC diagnostic pop

VTree ev9100_defaults(const VTree& tree) {
  return VTree().set("detail", "General purpose and high density device interface.").merge(tree);
}

// Copies the bytes out because fields may start at unaligned offsets, such as the 32-bit one at
// byte 5. It does not check the length; the caller must have done so.
template <typename T>
T ev9100_field(const std::vector<std::uint8_t>& data, std::size_t offset) {
  T value{};
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

}  // namespace

EV9100Slave::EV9100Slave(const VTree& tree)
    : FiberSlave(ev9100_defaults(tree)),
      data_in(member::tree(this, "data_in_").set("units", "V").set("raw/units", "V").set("readonly", "true")),
      averaging_period(
          member::tree(this, "averaging_period", "Averaging Period").set("units", "s").set("format", ".3~s")),
      trigger_points(member::tree(this, "trigger_points", "Trigger Points")) {
  averaging_period.get(EVENT_VALUE_CHANGED).connect([this] { setAveragingPeriod(); });
}

EV9100Slave::~EV9100Slave() = default;

void EV9100Slave::setAveragingPeriod() {
  HighLevelFiberCommandArg1<float> command;
  command.command = 4;
  command.argument = static_cast<float>(averaging_period.value.get());
  transmitHighLevelMessage<HighLevelFiberMessageReply>(
      command, std::function<bool(const HighLevelFiberMessageReply&)>([](const HighLevelFiberMessageReply&) { return true; }));
}

// The completion is moved into the reply handler and may be empty. It runs after the trigger
// points and the reply counter are updated, so it sees the new values.
void EV9100Slave::getDeviceOutput(Completion completion) {
  transmitHighLevelMessage<FiberDeviceOuput>(
      std::vector<std::uint8_t>{249, 2, 0, 0},
      std::function<bool(const FiberDeviceOuput&)>([this, completion = std::move(completion)](const FiberDeviceOuput& r) {
        std::uint32_t points = 0;
        std::memcpy(&points, reinterpret_cast<const std::uint8_t*>(&r) + 2, sizeof points);
        trigger_points.value.set(points);
        ++device_output_count_;
        if (completion) completion();
        return true;
      }));
}

// Reads status at byte 0, a 16-bit count at 2, overrange bits at 4, a 32-bit divisor at 5 and one
// float per channel from 9, so channel 2 starts at byte 17. The minimum size has to cover the last
// channel.
bool EV9100Slave::parseFastReply(const LowLevelFiberMessage& reply) {
  if (reply.data.size() < kFastReplyMinimum) return false;
  status.value.set(reply.data[0]);
  const std::uint8_t overrange = reply.data[4];
  if (overrange != 0) {
    std::ostringstream hex;
    hex << std::hex << static_cast<unsigned>(overrange);
    LOG(getPath(), " overrange ", hex.str());
  }
  // With a zero count the channels keep their previous values, but the status is already updated
  // and the reply still counts as handled.
  if (ev9100_field<std::uint16_t>(reply.data, 2) == 0) {
    LOG("Error: ", "ZERO COUNT");
    return true;
  }
  const std::uint32_t divisor = ev9100_field<std::uint32_t>(reply.data, 5);
  // A divisor of 0 is taken as 1. With a divisor of 4, a received 10.0 becomes 2.5.
  const double scale = 1.0 / (divisor == 0 ? 1.0 : static_cast<double>(divisor));
  // A single overrange bit marks the whole sample: each channel then gets the overrange value.
  for (std::size_t k = 0; k < kChannels; ++k)
    data_in[k].setRaw(overrange != 0 ? kOverrangeValue
                                     : static_cast<double>(ev9100_field<float>(reply.data, 9 + 4 * k)) * scale);
  return true;
}

void EV9100Slave::buildFastMessage(LowLevelFiberMessage& message) {
  message.address = wireAddress();
  message.reply = false;
  message.fast = true;
  message.data = {15, 12};
}

HTML& EV9100Slave::renderContentHTML(HTML& element) const {
  FiberSlave::renderContentHTML(element);
  HTML& row = element.addDiv("row wrap gaps");
  HTML& figure = row.addChild("figure");
  figure.setAttribute("class", "grow-1").setAttribute("style", "min-height: 50vh; width: 50vw;");
  for (const auto& io : data_in) io.renderDataSourceHTML(figure, false).setAttribute("area", "none");
  HTML& column = row.addDiv("column gaps grow-1");
  column.setAttribute("style", "min-width: 8rem; max-width: 16rem");
  for (const auto& io : data_in) io.renderPreviewHTML(column).addClass("bp5-inline compact");
  return element;
}
