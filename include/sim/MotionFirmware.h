#pragma once
// The stand-in of the two-probe magnetometer's PRU0 firmware ("rz6_pru0"):
// the motion controller's session (products/MotionControlPointRegisters.h)
// played on the controller stand-in (sim/ControllerFirmware.h) at shared
// RAM byte 808, one tick per conversion of the board's converter stand-in
// ("zek5_pru1", sim/Zek5Firmware.h) on the same subsystem.
//
// Per point (or, with an empty table, one point towards the start codes at
// 0x134 and 0x138) it slews two amplifier models towards the DAC codes of
// columns 13 and 14, one step of `slew_step` codes every "slew step delay"
// ticks (0x100); measures the amplifier readbacks as the converter's codes
// of the target channels (X on input 4, Y on input 2) and the fields as the
// fixed-point lookup-table entries of the field inputs (X on input 5, Y on
// input 1), each x 256; waits until both readbacks lie within the point's
// windows (columns 15 to 18) or its time-out (columns 19, 20; 0 waits
// without end) has passed, then holds the point for at least "point time
// minimum" ticks (0x0FC) and writes the readbacks into columns 23, 24, 27
// and 28 and the point's ticks into column 31. It keeps the live amplifier
// readbacks at 0x13C and 0x140, the fields at 0x14C and 0x150 while a point
// of the table is settled (0 while it slews and in the start-code point of an
// empty table, which expects no field: the program judges a field against the
// current point's target only when the word is not 0), the slew times in ticks at 0x154 and
// 0x158, the motion flags at 0x0E4 (bit 0 session started, 1 first tick
// taken, 2 slewing, 3 settled, 4 session complete) and the four interlock
// records at 0x15C (fault flag at 0, count at 16): an amplifier readback
// outside its window while the point is held faults that axis's limit
// record, a time-out that axis's time-out record. A fault of a record whose
// enabled byte (8) is 1 stops the session.
//
// The magnet: amplifier output volts = code / 3276.7; the output reaches its
// target-channel input through a divider, and the field at each probe is
// gauss per volt x the axis's output, a source that the Hall probe models
// ("hall probes" of "sim/machine.json") turn into the field inputs' volts:
//
//   "motion magnet": {"gauss_per_volt_x": 1000, "gauss_per_volt_y": 1000,
//                     "divider": 1, "slew_step": 512,
//                     "field_x": "magnet/field_x", "field_y": "magnet/field_y",
//                     "amplifier_x": "zek5/in4", "amplifier_y": "zek5/in2"}
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>
#include <memory>
#include <string>

#include "sim/ControllerFirmware.h"
#include "sim/Firmware.h"

namespace sim {

class Machine;

namespace motion {
constexpr std::uint32_t kBlock = 808;
constexpr std::uint32_t kFlags = 0x0E4, kPointTimeMinimum = 0x0FC, kSlewStepDelay = 0x100;
constexpr std::uint32_t kStartX = 0x134, kStartY = 0x138;
constexpr std::uint32_t kAmplifierX = 0x13C, kAmplifierY = 0x140, kFieldX = 0x14C, kFieldY = 0x150;
constexpr std::uint32_t kSlewX = 0x154, kSlewY = 0x158;
constexpr std::uint32_t kLimitX = 0x15C, kLimitY = 0x178, kTimeoutX = 0x194, kTimeoutY = 0x1B0;
constexpr std::uint32_t kRecordFault = 0, kRecordEnabled = 8, kRecordCount = 16;
// The converter's inputs, by channel index: target channels A and B, field inputs A and B.
constexpr std::uint32_t kTargetAChannel = 3, kTargetBChannel = 1, kFieldAChannel = 4, kFieldBChannel = 0;
constexpr double kDacCodesPerVolt = 3276.7;

struct Magnet {
  double gauss_per_volt_x = 1000.0;
  double gauss_per_volt_y = 1000.0;
  double divider = 1.0;
  std::uint32_t slew_step = 512;
  std::string field_x = "magnet/field_x";
  std::string field_y = "magnet/field_y";
  std::string amplifier_x = "zek5/in4";
  std::string amplifier_y = "zek5/in2";

  // The document's "motion magnet" section over the defaults.
  static Magnet fromDocument(const std::string& document);
};
}  // namespace motion

class MotionFirmware : public FirmwareModel {
 public:
  MotionFirmware();
  ~MotionFirmware() override;
  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // One controller tick, as a conversion of the converter gives it.
  void conversionTick();
  // The session, for tests; null before the start.
  ControllerFirmware* controller() { return controller_.get(); }
  // The amplifiers' output codes.
  std::int32_t outputCode(unsigned axis) const { return axes_[axis & 1].output; }

 private:
  struct Axis {
    std::int32_t output = 0;
    std::uint32_t slew_ticks = 0;
    bool reached = false;
  };
  // The conversions of the converter on this subsystem since the last call.
  std::uint32_t newConversions();
  void resetSession();
  void activeTick();
  bool pointFinished(std::uint32_t samples);
  void pointResults(std::uint32_t point, std::uint32_t samples, TableFirmware& table);
  void sampleEnd();
  void measure();
  // The field words: the measured fields while the point is settled, else 0
  // (no field to judge yet).
  void publishFields(bool settled);
  void fault(std::uint32_t record);
  void driveMagnet();

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::uint64_t converter_block_ = 0;
  unsigned core_ = 0;
  std::unique_ptr<ControllerFirmware> controller_;
  motion::Magnet magnet_;
  bool conversions_seen_ = false;
  std::uint32_t last_conversions_ = 0;
  std::uint64_t since_slice_ns_ = 0;
  Axis axes_[2];
  std::uint32_t slew_counter_ = 0;
  std::uint32_t point_ticks_ = 0;
  std::uint32_t hold_ticks_ = 0;
  std::uint32_t point_ = 0xFFFFFFFFu;
  bool waiting_done_ = false;
  bool stop_requested_ = false;
  std::int32_t readback_[2] = {0, 0};
  std::int32_t field_[2] = {0, 0};
  double driven_[2] = {-1e300, -1e300};
};

}  // namespace sim
