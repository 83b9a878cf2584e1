#pragma once
// The EV370-MICRO product with its calibration on the simulated AM335x, for
// the gain sequences: the simulated source meter on 127.0.0.1 as the
// calibration's meter, and the simulated universal test fixture serving its
// files in the test's device root, wired as the board's universal-tester
// mapping into the stand-in's one plane of 128 inputs. The plane carries no
// current of its own: the routed current is all a channel reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "FixtureFiles.h"
#include "products/EV370Calibration.h"
#include "products/EV370Micro.h"
#include "sim/Ev370Firmware.h"
#include "sim/PruSubsystem.h"
#include "sim/SignalSources.h"
#include "sim/SourceMeter.h"
#include "sim/UniversalTestFixture.h"
#include "std/filesystem.h"

namespace test {

struct Ev370CalibrationBoard : CalibrationBoard<EV370Micro> {
  sim::SourceMeter meter;
  std::unique_ptr<sim::UniversalTestFixture> fixture;

  // The board's packet routine: the product's 2 ms at priority 5.
  Ev370CalibrationBoard() : CalibrationBoard<EV370Micro>({"ev370_micro_pru0"}, 2, 5) {}

  void SetUp() override {
    CalibrationBoard<EV370Micro>::SetUp();
    simulated->analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(0.0));
    meter.attach(simulated->analog(), "keithley", sim::SourceMeter::Function::current);
  }
  void TearDown() override {
    if (product) cal().keithley.enabled.value.set(false);
    CalibrationBoard<EV370Micro>::TearDown();
    fixture.reset();
  }

  // The product with its meter's client on the simulated meter, then the
  // fixture wired as the board's universal-tester mapping.
  void make(VTree tree = VTree()) {
    tree.set("calibration/keithley/ip/value", "127.0.0.1")
        .set("calibration/keithley/port/value", std::to_string(meter.port()));
    makeProduct("ev370", std::move(tree));
    sim::UniversalTestFixture::Options options;
    options.host = EV370Calibration::kFixtureHost;
    options.wiring = adc().pin_mapping_mode.ut_mapping.mapping();
    options.planes = {sim::ev370::kSource};
    fixture = std::make_unique<sim::UniversalTestFixture>(simulated->analog(), options);
    // Its controller takes each write as it comes.
    fixture->start();
  }

  EV370ADC& adc() { return product->adc; }
  EV370Calibration& cal() { return product->calibration; }
  sim::Ev370Firmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::Ev370Firmware>(pruss->firmware(0));
  }
  std::vector<double> gains(std::size_t channel) {
    return cal().channel_coefficients[channel].gain.value_array.value.get();
  }
  void setAllGains(const std::vector<double>& elements) {
    for (auto& channel : cal().channel_coefficients) channel.gain.value_array.value.set(elements);
  }
  // The text of one of the fixture's value files.
  std::string fixtureValue(const std::string& name) {
    return filesystem::read_file(fixture->folder() + "/" + name + "/value.json");
  }
  // The physical input that tester channel n (1 ... 128) reaches.
  std::int32_t inputOfTester(unsigned n) { return adc().pin_mapping_mode.ut_mapping.mapIndex(n - 1); }
  // The board channel that reads `input` under the active mapping, found by
  // search rather than through the inverse table.
  std::int32_t channelReading(std::int32_t input) {
    for (std::uint32_t c = 0; c < EV370ADC::kChannels; ++c)
      if (adc().pin_mapping_mode.mapIndex(c) == input) return static_cast<std::int32_t>(c);
    return -1;
  }
  std::string state(SequenceNode& sequence) { return sequence.state.value.get(); }
};

}  // namespace test
