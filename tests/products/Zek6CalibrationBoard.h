#pragma once
// The ZEK6 product with its calibration on the simulated AM335x, and the
// simulated universal test fixture serving its files in the test's device
// root, wired as the board's universal-tester mapping. Both planes carry no
// current of their own: the fixture's routed current is all a channel reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FixtureFiles.h"
#include "Zek6Board.h"
#include "products/ZEK6Calibration.h"
#include "sim/UniversalTestFixture.h"
#include "std/filesystem.h"

namespace test {

struct Zek6CalibrationBoard : Zek6Board {
  std::unique_ptr<sim::UniversalTestFixture> fixture;

  void SetUp() override {
    Zek6Board::SetUp();
    simulated->analog().setSource(sim::zek6::kSourceX, std::make_shared<sim::ConstantSource>(0.0));
    simulated->analog().setSource(sim::zek6::kSourceY, std::make_shared<sim::ConstantSource>(0.0));
  }
  void TearDown() override {
    if (product) {
      cal().current_range_sequence.stop();
      cal().all_ranges_sequence.stop();
      cal().keithley.enabled.value.set(false);
    }
    fixture.reset();
    Zek6Board::TearDown();
  }

  // The product, then the fixture wired as its universal-tester mapping.
  void makeWithFixture(VTree tree = VTree()) {
    make(std::move(tree));
    sim::UniversalTestFixture::Options options;
    options.host = ZEK6Calibration::kFixtureHost;
    options.wiring = adc().pin_mapping_mode.ut_mapping.mapping();
    fixture = std::make_unique<sim::UniversalTestFixture>(simulated->analog(), options);
  }

  ZEK6Calibration& cal() { return product->zek6_calibration; }

  // The text of one of the fixture's value files.
  std::string fixtureValue(const std::string& name) {
    return filesystem::read_file(fixture->folder() + "/" + name + "/value.json");
  }

  static int openFilesBelow(const std::string& folder) { return test::open_files_below(folder); }
  std::string listRoot() { return test::list_root(device); }

  // The board channel that reads `input` under the active mapping, found by
  // search rather than through the inverse table.
  std::int32_t channelReading(std::int32_t input) {
    for (std::uint32_t s = 0; s < 256; ++s)
      if (adc().pin_mapping_mode.mapIndex(s) == input) return static_cast<std::int32_t>(s);
    return -1;
  }

  std::vector<double> gains(std::size_t channel) {
    return cal().channel_coefficients[channel].gain.value_array.value.get();
  }
};

}  // namespace test
