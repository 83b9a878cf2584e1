// The calibrations of the two DDC112 products on the simulated AM335x: the
// bookkeeping that keeps the boards' gains and offsets in step with the
// front ends and the offset calibration, the immediate part of a gain run
// and its restore step, and the offset runs' hold on the front-end gains.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Ev6Board.h"
#include "Sz8Board.h"
#include "formats/HTML.h"
#include "products/SZ8.h"
#include "sim/SZ8Firmware.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;

// The options are held as IOBase pointers, so the cast drops any that is not an INTFrontendIO. The
// order of the options is kept, and callers rely on it: the position in this list decides the gain
// that give_distinct_gains hands out and the index at which all_gains reports it.
std::vector<INTFrontendIO*> frontends_of(AnalogInIO& channel) {
  std::vector<INTFrontendIO*> frontends;
  for (IOBase* option : channel.frontend.options())
    if (auto* frontend = dynamic_cast<INTFrontendIO*>(option)) frontends.push_back(frontend);
  return frontends;
}

// Every front end of the channels gets its own gain: 1 + channel / 10 + index / 100.
template <typename Channels>
void give_distinct_gains(Channels& channels) {
  double c = 0.0;
  for (AnalogInIO& channel : channels) {
    double i = 0.0;
    // The index is raised before it is used, so it counts from 1: the first front end of the first
    // channel gets 1.01 and the second of the next channel 1.12. No front end is left at 1.0,
    // which lets the tests tell a reset gain from an untouched one. The values stay distinct for
    // up to ten front ends per channel.
    for (INTFrontendIO* frontend : frontends_of(channel)) frontend->gain.value.set(1.0 + c / 10.0 + ++i / 100.0);
    ++c;
  }
}

// Flattens the gains channel by channel, in the order of frontends_of, so that two snapshots of
// the same board can be compared as whole vectors.
template <typename Channels>
std::vector<double> all_gains(Channels& channels) {
  std::vector<double> gains;
  for (AnalogInIO& channel : channels)
    for (INTFrontendIO* frontend : frontends_of(channel)) gains.push_back(frontend->gain.value.get());
  return gains;
}

// Waits for both signs of the end, the sequence no longer running and its state text having left
// "running", so that a caller can read the final state right after. It does not check that a run
// ever began, so call it after start(). The result is false when the limit passes first.
bool ended(SequenceNode& sequence, std::chrono::milliseconds limit = 20s) {
  return wait_until([&] { return !sequence.running() && sequence.state.value.get() != "running"; }, limit);
}

// ------------------------------------------------------------------ EV6

struct EV6Calibrated : test::EV6Board {
  EV6Calibration& calibration() { return product->calibration; }
  // The cast is dereferenced without a check, so the name has to be an INTFrontendIO option of
  // that channel. The range test therefore looks up the expected front end, not the range:
  // "range_2" has none here.
  INTFrontendIO& frontend(unsigned channel, const char* name) {
    return *dynamic_cast<INTFrontendIO*>(adc().channel_[channel].frontend.findChild(name));
  }
};

TEST_F(EV6Calibrated, BuildsTheOffsetCalibrationAndTheFrontEnds) {
  make();
  auto& offset = calibration().offset_calibration;
  EXPECT_EQ(offset.label.get(), "Offset Calibration");
  std::vector<double> nodes;
  for (int f = 100; f <= 2000; f += 100) nodes.push_back(f);
  EXPECT_EQ(offset.frequency_nodes.value.get(), nodes);
  EXPECT_EQ(offset.frequency_maximum.value.get(), 2000.0);
  for (DDC112AnalogInIO& channel : adc().channel_) {
    std::vector<std::string> options;
    for (INTFrontendIO* frontend : frontends_of(channel))
      options.push_back(std::string(frontend->getName()) + " " + frontend->label.get());
    // The order is part of the check: range_1 comes first, which makes it the fallback for a range
    // without a front end.
    EXPECT_EQ(options, (std::vector<std::string>{"range_1 12pF", "range_7 87pF", "range_0 1000pF"}));
  }
}

TEST_F(EV6Calibrated, TheChannelsFollowTheRangeAndTakeTheSelectedGain) {
  make();
  give_distinct_gains(adc().channel_);
  struct Row {
    const char* range;
    const char* frontend;
  };
  // range_2 has no front end here: the selects fall back to their first option.
  for (const Row& row : {Row{"range_7", "range_7"}, Row{"range_0", "range_0"}, Row{"range_2", "range_1"}}) {
    SCOPED_TRACE(row.range);
    adc().external_integrators.range.value.set(row.range);
    for (unsigned c = 0; c < 2; ++c) {
      DDC112AnalogInIO& channel = adc().channel_[c];
      EXPECT_EQ(channel.frontend.getSelectedName(), row.frontend);
      // The gains differ between channels as well as ranges, so equality shows that the right
      // front end was taken: for range_7 that is 1.02 on the first channel and 1.12 on the second.
      EXPECT_EQ(channel.gain.value.get(), frontend(c, row.frontend).gain.value.get());
    }
  }
  // A new gain of a front end that is not selected waits for its range.
  adc().external_integrators.range.value.set("range_7");
  const double before = adc().channel_[0].gain.value.get();
  frontend(0, "range_0").gain.value.set(0.75);
  EXPECT_EQ(adc().channel_[0].gain.value.get(), before);
  frontend(0, "range_7").gain.value.set(0.8);
  EXPECT_EQ(adc().channel_[0].gain.value.get(), 0.8);
  adc().external_integrators.range.value.set("range_0");
  EXPECT_EQ(adc().channel_[0].gain.value.get(), 0.75);
}

TEST_F(EV6Calibrated, TheBackgroundOffsetsReachTheChannels) {
  make();
  calibration().offset_calibration.background_offsets[1].value.set(0.25);
  EXPECT_EQ(adc().channel_[1].background_offset.value.get(), 0.25);
  EXPECT_EQ(adc().channel_[0].background_offset.value.get(), 0.0);
}

TEST_F(EV6Calibrated, ClearAllResetsTheGainsAndTheOffsetCorrection) {
  make();
  give_distinct_gains(adc().channel_);
  adc().offset_correction.value.set(3.0);
  calibration().clearCalibration();
  // Every gain was moved off 1.0 beforehand, so this can only hold if the clearing reached each
  // front end.
  for (double gain : all_gains(adc().channel_)) EXPECT_EQ(gain, 1.0);
  EXPECT_EQ(adc().channel_[0].gain.value.get(), 1.0);
  EXPECT_EQ(adc().offset_correction.value.get(), 0.0);
}

TEST_F(EV6Calibrated, TheImmediatePartSetsTheBoardToTheMaximumFrequency) {
  make();
  // Copied once at the start: the offset calibration keeps 2000.
  adc().external_integrators.frequency_maximum.value.set(1500.0);
  calibration().prepareGainCalibration();
  calibration().setFrontendMaxCurrent(adc().channel_[0]);
  EXPECT_EQ(calibration().offset_calibration.frequency_maximum.value.get(), 2000.0);
  EXPECT_TRUE(calibration().calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  EXPECT_EQ(adc().integration_frequency.value.get(), 1500.0);
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(adc().external_integrators.range.value.get(), "range_0");
  for (unsigned c = 0; c < 2; ++c)
    for (INTFrontendIO* frontend : frontends_of(adc().channel_[c])) EXPECT_EQ(frontend->scale.value.get(), 1500.0);
  // The maximum currents scale with the frequency: at 1500 they are three quarters of those at
  // 2000, here 75 instead of 100.
  EXPECT_DOUBLE_EQ(frontend(0, "range_1").max_current.value.get(), 75.0);
  EXPECT_DOUBLE_EQ(frontend(0, "range_7").max_current.value.get(), 525.0);
  EXPECT_DOUBLE_EQ(frontend(0, "range_0").max_current.value.get(), 6000.0);
}

TEST_F(EV6Calibrated, AtTwoKilohertzTheRangesTakeTheirCurrentsAndPoints) {
  make();
  calibration().prepareGainCalibration();
  calibration().setFrontendMaxCurrent(adc().channel_[1]);
  struct Row {
    const char* name;
    double max_current;
  };
  for (const Row& row : {Row{"range_1", 100.0}, Row{"range_7", 700.0}, Row{"range_0", 8000.0}}) {
    SCOPED_TRACE(row.name);
    INTFrontendIO& range = frontend(1, row.name);
    EXPECT_DOUBLE_EQ(range.max_current.value.get(), row.max_current);
    const std::vector<CalibrationPoint> points = range.calibrationPoints();
    ASSERT_EQ(points.size(), 7u);
    // The seven points run from 20% to 80% of the maximum current in steps of 10%, with a factor
    // of 1e-9 between the two units. For range_1, a maximum of 100 gives sources from 2e-8 to
    // 8e-8.
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(points[k].source, row.max_current * (2 + k) * 1e-10, 1e-15) << k;
  }
}

TEST_F(EV6Calibrated, AFailedGainRunKeepsTheGainsAndLowersTheFlag) {
  // Nothing is expected to listen on this loopback port, so the run has no instrument to talk to
  // and ends as failed.
  make(VTree().set("calibration/keithley/ip/value", "127.0.0.1").set("calibration/keithley/port/value", "1"));
  give_distinct_gains(adc().channel_);
  const std::vector<double> gains = all_gains(adc().channel_);
  SequenceNode& sequence = adc().channel_[0].calibrate_input_sequence;
  sequence.start();
  // The immediate part ran inside the start.
  EXPECT_TRUE(calibration().calibrating.value.get());
  EXPECT_EQ(adc().integration_frequency.value.get(), 2000.0);
  ASSERT_TRUE(ended(sequence));
  EXPECT_EQ(sequence.state.value.get(), "failed");
  EXPECT_FALSE(calibration().calibrating.value.get());
  EXPECT_EQ(all_gains(adc().channel_), gains);
  EXPECT_EQ(calibration().keithley.source_value.value.get(), 0.0);
}

TEST_F(EV6Calibrated, TheGainPageHasEveryChannelsFrontEndsAndTheDownload) {
  make();
  HTML page("div");
  calibration().renderContentHTML(page);
  std::string text;
  page.write(text, "\"");
  for (const char* piece : {"Offset Calibration", "Gain Calibration", "Download Calibration File",
                            "bp5-button bp5-minimal bp5-intent-primary margin-x-auto", "bp5-fill", "12pF", "87pF",
                            "1000pF", "/root/config/calibration.json"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  // find() gives the first occurrence, so these two lines check the order of the sections. A
  // missing last piece would give npos and still compare as greater; the loop above rules that
  // out.
  EXPECT_LT(text.find("Offset Calibration"), text.find("Gain Calibration"));
  EXPECT_LT(text.find("Gain Calibration"), text.find("Download Calibration File"));
}

// ------------------------------------------------------------------ SZ8

struct SZ8Calibrated : test::SZ8Board {
  SZ8Calibration& calibration() { return product->calibration; }
};

TEST_F(SZ8Calibrated, GainsAndOffsetsReachTheBoardAsFloats) {
  make();
  std::vector<double> nodes;
  for (int f = 100; f <= 1200; f += 100) nodes.push_back(f);
  EXPECT_EQ(calibration().offset_calibration.frequency_nodes.value.get(), nodes);
  AnalogInIO& channel = adc().channel_[2];
  auto* selected = dynamic_cast<INTFrontendIO*>(channel.selectedFrontend());
  ASSERT_NE(selected, nullptr);
  // Neighbouring floats just above 1 lie about 1.2e-7 apart, so this double rounds to exactly 1.0f
  // on its way to the board.
  selected->gain.value.set(1.00000001);
  EXPECT_EQ(adc().channelGain[2].load(), 1.0f);
  selected->gain.value.set(0.98);
  EXPECT_EQ(adc().channelGain[2].load(), 0.98f);
  EXPECT_EQ(adc().channelGain[1].load(), 1.0f);
  calibration().offset_calibration.background_offsets[3].value.set(0.1);
  EXPECT_EQ(adc().channelOffset[3].load(), 0.1f);
  // The board moves the front ends with the range; the gain follows.
  auto* range_0 = dynamic_cast<INTFrontendIO*>(channel.frontend.findChild("range_0"));
  range_0->gain.value.set(1.5);
  // range_0 is not selected yet, so its new gain is stored without touching the board's value.
  EXPECT_EQ(adc().channelGain[2].load(), 0.98f);
  adc().external_integrators.range.value.set("range_0");
  EXPECT_EQ(channel.frontend.getSelectedName(), "range_0");
  EXPECT_EQ(adc().channelGain[2].load(), 1.5f);
}

TEST_F(SZ8Calibrated, AnOffsetRunSetsTheGainsToOneAndAStopPutsThemBack) {
  make();
  give_distinct_gains(adc().channel_);
  // Taken before the start, because the run overwrites the front ends' gains with 1.
  const std::vector<double> gains = all_gains(adc().channel_);
  auto& offset = calibration().offset_calibration;
  SequenceNode& sequence = offset.current_range_sequence;
  sequence.start();
  ASSERT_TRUE(wait_until([&] { return offset.collecting.value.get(); }, 5s));
  ASSERT_TRUE(wait_until([&] { return calibration().calibrating.value.get(); }, 5s));
  for (double gain : all_gains(adc().channel_)) EXPECT_EQ(gain, 1.0);
  EXPECT_EQ(adc().channelGain[0].load(), 1.0f);
  sequence.stop();
  ASSERT_TRUE(wait_until([&] { return !calibration().calibrating.value.get(); }, 5s));
  // The gains get a wait of their own, so the test does not depend on whether they are restored
  // before or after the flag drops.
  ASSERT_TRUE(wait_until([&] { return all_gains(adc().channel_) == gains; }, 5s));
  // The board is on range_4, the fourth front end of channel 1.
  EXPECT_EQ(adc().channelGain[0].load(), static_cast<float>(gains[3]));
}

TEST_F(SZ8Calibrated, AnOffsetCollectionOutsideARunLeavesTheGainsAtOne) {
  make();
  give_distinct_gains(adc().channel_);
  auto& offset = calibration().offset_calibration;
  // Setting the flag by hand takes the gains to 1 with no sequence running. Lowering it ends the
  // calibrating state but brings no gains back, unlike the stopped run in the test above.
  offset.collecting.value.set(true);
  EXPECT_TRUE(calibration().calibrating.value.get());
  offset.collecting.value.set(false);
  EXPECT_FALSE(calibration().calibrating.value.get());
  for (double gain : all_gains(adc().channel_)) EXPECT_EQ(gain, 1.0);
}

}  // namespace
