#pragma once
// I2C through the buses' device files ("/dev/i2c<n>"): one device-control
// call per transfer, at most 64 data bytes each. A false result of a transfer
// is what the chip drivers take as their slave being absent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace i2c {

constexpr std::size_t kMaxMessage = 64;

// Opens and resets the bus; true whenever the file opened (a failed reset is
// logged and the descriptor kept). `fd` gets the descriptor, -1 on failure.
bool open(const std::string& path, int& fd);
bool set_speed(int fd, std::uint32_t hz);
bool reset(int fd);
bool close(int fd);

bool send(int fd, std::uint32_t address, const void* data, std::size_t length, bool stop);
bool send(int fd, std::uint32_t address, StringView data, bool stop);
bool send(int fd, std::uint32_t address, const std::string& text, bool stop);
bool send(int fd, std::uint32_t address, const char* text, bool stop);
bool send_byte(int fd, std::uint32_t address, std::uint8_t byte, bool stop);

// Receives `length` bytes into `data`; on failure `data` is left as it was.
bool recv(int fd, std::uint32_t address, void* data, std::size_t length, bool stop);
// One byte with a stop; `byte` is written only on success.
bool read_byte(int fd, std::uint32_t address, std::uint8_t& byte);

}  // namespace i2c
