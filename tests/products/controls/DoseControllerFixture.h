#pragma once
// A dose controller on the simulated machine: the PRU subsystem runs the
// image "dose_session_pru0", whose dose stand-in plays the block
// at shared RAM + 0x110 and sums the scale input's lookup-table entries (the
// table handed out through a word of shared RAM); the controller attaches on
// the subsystem's shared-RAM event. The scale input reads nA with a raw gain
// of 0.1 nA per code, so code 1000 is 100 nA; the observed input is a second
// input whose value the tests set. The control-point table takes the 24
// columns of the dose controller's rows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ControllerFixture.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "products/controls/DoseController.h"
#include "pru/PRUICSS.h"
#include "sim/DoseControllerFirmware.h"

namespace test {

class DoseControllerTest : public TimerClockedTest {
 protected:
  static constexpr std::uint64_t kPruss = 0x4A300000;
  static constexpr std::uint32_t kBlockOffset = 0x110;  // as the image's stand-in plays it
  // The word through which the scale input hands its table to the firmware.
  static constexpr std::uint32_t kTableWordOffset = 0x40;
  static constexpr std::uint64_t kSampleNs = 100'000;  // 100 µs
  static constexpr const char* kImage = "dose_session_pru0";

  void TearDown() override;

  // The subsystem, the inputs and the controller under the root, started;
  // "delta_time" 100 µs. `fixed_point` switches the scale input's
  // fixed-point table; without `attach` there is no subsystem and no block.
  void build(VTree config = VTree(), bool fixed_point = true, bool attach = true);
  // The controller under test over the fixture's inputs: a plain dose
  // controller here; a product's controller in its own fixture.
  virtual std::unique_ptr<DoseController> makeController(const VTree& config);

  // One millisecond of the machine and the timers, then one pass of the
  // control loop.
  void cycle();
  bool cycleUntil(const std::function<bool()>& condition, int limit = 400);
  void press(ButtonIO& button) { button.value.set(true); }

  // The map of the 24 columns, then the points ("spot_no,layer_id,..." rows
  // of 24 cells).
  void loadRows(const std::string& rows);

  // Block fields by offset, as the firmware sees them.
  template <typename T>
  T word(std::uint32_t offset) const {
    return dose_registers::load(*reinterpret_cast<const T*>(bytes() + offset));
  }
  template <typename T>
  void setWord(std::uint32_t offset, T value) {
    dose_registers::store(*reinterpret_cast<T*>(bytes() + offset), value);
  }
  std::int64_t int64(std::uint32_t offset) const {
    return dose_registers::combine(word<std::uint32_t>(offset), word<std::uint32_t>(offset + 4));
  }
  void setInt64(std::uint32_t offset, std::int64_t value) {
    dose_registers::write_int64(*reinterpret_cast<SplitInt64*>(bytes() + offset), value);
  }
  std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(controller->registers()); }

  sim::DoseControllerFirmware& firmware();

  DeviceRoot device;
  SimulatedBoard board;
  InboxRecordingRoot root;
  ControlPointTable table;
  std::unique_ptr<AnalogInIO> scale;
  std::unique_ptr<AnalogInIO> observed;
  std::unique_ptr<PRUICSS> pruss;
  std::unique_ptr<DoseController> controller;
  // The scale input's converter code the stand-in reads each sample.
  std::atomic<std::uint32_t> code{0};

 public:
  DoseControllerTest();
};

}  // namespace test
