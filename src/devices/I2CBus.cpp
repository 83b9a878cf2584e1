#include "devices/I2CBus.h"

#include "core/member.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/i2c.h"

namespace {

constexpr std::uint32_t kI2CBusSpeedHz = 100000;
constexpr int kI2CBusPriority = 5;

VTree i2c_bus_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "search-around")
      .set("detail", "Inter-Integrated Circuit used to communicate to one or more I²C devices.")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

I2CBus::I2CBus(const VTree& tree)
    : Component(i2c_bus_defaults(tree)),
      device_file(member::tree(this, "device_file", "Device File",
                               "The device file that this bus uses. Controlled by the driver process.")
                      .set("hidden", "true")
                      .set("readonly", "true")),
      driver_command(member::tree(this, "driver_command", "Driver Command",
                                  "The command to start the driver that controls the I²C bus.")
                         .set("hidden", "true")
                         .set("readonly", "true")),
      reset_button(member::tree(this, "reset_button", "Reset Bus", "Reset the I²C bus.").set("icon", "reset")),
      update_period(member::tree(this, "update_period", "Update Period",
                                 "The period at which the I²C bus should be updated. The driver process will update "
                                 "the bus at this rate.")
                        .set("units", "ms")
                        .set("value", 50)
                        .set("readonly", "true")) {
  reset_button.get(EVENT_IO_PRESSED).connect([this] { requestReset(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

I2CBus::~I2CBus() = default;

void I2CBus::onInitialized() {
  // The period is taken once: the routine keeps it for the life of the bus.
  addRoutine(static_cast<std::uint16_t>(update_period.value.get()), [this] { service(); }, kI2CBusPriority);
}

void I2CBus::stop1() {
  Component::stop1();
  // Marked closed first: a transfer racing the close must not reach a
  // descriptor number that the process may already hand to another file.
  int fd = descriptor_.exchange(-1);
  if (fd >= 0) i2c::close(fd);
}

void I2CBus::service() {
  switch (service_state_.load()) {
    case 0: {
      if (descriptor_.load() >= 0) return;
      const std::string file = device_file.value.get();
      if (file.empty()) return;
      const std::string host = device::confined(file);
      const std::string command = driver_command.value.get();
      if (!host.empty() && !filesystem::exists(host) && !command.empty()) Command(command).system();
      service_state_ = 1;
      return;
    }
    case 1: {
      if (descriptor_.load() >= 0) return;
      const std::string file = device_file.value.get();
      // A refused path was logged once by the start step.
      if (file.empty() || device::confined(file, "/", false).empty()) return;
      int fd = -1;
      if (!i2c::open(file, fd)) return;
      descriptor_ = fd;
      i2c::set_speed(fd, kI2CBusSpeedHz);
      service_state_ = 2;
      return;
    }
    case 2:
      emit(EVENT_READY);
      service_state_ = 3;
      return;
    case 3: {
      int fd = descriptor_.load();
      if (fd >= 0 && reset_requested_.exchange(false)) i2c::reset(fd);
      std::lock_guard<std::mutex> lock(step_mutex_);
      emit(EVENT_UPDATE);
      return;
    }
    default:
      return;
  }
}

void I2CBus::requestReset() {
  if (descriptor_.load() >= 0) reset_requested_ = true;
}

bool I2CBus::read(std::uint32_t address, void* data, std::size_t length, bool stop) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::recv(fd, address, data, length, stop);
}

bool I2CBus::readByte(std::uint32_t address, std::uint8_t& byte) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::read_byte(fd, address, byte);
}

bool I2CBus::readByte(std::uint32_t address, int& value) {
  std::uint8_t byte = 0;
  if (!readByte(address, byte)) return false;
  value = byte;
  return true;
}

bool I2CBus::writeByte(std::uint32_t address, std::uint8_t byte, bool stop) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::send_byte(fd, address, byte, stop);
}

bool I2CBus::write(std::uint32_t address, const std::uint8_t* data, std::size_t length, bool stop) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::send(fd, address, data, length, stop);
}

bool I2CBus::write(std::uint32_t address, const char* data, std::size_t length, bool stop) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::send(fd, address, data, length, stop);
}

bool I2CBus::writeString(std::uint32_t address, const std::string& text, bool stop) {
  const int fd = descriptor_.load();
  return fd > 0 && i2c::send(fd, address, text, stop);
}
