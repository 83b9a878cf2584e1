#pragma once
// The eight-output DAC of the VL90 analog board. A new setpoint (volts) is
// converted to a signed 16-bit code (3276.7 codes per volt, limited to
// +-32767) and handed to the PRU firmware in PRU shared RAM: the code at
// byte 356 + 4k for output k + 1, then the update flag at byte 388 set to 1.
// A "poll" service (10 Hz) shows the code of each slot as readback_1 to
// readback_8. When the shared RAM is cleared for new firmware (event 48 of
// the parent board's PRU subsystem) every setpoint is written again, an
// output never set as code 0.
//
// Setpoints reach the firmware only once the poll thread has started; every
// shared-RAM access is skipped silently while the parent is no AM335X or its
// shared RAM is not mapped.
//
// Threads: setpoint writes and read-backs run on the poll thread, writeAll on
// the thread that fires event 48; each code and the flag are one atomic store
// of their width, the flag after the code. No lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IOArray.h"
#include "core/Service.h"

class VL90DAC : public Component {
 public:
  static constexpr unsigned kOutputs = 8;
  static constexpr std::uint32_t kCodes = 356, kCodeStride = 4, kUpdate = 388;
  static constexpr double kCodesPerVolt = 3276.7;
  static constexpr std::int16_t kMaxCode = 32767;

  explicit VL90DAC(const VTree& tree);
  ~VL90DAC() override;

  // On the poll thread's start: forwards later setpoint changes.
  void enter();
  static std::int16_t voltsToCode(double volts);
  static double codeToVolts(std::int16_t code);
  // False when the shared RAM cannot be reached.
  bool writeCode(unsigned index, std::int16_t code);
  void writeAll();
  void updateReadbacks();

 private:
  // The mapped shared RAM of the parent board, null otherwise.
  std::uint8_t* sharedRAM() const;

  std::atomic<bool> forwarding_{false};
  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogIO, kOutputs> outputs;
  IOArray<AnalogIO, kOutputs> readbacks;
  Service poll;
};
