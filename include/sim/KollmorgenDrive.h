#pragma once
// A simulated servo drive reached over Modbus TCP: the holding registers of
// the drive node on a ModbusServer of its own (127.0.0.1), and a drive that
// acts on what is written to them.
//
// Register map (zero-based; values over two registers most significant word
// first, a byte setting in the low byte of the second word):
//   12    analog input, second word in millivolts (from the analog world)
//   128   digital input 1
//   226   command source            254  drive enable      270  operation mode
//   268   motion status (bit 11: the motion task has arrived)
//   274   drive stop                408  homing (a write of 1 starts it)
//   484   motor brake               544  motion task start (the task number)
//   588   position, signed 64 bits over four registers, 2^20 counts a degree
//   780/784, 988  second feedback gearing and source
// Every other register keeps what was written to it (the unit gearing pairs
// among them).
//
// Motion: a start (a write to 544 while enabled and in operation mode 2)
// moves the position at a constant speed (180°/s unless set) towards the task's target (task n:
// n × 90°), homing towards 0; bit 11 of the motion status is clear while it
// moves and set once it has arrived. A stop write (non-zero) halts it where
// it is, with bit 11 clear.
//
// Threads: the server thread acts on the writes, the drive's own thread moves
// the position and samples the analog input every few milliseconds; the
// methods below may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/ModbusServer.h"

namespace sim {

class AnalogWorld;

class KollmorgenDrive {
 public:
  static constexpr double kCountsPerDegree = 1048576.0;  // 2^20
  static constexpr double kDegreesPerSecond = 180.0;
  static constexpr double kDegreesPerTask = 90.0;

  // `world` (may be null) gives the analog input in volts through the input
  // `analogInput`; without it the analog registers keep what tests set.
  explicit KollmorgenDrive(int port = 0, AnalogWorld* world = nullptr,
                           std::string analogInput = "kollmorgen/ain");
  ~KollmorgenDrive();
  KollmorgenDrive(const KollmorgenDrive&) = delete;
  KollmorgenDrive& operator=(const KollmorgenDrive&) = delete;

  // The drive of a machine document's "servo drive" section:
  //   "servo drive": {"port": 52502, "analog input": "kollmorgen/ain"}
  // its analog input sampled from the world; null when there is no such
  // section or the server cannot listen (logged).
  static std::unique_ptr<KollmorgenDrive> fromDocument(const std::string& document, AnalogWorld& world);

  ModbusServer& server() { return *server_; }
  int port() const { return server_->port(); }

  // The position in counts, as the drive holds it.
  std::int64_t position() const;
  bool moving() const;
  void setDigitalInput(bool on);
  // The speed of the motions started from now on (kDegreesPerSecond at first).
  void setSpeed(double degreesPerSecond);

  // A setting changed at the drive's own panel, not over the bus (the fault
  // the node's write-back answers): an int32 over two registers.
  void setAtPanel(int address, std::int32_t value);

 private:
  void onWrite(const ModbusServer::Request& request);
  void run();
  // With the mutex held.
  void startMotion(std::int64_t target);
  void publishPosition();
  int lowByte(int address) const;

  std::unique_ptr<ModbusServer> server_;
  AnalogWorld* world_;
  std::string analogInput_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::int64_t position_ = 0;
  std::int64_t target_ = 0;
  std::int64_t start_ = 0;
  bool moving_ = false;
  double speed_ = kDegreesPerSecond;  // of the motions to come
  double motionSpeed_ = kDegreesPerSecond;
  std::chrono::steady_clock::time_point started_;
  std::thread thread_;
};

}  // namespace sim
