#include "std/i2c.h"

#include <fcntl.h>

#include <cstring>

#include "std/devctl.h"
#include "std/logging.h"
#include "std/platform/neutrino.h"

namespace i2c {

namespace {

bool refused(int fd, const void* data, std::size_t length) {
  if (fd < 0) return true;
  if (data == nullptr) {
    LOG("Error: ", "Null pointer passed as I2C buffer.");
    return true;
  }
  if (length > kMaxMessage) {
    LOG("Error: ", "I2C messages can not be greater than 64 bytes.");
    return true;
  }
  return false;
}

nto::I2CMessage message(std::uint32_t address, std::size_t length, bool stop) {
  nto::I2CMessage block{};
  block.address = address;
  block.format = nto::kI2CAddress7Bit;
  block.length = static_cast<std::uint32_t>(length);
  block.stop = stop ? 1 : 0;
  return block;
}

}  // namespace

bool open(const std::string& path, int& fd) {
  fd = nto::open(path.c_str(), O_RDWR);
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open I2C device file. '", path, "'");
    return false;
  }
  if (reset(fd)) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  } else {
    LOG("Error: ", logging::errno_text(), " Failed to reset I2C bus. '", path, "'");
  }
  return true;
}

bool set_speed(int fd, std::uint32_t hz) {
  if (fd < 0) return false;
  if (!device_control::send(fd, nto::kI2CSetBusSpeed, &hz, sizeof hz, nullptr)) {
    LOG("Error: ", logging::errno_text(), " Failed to set I2C bus speed");
    return false;
  }
  return true;
}

bool reset(int fd) {
  if (fd <= 0) return false;
  return device_control::send(fd, nto::kI2CBusReset, nullptr, 0, nullptr);
}

bool close(int fd) {
  nto::close(fd);
  return true;
}

bool send(int fd, std::uint32_t address, const void* data, std::size_t length, bool stop) {
  if (refused(fd, data, length)) return false;
  nto::I2CMessage block = message(address, length, stop);
  std::memcpy(block.data, data, length);
  return device_control::send(fd, nto::kI2CSend, &block, sizeof block, nullptr);
}

bool send(int fd, std::uint32_t address, StringView data, bool stop) {
  return send(fd, address, data.data(), data.size(), stop);
}

bool send(int fd, std::uint32_t address, const std::string& text, bool stop) {
  return send(fd, address, text.data(), text.size(), stop);
}

bool send(int fd, std::uint32_t address, const char* text, bool stop) {
  return send(fd, address, StringView(text), stop);
}

bool send_byte(int fd, std::uint32_t address, std::uint8_t byte, bool stop) {
  return send(fd, address, &byte, 1, stop);
}

bool recv(int fd, std::uint32_t address, void* data, std::size_t length, bool stop) {
  if (refused(fd, data, length)) return false;
  nto::I2CMessage block = message(address, length, stop);
  if (!device_control::send(fd, nto::kI2CRecv, &block, sizeof block, nullptr)) return false;
  if (length > 0) std::memcpy(data, block.data, length);
  return true;
}

bool read_byte(int fd, std::uint32_t address, std::uint8_t& byte) {
  std::uint8_t received = 0;
  if (!recv(fd, address, &received, 1, true)) return false;
  byte = received;
  return true;
}

}  // namespace i2c
