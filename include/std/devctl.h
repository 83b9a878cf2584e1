#pragma once
// Device-control calls: how resource managers (I2C buses, the process
// manager) are commanded. Defined here so that their log lines carry this
// file's position.

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "std/logging.h"
#include "std/platform/neutrino.h"

namespace device_control {

// True on EOK; otherwise errno holds the device's error and the result is
// false. Nothing is logged: the caller knows what failed.
inline bool send(int fd, int command, void* data, std::size_t size, int* info) {
  int result = nto::devctl(fd, command, data, size, info);
  if (result == nto::EOK) return true;
  errno = result;
  return false;
}

// Opens the path read-only, sends the command with the block, closes.
template <typename Block>
bool query(const std::string& path, int command, Block& block) {
  int fd = nto::open(path.c_str(), O_RDONLY);
  if (fd == -1) {
    LOG("Error: ", logging::errno_text(), " ", path);
    return false;
  }
  bool ok = send(fd, command, &block, sizeof block, nullptr);
  if (!ok) LOG("Error: ", logging::errno_text(), " ", path, " ", command, " ", fd);
  nto::close(fd);
  return ok;
}

}  // namespace device_control
