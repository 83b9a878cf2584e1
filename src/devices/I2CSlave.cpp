/*
 * Passes byte, block and register transfers on to the parent bus and records after each one
 * whether the device answered. Every transfer ends in updateConnected, so the connected field
 * shows the outcome of the latest one. Events from the bus are emitted again here, so drivers can
 * listen to the slave instead of the bus.
 */
#include "devices/I2CSlave.h"

#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

I2CSlave::I2CSlave(const VTree& tree)
    : Component(tree),
      enabled(member::tree(this, "enabled", "Enabled", "When true the I²C slave will actively participate in the bus.")
                  .set("value", "true")
                  .set("hidden", "true")
                  .set("permissions", "develop")),
      connected(member::tree(this, "connected", "Connected", "Indicates if the I²C slave is connected to the bus.")
                    .set("value", "false")
                    .set("readonly", "true")),
      address(member::tree(this, "address", "Address", "The I²C address of the slave device.")
                  .set("permissions", "develop")) {
  // With a parent that is no I2CBus, bus_ stays null; each transfer then skips the bus call,
  // returns false and marks the slave disconnected.
  bus_ = dynamic_cast<I2CBus*>(getParent());
  if (bus_) {
    busReady_ = bus_->get(I2CBus::EVENT_READY).connect([this] { emit(I2CBus::EVENT_READY); });
    // Updates are passed on while enabled is true; the ready event above is passed on regardless.
    busUpdate_ = bus_->get(I2CBus::EVENT_UPDATE).connect([this] {
      if (enabled.value.get()) emit(I2CBus::EVENT_UPDATE);
    });
  }
  enabled.get(EVENT_VALUE_CHANGED).connect([this] { onEnabledChanged(); });
}

I2CSlave::~I2CSlave() {
  busReady_();
  busUpdate_();
}

// Only an explicit false clears connected. Enabling again leaves it alone until the next transfer
// reports a result.
void I2CSlave::onEnabledChanged() {
  if (enabled.value.isUnset() || enabled.value.get()) return;
  if (!connected.value.isUnset() && connected.value.get()) connected.value.set(false);
}

bool I2CSlave::updateConnected(bool result) {
  // The exchange returns the old flag, so exactly one call sees itself as the first, even with
  // transfers on several threads.
  const bool first = !tried_.exchange(true, std::memory_order_acq_rel);
  connected.value.set(result);
  // Nothing changed for the field, but a chip that never answered is news to
  // whoever supervises through it.
  if (first && !result) connected.emit(EVENT_VALUE_CHANGED);
  return result;
}

// A channel whose parent is not an I2CSlave gives false, meaning nothing is known against it.
bool I2CSlave::driverNotAnswering(const IOBase& channel) {
  const auto* driver = dynamic_cast<const I2CSlave*>(channel.getParent());
  return driver && driver->notAnswering();
}

bool I2CSlave::read(void* data, std::size_t length, bool stop) {
  return updateConnected(bus_ && bus_->read(slaveAddress(), data, length, stop));
}

bool I2CSlave::readByte(std::uint8_t& byte) { return updateConnected(bus_ && bus_->readByte(slaveAddress(), byte)); }

bool I2CSlave::readByte(int& value) { return updateConnected(bus_ && bus_->readByte(slaveAddress(), value)); }

bool I2CSlave::writeByte(std::uint8_t byte, bool stop) {
  return updateConnected(bus_ && bus_->writeByte(slaveAddress(), byte, stop));
}

bool I2CSlave::write(const std::uint8_t* data, std::size_t length, bool stop) {
  return updateConnected(bus_ && bus_->write(slaveAddress(), data, length, stop));
}

bool I2CSlave::write(const char* data, std::size_t length, bool stop) {
  return updateConnected(bus_ && bus_->write(slaveAddress(), data, length, stop));
}

bool I2CSlave::writeString(const std::string& text, bool stop) {
  return updateConnected(bus_ && bus_->writeString(slaveAddress(), text, stop));
}

// Two bus calls: the register number is written with a stop, then one byte is read. If the write
// fails the read is skipped, and connected shows that failure.
bool I2CSlave::readRegister(std::uint8_t reg, std::uint8_t& value) { return writeByte(reg, true) && readByte(value); }

bool I2CSlave::writeRegister(std::uint8_t reg, std::uint8_t value) {
  // Register number and value leave in one transfer: register 5 with value 128 sends the bytes 5,
  // 128.
  const std::uint8_t pair[] = {reg, value};
  return write(pair, 2, true);
}

void I2CSlave::onEvaluate() {
  const char* text = "disabled";
  const char* colour = "gray";
  // Disabled takes precedence, so connected is looked at only for an enabled slave.
  if (enabled.value.get()) {
    bool up = connected.value.get();
    text = up ? "connected" : "disconnected";
    colour = up ? "green" : "red";
  }
  // The field's set rule already skips an unchanged value.
  state.value.set(text);
  state.color.set(colour);
}

HTML& I2CSlave::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  enabled.renderInputHTML(summary);
  return summary;
}

markdown::Document& I2CSlave::describeClass(markdown::Document& doc) const {
  Component::describeClass(doc);
  return doc.append("This type of component is used to organize and manage the state of an I²C slave device. ");
}

markdown::Document& I2CSlave::describeType(markdown::Document& doc) const {
  Component::describeType(doc);
  doc.append("This class derives from the ");
  markdown::code(doc, "I2CSlave");
  return doc.append(" class and is used to read and write registers on the I²C bus for a given slave device. ");
}
