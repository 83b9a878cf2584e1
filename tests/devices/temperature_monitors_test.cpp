#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devices/BandgapManager.h"
#include "devices/ThermalManager.h"
#include "sim/TemperatureSensors.h"
#include "std/platform/registers.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

// --- the code table -------------------------------------------------------------------

TEST(ThermalTable, RangesFollowTheSensorSteps) {
  struct Case {
    int code;
    double lower;
    double upper;
  };
  for (const Case& c : std::vector<Case>{{540, -40.0, -40.0},
                                         {543, -40.0, -40.0},
                                         {544, -40.0, -39.6},
                                         {555, -35.6, -35.0},
                                         {600, -16.4, -16.0},
                                         {700, 25.6, 26.0},
                                         {800, 66.8, 67.2},
                                         {900, 107.6, 108.0},
                                         {943, 124.8, 125.0},
                                         {944, 125.0, 125.0},
                                         {945, 125.0, 125.0}}) {
    const ThermalManager::Range* range = ThermalManager::codeRange(c.code);
    ASSERT_NE(range, nullptr) << c.code;
    // The bounds are the doubles nearest the one-digit decimals, exactly.
    EXPECT_EQ(range->lower, c.lower) << c.code;
    EXPECT_EQ(range->upper, c.upper) << c.code;
  }
  EXPECT_EQ(ThermalManager::codeRange(539), nullptr);
  EXPECT_EQ(ThermalManager::codeRange(946), nullptr);
  // Every range starts where the previous one ended.
  for (int code = 541; code <= 945; ++code)
    EXPECT_EQ(ThermalManager::codeRange(code)->lower, ThermalManager::codeRange(code - 1)->upper) << code;
  // The simulated sensors report the code of their temperature.
  EXPECT_EQ(sim::ThermalSensors::codeOf(25.8), 700);
  EXPECT_EQ(sim::ThermalSensors::codeOf(-50), 540);
  EXPECT_EQ(sim::ThermalSensors::codeOf(125), 943);
}

// --- the AM572x sensors -----------------------------------------------------------------

struct ThermalTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board{sim::Profile::kAm572xMachine};
  test::TestRoot root;

  sim::RegisterBlock& sensors() { return *board->memory().block("ctrl_module_core"); }
  void setWord(std::uint32_t offset, std::uint32_t word) { sensors().write(offset, word); }
};

TEST_F(ThermalTest, SamplesAreSmoothedIntoEachSensor) {
  ThermalManager thermal(test::named(&root, "thermal"));
  thermal.init0();
  for (std::uint32_t offset : sim::ThermalSensors::kOffsets) setWord(offset, 0x000002BC);  // code 700
  int notified = 0;
  thermal.mpu.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });

  thermal.mapWindow();
  thermal.sampleSensors();
  EXPECT_NEAR(thermal.mpu.value.get(), 20.64, 1e-9);
  for (AnalogIO* io : {&thermal.gpu, &thermal.core, &thermal.dsp_eve, &thermal.iva})
    EXPECT_NEAR(io->value.get(), 20.64, 1e-9) << io->getName();
  for (int i = 0; i < 3; ++i) thermal.sampleSensors();
  EXPECT_NEAR(thermal.mpu.value.get(), 25.8, 25.8 * 0.002);
  EXPECT_EQ(notified, 4);

  // A conversion in progress, or a code outside the table, changes nothing.
  const double before = thermal.core.value.get();
  int core_notified = 0;
  thermal.core.get(EVENT_VALUE_CHANGED).connect([&] { ++core_notified; });
  for (std::uint32_t word : {0x000006BCu, 0x00000010u, 0x000003FFu}) {
    setWord(ThermalManager::kCoreOffset, word);
    thermal.sampleSensors();
  }
  EXPECT_EQ(thermal.core.value.get(), before);
  EXPECT_EQ(core_notified, 0);
}

TEST_F(ThermalTest, ServiceSamplesTheSimulatedDieOnItsOwnThread) {
  ThermalManager thermal(test::named(&root, "thermal").set("alpha/value", "1"));
  auto* model = dynamic_cast<sim::ThermalSensors*>(sensors().model());
  ASSERT_NE(model, nullptr);
  model->setTemperature(sensors(), 66.9);
  thermal.init();
  // Code 800, 66.8 to 67.2, with alpha 1.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(thermal.iva.value.get() - 67.0) < 1e-9; }));
  thermal.stop();
}

TEST_F(ThermalTest, FailedMappingIsLoggedOnceAndNothingIsSampled) {
  board->memory().failMappingsOf(ThermalManager::kWindowBase, ENXIO);
  ThermalManager thermal(test::named(&root, "thermal"));
  test::CapturedOutput output;
  thermal.init0();
  thermal.mapWindow();
  thermal.sampleSensors();
  thermal.sampleSensors();
  std::vector<std::string> errors;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) errors.push_back(message);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("mmap_device_io(8192, 0x4a002000) failed"), std::string::npos) << errors[0];
  EXPECT_TRUE(thermal.mpu.value.isUnset());
}

// --- the AM335x band gap -----------------------------------------------------------------

struct BandgapTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board{sim::Profile::kAm335xMachine};
  test::TestRoot root;
};

TEST_F(BandgapTest, ReadsDtempAndNotifiesOnlyChanges) {
  BandgapManager bandgap(test::named(&root, "bandgap_manager"));
  bandgap.init();
  EXPECT_EQ(bandgap.getLabel(), "Temperature");
  EXPECT_TRUE(bandgap.hidden.get());
  ASSERT_EQ(root.routines.size(), 1u);
  EXPECT_EQ(root.routine_periods[0], 500);
  EXPECT_EQ(root.routine_priorities[0], 5);

  int notified = 0;
  bandgap.temperature.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  board->memory().clearWriteLog();
  root.routines[0]();
  EXPECT_EQ(bandgap.temperature.value.get(), 42.0);  // 0x2A1C after the start
  EXPECT_EQ(board->memory().read32(BandgapManager::kRegister), 0x00002A1Cu);
  root.routines[0]();
  EXPECT_EQ(notified, 1);
  const auto writes = board->memory().writeLog();
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& write : writes) EXPECT_EQ(write, (sim::PhysicalMemory::Write{BandgapManager::kRegister, 4, 0x1C}));

  auto* sensor = dynamic_cast<sim::BandgapSensor*>(board->memory().block("control_module")->model());
  ASSERT_NE(sensor, nullptr);
  sensor->setTemperature(55);
  root.routines[0]();
  EXPECT_EQ(bandgap.temperature.value.get(), 55.0);
  EXPECT_EQ(notified, 2);
}

}  // namespace
