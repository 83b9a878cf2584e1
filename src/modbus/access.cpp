#include "modbus/access.h"

#include <modbus/modbus.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "std/logging.h"

namespace modbus {

namespace {

void access_real_sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::atomic<SleepFunction> access_sleep{&access_real_sleep};
std::atomic<ReleaseObserver> access_release_observer{nullptr};

constexpr std::chrono::milliseconds kReadPause{10};
constexpr std::chrono::milliseconds kFailedReadPause{100};
constexpr std::chrono::milliseconds kFailedWritePause{1000};

void access_pause(std::chrono::milliseconds pause) { access_sleep.load()(pause); }

// Room for the largest request of either function: a count the library
// refuses fails before a word is touched, and a converting form that reads
// or sends fewer words than the caller's count never reaches past it.
using Words = std::array<std::uint16_t, MODBUS_MAX_READ_REGISTERS>;
static_assert(MODBUS_MAX_WRITE_REGISTERS <= MODBUS_MAX_READ_REGISTERS);

// Before a request: a connection that the library's recovery closed, or that
// the device closed or reset since the last request, is opened once more
// here, and when that fails the request fails at once. Left to the library,
// such a request would send again every 0.5 s until the device accepts a
// connection, holding the calling thread (a node's poll thread, and with it
// the node's stop) for as long as the device is off.
bool access_ready(modbus_t* context) {
  const int socket = modbus_get_socket(context);
  if (socket != -1) {
    char byte = 0;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return true;
    modbus_close(context);
  }
  return modbus_connect(context) != -1;
}

// Reads `count` registers into `words` with the pauses and the failure line.
bool access_read(modbus_t* context, int address, int count, std::uint16_t* words) {
  const int result = access_ready(context) ? modbus_read_registers(context, address, count, words) : -1;
  const int error = errno;
  access_pause(kReadPause);
  if (result != -1) return true;
  LOG("Error: ", modbus_strerror(error), " modbus_read_registers ", address, " ", count);
  access_pause(kFailedReadPause);
  return false;
}

bool access_write(modbus_t* context, int address, int count, const std::uint16_t* words, std::uint16_t w0,
                  std::uint16_t w1) {
  if (access_ready(context) && modbus_write_registers(context, address, count, words) != -1) return true;
  const int error = errno;
  LOG("Error: ", modbus_strerror(error), " write_registers ", address, " ", count, " ", fmt::format("{:x}", w0), " ",
      fmt::format("{:x}", w1));
  access_pause(kFailedWritePause);
  return false;
}

// A converting read: the words of the form (zeros past `count`) on success.
bool access_read_form(modbus_t* context, int address, int count, Words& words) {
  words.fill(0);
  if (!context) return false;
  return access_read(context, address, count, words.data());
}

bool access_write_form(modbus_t* context, int address, int count, const Words& words) {
  if (!context) return false;
  return access_write(context, address, count, words.data(), words[0], words[1]);
}

Words access_two_words(std::uint16_t w0, std::uint16_t w1) {
  Words words{};
  words[0] = w0;
  words[1] = w1;
  return words;
}

}  // namespace

modbus_t* new_tcp(const std::string& ip, int port) {
  modbus_t* context = modbus_new_tcp(ip.c_str(), port);
  if (!context) LOG("Error: ", modbus_strerror(errno), " modbus_new_tcp");
  return context;
}

bool connect(modbus_t* context) {
  if (!context) return false;
  modbus_set_error_recovery(
      context, static_cast<modbus_error_recovery_mode>(MODBUS_ERROR_RECOVERY_LINK | MODBUS_ERROR_RECOVERY_PROTOCOL));
  if (modbus_connect(context) != -1) return true;
  LOG("Error: ", modbus_strerror(errno), " modbus_connect");
  return false;
}

bool close(modbus_t* context) {
  if (!context) return false;
  modbus_close(context);
  return true;
}

bool free(modbus_t* context) {
  if (!context) return false;
  if (ReleaseObserver observer = access_release_observer.load()) observer(context);
  modbus_free(context);
  return true;
}

bool read_registers(modbus_t* context, int address, int count, std::uint16_t* words) {
  if (!context) return false;
  return access_read(context, address, count, words);
}

bool read_word(modbus_t* context, int address, int count, const std::function<void(std::uint16_t)>& callback) {
  Words words;
  if (!access_read_form(context, address, count, words)) return false;
  callback(words[1]);
  return true;
}

bool read_low_byte(modbus_t* context, int address, int count, const std::function<void(int)>& callback) {
  Words words;
  if (!access_read_form(context, address, count, words)) return false;
  callback(words[1] & 0xFF);
  return true;
}

bool read_int32(modbus_t* context, int address, int count, const std::function<void(int)>& callback) {
  Words words;
  if (!access_read_form(context, address, count, words)) return false;
  callback(static_cast<std::int32_t>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]));
  return true;
}

bool read_millivolts(modbus_t* context, int address, int count, const std::function<void(float)>& callback) {
  Words words;
  if (!access_read_form(context, address, count, words)) return false;
  callback(static_cast<float>(static_cast<std::int16_t>(words[1])) * 0.001f);
  return true;
}

bool read_int64(modbus_t* context, int address, int count, const std::function<void(std::int64_t)>& callback) {
  Words words;
  if (!access_read_form(context, address, count, words)) return false;
  const std::uint64_t bits = (static_cast<std::uint64_t>(words[0]) << 48) | (static_cast<std::uint64_t>(words[1]) << 32) |
                             (static_cast<std::uint64_t>(words[2]) << 16) | words[3];
  callback(static_cast<std::int64_t>(bits));
  return true;
}

bool write_registers(modbus_t* context, int address, int count, const std::uint16_t* words) {
  if (!context) return false;
  // The line names the first two words; a write of fewer sends none beyond.
  const std::uint16_t w0 = count > 0 ? words[0] : 0;
  const std::uint16_t w1 = count > 1 ? words[1] : 0;
  return access_write(context, address, count, words, w0, w1);
}

bool write_word(modbus_t* context, int address, int count, int value) {
  return access_write_form(context, address, count, access_two_words(0, static_cast<std::uint16_t>(value & 0xFFFF)));
}

bool write_low_byte(modbus_t* context, int address, int count, int value) {
  return access_write_form(context, address, count, access_two_words(0, static_cast<std::uint16_t>(value & 0xFF)));
}

bool write_int32(modbus_t* context, int address, int count, int value) {
  return access_write_form(context, address, count,
                           access_two_words(static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF)));
}

bool write_int64(modbus_t* context, int address, int count, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  Words words{};
  words[0] = static_cast<std::uint16_t>(bits >> 48);
  words[1] = static_cast<std::uint16_t>(bits >> 32);
  words[2] = static_cast<std::uint16_t>(bits >> 16);
  words[3] = static_cast<std::uint16_t>(bits);
  return access_write_form(context, address, count, words);
}

void set_sleep(SleepFunction sleep) { access_sleep.store(sleep ? sleep : &access_real_sleep); }

void set_release_observer(ReleaseObserver observer) { access_release_observer.store(observer); }

}  // namespace modbus
