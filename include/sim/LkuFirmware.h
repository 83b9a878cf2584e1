#pragma once
// The stand-in of the room control interface's PRU0 firmware ("lku_pru0"):
// the room controller's session (products/LKUControllerRegisters.h) played
// on the controller stand-in (sim/ControllerFirmware.h) at shared-RAM byte
// 0x108, one sample per 10 us controller tick, and the process signals of
// the block:
//
//   0xFC  in_gate            state word (+4) from the trigger input line
//                            (gpio2/11), previous state (+8) from the last sample
//   0x114 in_point_start     the same from the run input line (gpio2/9)
//   0x120 out_point_started  state word: the mask while a session is active
//   0x128 out_point_done     state word: the mask once the session is complete
//
// Both input lines reach the PRU as its input 0, so an input's state word is
// bit 0 (the line's level) within the record's mask; the masks (+0) are the
// program's and only read here.
//
// The session: start goes active, pause back to idle with the points kept,
// stop to stopped, reset to idle with the counters zeroed; while active a
// point lasts `samples_per_point` samples, and after the last one of the
// point count the session is complete. The rate comes from the section
//
//   "lku controller": {"sample_us": 10, "samples_per_point": 1000}
//
// of "sim/machine.json" (these are the defaults).
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/ControllerFirmware.h"
#include "sim/Firmware.h"

namespace sim {

class GpioBank;
class Machine;

namespace lku {
constexpr std::uint32_t kBlock = 0x108;
constexpr std::uint32_t kInGate = 0xFC, kSpareInput = 0x108, kInPointStart = 0x114;
constexpr std::uint32_t kOutPointStarted = 0x120, kOutPointDone = 0x128;
constexpr std::uint32_t kRecordMask = 0, kRecordState = 4, kRecordPrevious = 8;
constexpr unsigned kTriggerLine = 11, kRunLine = 9;

struct Rate {
  std::uint64_t sample_ns = 10000;
  std::uint32_t samples_per_point = 1000;

  // The document's "lku controller" section over the defaults.
  static Rate fromDocument(const std::string& document);
};
}  // namespace lku

class LkuFirmware : public FirmwareModel {
 public:
  LkuFirmware();
  ~LkuFirmware() override;
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // The session, for tests; null before the start.
  ControllerFirmware* controller() { return controller_.get(); }

 private:
  void sampleEnd();
  void followInput(std::uint32_t record, GpioBank* bank, unsigned line);
  void driveOutput(std::uint32_t record, bool on);

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  unsigned core_ = 0;
  std::uint64_t since_slice_ns_ = 0;
  GpioBank* inputs_ = nullptr;
  std::unique_ptr<ControllerFirmware> controller_;
};

}  // namespace sim
