#pragma once
// The node of one I2C controller of the processor. The controller is served
// by a driver process that publishes a device file ("/dev/i2c<n>"); the node
// starts that driver when its file is missing, opens the file, resets the
// bus, sets 100 kHz, then tells its slaves once that the bus is ready (event
// 27) and from then on gives them an update step (event 20) every period.
// Chip drivers (`I2CSlave`) are its direct children and reach their chips
// through the transfer operations here.
//
// The boards create one bus per controller and set `device_file` and
// `driver_command`; both are read-only for outside writers, so no session can
// choose the command line the bus hands to the command layer.
//
// Threads: the service step and everything the slaves do on events 27 and 20
// run on the routine thread of the bus's period; transfers come from any
// thread (change handlers of the drivers), the reset button from the setter's.
// The descriptor and the reset request are atomics for that reason.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/StringIO.h"

class I2CBus : public Component {
 public:
  static constexpr Events EVENT_READY = Events(27);
  static constexpr Events EVENT_UPDATE = Events(20);

  explicit I2CBus(const VTree& tree);
  ~I2CBus() override;

  void stop1() override;

  // One step of the state machine: 0 start, 1 open, 2 announce, 3 ready.
  void service();
  // Asks for a bus reset at the next step; ignored while the bus is closed.
  void requestReset();

  // Transfers with a 7-bit address; false at once, without a platform call,
  // while the bus is not open.
  bool read(std::uint32_t address, void* data, std::size_t length, bool stop);
  bool readByte(std::uint32_t address, std::uint8_t& byte);
  // The byte value 0 to 255 on success; `value` is left as it was on failure.
  bool readByte(std::uint32_t address, int& value);
  bool writeByte(std::uint32_t address, std::uint8_t byte, bool stop);
  bool write(std::uint32_t address, const std::uint8_t* data, std::size_t length, bool stop);
  bool write(std::uint32_t address, const char* data, std::size_t length, bool stop);
  bool writeString(std::uint32_t address, const std::string& text, bool stop);

  // Runs f while no update step runs: a change that spans several slaves
  // (a switch routing another connector) is never seen half done by the
  // transfers of a step. Never call it from a step.
  template <typename F>
  void betweenSteps(F&& f) {
    std::lock_guard<std::mutex> lock(step_mutex_);
    f();
  }

  std::uint8_t serviceState() const { return service_state_.load(); }
  int descriptor() const { return descriptor_.load(); }

  StringIO device_file;
  StringIO driver_command;
  ButtonIO reset_button;
  IO<unsigned int> update_period;

 private:
  void onInitialized();

  std::atomic<std::uint8_t> service_state_{0};
  std::atomic<bool> reset_requested_{false};
  std::mutex step_mutex_;
  std::atomic<int> descriptor_{-1};
};
