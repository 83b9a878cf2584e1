// The ZEK6 calibration: gains per channel and range, the coefficients it
// writes into the board, the universal test fixture over Qnet (simulated in
// the test's device root) and the rules of its gain runs.
#include "products/ZEK6Calibration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Zek6CalibrationBoard.h"
#include "formats/HTML.h"
#include "sim/SourceMeter.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"
#include "support/StopAndDestroy.h"

namespace {

using namespace std::chrono_literals;
using test::Zek6CalibrationBoard;

TEST_F(Zek6CalibrationBoard, GainsFollowTheRangeAndReachCoefficientB) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  PinMappingSelectIO& mapping = adc().pin_mapping_mode;
  // Every gain array holds 8 elements; the shown 0 of a new array became 1
  // (element 7: the board starts on range_7).
  EXPECT_EQ(c.offset_calibration.adc_range_index.value.get(), 7u);
  EXPECT_EQ(gains(0)[7], 1.0);
  EXPECT_EQ(gains(0)[0], 0.0);
  adc().integrators.range.value.set("range_0");
  for (std::size_t ch = 0; ch < 256; ++ch) ASSERT_EQ(gains(ch).size(), 8u) << ch;
  EXPECT_EQ(c.channel_coefficients[0].gain.value.get(), 1.0);

  // In the factory mapping, where the board starts, channel node c is the
  // board's channel c.
  ASSERT_EQ(mapping.value.get(), "default_mapping");
  IndexedIO<double>& gain = c.channel_coefficients[5].gain;
  const auto b5 = [&] { return adc().coefficientB[5].load(); };
  gain.value.set(2.0);
  EXPECT_FLOAT_EQ(b5(), 2.0f);
  gain.value.set(0.0);
  EXPECT_EQ(gain.value.get(), 1.0);
  EXPECT_EQ(gains(5)[0], 1.0);
  EXPECT_FLOAT_EQ(b5(), 1.0f);

  // A new range shows its element; a missing one leaves the gain shown.
  c.channel_coefficients[3].gain.value_array.value.set({1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8});
  c.channel_coefficients[4].gain.value_array.value.set({2.1, 2.2, 2.3});
  adc().integrators.range.value.set("range_2");
  EXPECT_EQ(c.offset_calibration.adc_range_index.value.get(), 2u);
  EXPECT_EQ(c.channel_coefficients[3].gain.value.get(), 1.3);
  EXPECT_EQ(c.channel_coefficients[4].gain.value.get(), 2.3);
  adc().integrators.range.value.set("range_6");
  EXPECT_EQ(c.channel_coefficients[3].gain.value.get(), 1.7);
  EXPECT_EQ(c.channel_coefficients[4].gain.value.get(), 2.3);
  EXPECT_FLOAT_EQ(adc().coefficientB[3].load(), 1.7f);
}


TEST_F(Zek6CalibrationBoard, AMappingChangeRewritesEveryCoefficientPair) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  for (std::size_t ch = 0; ch < 256; ++ch) {
    c.channel_coefficients[ch].gain.value.set(1.0 + double(ch) / 1000.0);
    c.offset_calibration.background_offsets[ch].value.set(double(ch) / 100.0);
  }
  PinMappingSelectIO& mapping = adc().pin_mapping_mode;
  for (const char* mode : {"ut_mapping", "default_mapping"}) {
    // Another value in every slot first, so that a slot left unwritten shows.
    for (std::uint32_t i = 0; i < 256; ++i) {
      adc().setCoefficientA(i, -1.0f);
      adc().setCoefficientB(i, -1.0f);
    }
    mapping.value.set(mode);
    for (std::uint32_t ch = 0; ch < 256; ++ch) {
      // Channel node ch is the input that the factory order gives channel ch;
      // its pair goes to the board channel that reads that input now.
      const std::int32_t m = channelReading(mapping.default_mapping.mapIndex(ch));
      ASSERT_GE(m, 0) << mode << " " << ch;
      ASSERT_FLOAT_EQ(adc().coefficientB[m].load(), float(1.0 + double(ch) / 1000.0)) << mode << " " << ch;
      ASSERT_FLOAT_EQ(adc().coefficientA[m].load(), float(double(ch) / 100.0)) << mode << " " << ch;
    }
  }
}

TEST_F(Zek6CalibrationBoard, ClearButtonsResetTheRangeOrEveryRange) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  const std::vector<double> calibrated = {0.9, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (auto& channel : c.channel_coefficients) channel.gain.value_array.value.set(calibrated);
  adc().integrators.range.value.set("range_3");
  c.clear_current_range.value.set(true);
  for (std::size_t ch = 0; ch < 256; ++ch) {
    std::vector<double> expected = calibrated;
    expected[3] = 1.0;
    ASSERT_EQ(gains(ch), expected) << ch;
    ASSERT_EQ(c.channel_coefficients[ch].gain.value.get(), 1.0);
  }
  c.clear_all_range.value.set(true);
  for (std::size_t ch = 0; ch < 256; ++ch) ASSERT_EQ(gains(ch), std::vector<double>(8, 1.0)) << ch;
  // The gains still show the selected range.
  c.channel_coefficients[0].gain.value.set(1.25);
  EXPECT_EQ(gains(0)[3], 1.25);
}

TEST_F(Zek6CalibrationBoard, RangeCurrentsAndLabels) {
  makeWithFixture();
  adc().integrators.integration_frequency.value.set(1000.0);
  const double full_scale_pc[8] = {12, 50, 100, 150, 200, 250, 300, 350};
  for (unsigned r = 0; r < 8; ++r) {
    const auto [low, high] = cal().rangeCurrents(r);
    EXPECT_NEAR(low, full_scale_pc[r] * 0.1, 1e-9) << r;
    EXPECT_NEAR(high, full_scale_pc[r] * 0.9, 1e-9) << r;
  }
  EXPECT_NEAR(cal().rangeCurrents(0).first, 1.2, 1e-12);
  EXPECT_NEAR(cal().rangeCurrents(0).second, 10.8, 1e-12);

  EXPECT_EQ(cal().channel_coefficients[0].gain.getLabel(), "Channel_X_1");
  EXPECT_EQ(cal().channel_coefficients[127].gain.getLabel(), "Channel_X_128");
  EXPECT_EQ(cal().channel_coefficients[128].gain.getLabel(), "Channel_Y_1");
  EXPECT_EQ(cal().channel_coefficients[255].gain.getLabel(), "Channel_Y_128");
  EXPECT_EQ(std::string(cal().channel_coefficients[255].getName()), "channel_coefficients_256");
  EXPECT_EQ(cal().offset_calibration.frequency_nodes.value.get().size(), 60u);
  EXPECT_EQ(cal().offset_calibration.frequency_nodes.value.get().back(), 6000.0);
  EXPECT_EQ(cal().qnet_client.hostname.value.get(), ZEK6Calibration::kFixtureHost);
}

TEST_F(Zek6CalibrationBoard, FixtureExchangesAndTheConnectState) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  EXPECT_TRUE(c.writeFixtureChannel(17));
  EXPECT_EQ(fixtureValue("zek6_channel"), "17");
  EXPECT_EQ(c.selected_channel.value.get(), 17);
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_EQ(c.state_connect.color.get(), "green");
  EXPECT_TRUE(c.writeFixtureSource("external"));
  EXPECT_EQ(fixtureValue("source"), "\"external\"");
  EXPECT_TRUE(c.writeFixtureEnable(true));
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
  fixture->poll();
  EXPECT_EQ(fixture->routedInput(), adc().pin_mapping_mode.ut_mapping.mapIndex(16));
  EXPECT_GT(openFilesBelow(fixture->folder()), 0) << "the client keeps its files open";

  // The mirror's own change goes to the fixture too.
  c.selected_channel.value.set(200);
  EXPECT_EQ(fixtureValue("zek6_channel"), "200");

  // The fixture restarted with that file unwritable: the client's
  // descriptors of the old files are gone.
  c.qnet_client.closeFiles();
  EXPECT_TRUE(c.readFixtureEnable());
  fixture->setUnwritable("zek6_channel", true);
  EXPECT_FALSE(c.writeFixtureChannel(18));
  EXPECT_EQ(c.state_connect.value.get(), "disconnected");
  EXPECT_EQ(c.state_connect.color.get(), "red");
  EXPECT_EQ(c.selected_channel.value.get(), 200) << "the mirror keeps its value";
  EXPECT_EQ(openFilesBelow(fixture->folder()), 0) << "the Qnet files are closed";

  fixture->setUnwritable("zek6_channel", false);
  EXPECT_TRUE(c.readFixtureEnable());
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_EQ(c.state_connect.color.get(), "green");

  // A host that does not answer, then the fixture's again: resynced.
  c.qnet_client.hostname.value.set("elsewhere");
  EXPECT_EQ(c.state_connect.value.get(), "disconnected");
  const std::string unchanged = fixtureValue("zek6_channel");
  c.selected_channel.value.set(33);  // not written: no fixture answers
  EXPECT_EQ(fixtureValue("zek6_channel"), unchanged);
  c.qnet_client.hostname.value.set(ZEK6Calibration::kFixtureHost);
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_EQ(fixtureValue("zek6_channel"), "33");
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
}

TEST_F(Zek6CalibrationBoard, PathsOutsideTheFixtureFailEveryExchange) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  struct Case {
    const char* device_path;
    const char* host;
  };
  const std::string host = ZEK6Calibration::kFixtureHost;
  const std::vector<Case> cases = {{"/../../root/config", host.c_str()},
                                   {"/universal_test/..", host.c_str()},
                                   {"universal_test", host.c_str()},
                                   {"/universal_test/./zek6", host.c_str()},
                                   {"/universal_test", "a/b"},
                                   {"/universal_test", ".."},
                                   {"/universal_test", "../root"}};
  device.write("/root/config/zek6_enable/value.json", "false");
  for (const Case& bad : cases) {
    c.setConnectState(true);
    c.device_path.value.set(bad.device_path);
    c.qnet_client.hostname.value.set(bad.host);
    const std::string before = listRoot();
    std::vector<std::function<bool()>> exchanges = {[&] { return c.readFixtureEnable(); },
                                                    [&] { return c.writeFixtureEnable(true); },
                                                    [&] { return c.writeFixtureChannel(3); },
                                                    [&] { return c.writeFixtureSource("external"); }};
    for (auto& exchange : exchanges) {
      test::CapturedOutput output;
      EXPECT_FALSE(exchange()) << bad.device_path << " " << bad.host;
      std::size_t errors = 0;
      for (const std::string& message : output.messages())
        if (message.rfind("Error: ", 0) == 0) ++errors;
      EXPECT_EQ(errors, 1u) << bad.device_path << " " << bad.host << "\n" << output.text();
      EXPECT_EQ(c.state_connect.value.get(), "disconnected");
    }
    EXPECT_EQ(listRoot(), before) << bad.device_path << " " << bad.host;
  }
  EXPECT_EQ(c.enable_256_channel.value.get(), false);
}

TEST_F(Zek6CalibrationBoard, ARunWithoutTheFixtureFailsAndKeepsTheGains) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  const std::vector<double> calibrated = {0.9, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (auto& channel : c.channel_coefficients) channel.gain.value_array.value.set(calibrated);
  fixture->setAbsent(true);
  c.current_range_sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return c.current_range_sequence.state.value.get() == "failed"; }, 10s))
      << c.current_range_sequence.state.value.get();
  // The colour follows the state in a set of its own.
  EXPECT_TRUE(test::wait_until([&] { return c.current_range_sequence.state.color.get() == "red"; }, 10s))
      << c.current_range_sequence.state.color.get();
  EXPECT_EQ(c.state_connect.value.get(), "disconnected");
  EXPECT_EQ(openFilesBelow(device.dir() + "/net"), 0);
  for (std::size_t ch = 0; ch < 256; ++ch) ASSERT_EQ(gains(ch), calibrated) << ch;
}

// The fixture answers, the meter connects but never reads back: its silence
// fails the run at the connection.
TEST_F(Zek6CalibrationBoard, TheSelectedChannelIsTheRunsWhileItRuns) {
  sim::SourceMeter meter;
  meter.setSilent(true);
  makeWithFixture(VTree()
                      .set("zek6_calibration/keithley/ip/value", "127.0.0.1")
                      .set("zek6_calibration/keithley/port/value", std::to_string(meter.port())));
  ZEK6Calibration& c = cal();
  const std::vector<double> calibrated = {0.9, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (auto& channel : c.channel_coefficients) channel.gain.value_array.value.set(calibrated);
  adc().integrators.range.value.set("range_1");
  c.current_range_sequence.start();
  // Prepared: the fixture enabled on the external source, the board in the
  // fixture's mapping, the range's gains at 1 for the run.
  ASSERT_TRUE(test::wait_until([&] { return fixtureValue("source") == "\"external\""; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return gains(9)[1] == 1.0; }, 5s));
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
  EXPECT_EQ(adc().pin_mapping_mode.value.get(), "ut_mapping");
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(adc().integrationFrequency(), 6000.0);
  EXPECT_TRUE(c.gainRunning());
  c.selected_channel.value.set(99);
  EXPECT_EQ(fixtureValue("zek6_channel"), "1");
  ASSERT_TRUE(test::wait_until([&] { return c.current_range_sequence.state.value.get() == "failed"; }, 20s));
  for (std::size_t ch = 0; ch < 256; ++ch) ASSERT_EQ(gains(ch), calibrated) << ch;
  EXPECT_EQ(fixtureValue("zek6_channel"), "1");
  EXPECT_EQ(c.keithley.source_value.value.get(), 0.0);
}

TEST_F(Zek6CalibrationBoard, TheStepsOfAOneRangeRun) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  // The meter's steps as the base queues them (on sequences of no tree).
  SequenceNode meter_steps(VTree().set("name", "meter_steps"));
  c.queueKeithleySourceCurrent(meter_steps);
  const std::size_t source_current = meter_steps.size();
  meter_steps.clear();
  c.queueKeithleySourceToleranceWait(meter_steps, 1e-9, 0.01);
  const std::size_t level = meter_steps.size();

  SequenceNode run(VTree().set("name", "run"));
  c.queueRangeSequence(0, run);
  // Fixture check, preparation, the meter, two levels of 256 channels of six
  // steps, the gains, the restore step.
  EXPECT_EQ(run.size(), 2 + source_current + 2 * level + 512 * 6 + 1 + 1);
  // The calibration keeps its open run on the sequence: it goes first.
  test::stop_and_destroy(product);
}

TEST_F(Zek6CalibrationBoard, GainsThatCannotBeOneAreNotStored) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  const std::vector<double> calibrated = {0.9, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (auto& channel : c.channel_coefficients) channel.gain.value_array.value.set(calibrated);
  adc().integrators.range.value.set("range_0");
  c.samples.assign(2, std::vector<double>(256, 10.0));
  c.samples[0][6] = 0.0;        // no current: a wrong input
  c.samples[1][40] = -90.0;     // the wrong sign
  const std::string unusable = c.storeGains(1.0, 9.0);
  EXPECT_NE(unusable.find("7, 41"), std::string::npos) << unusable;
  for (std::size_t ch = 0; ch < 256; ++ch) ASSERT_EQ(gains(ch), calibrated) << ch;

  // Usable readings: the mean ratio, into element 0 of the range.
  c.samples.assign(2, std::vector<double>(256, 10.0));
  c.samples[0][6] = 0.5;
  c.samples[1][6] = 4.5;
  EXPECT_EQ(c.storeGains(1.0, 9.0), "");
  EXPECT_DOUBLE_EQ(gains(6)[0], 2.0);
  EXPECT_DOUBLE_EQ(gains(7)[0], 0.5 * (0.1 + 0.9));
  EXPECT_EQ(gains(7)[1], calibrated[1]);
}

// A run reads the board in the tester's mapping, which is not its own
// inverse: the gain measured on a board channel must convert that channel's
// input, then and after a return to the factory mapping, and no other.
TEST_F(Zek6CalibrationBoard, AGainMeasuredOnAChannelConvertsThatChannelsInput) {
  makeWithFixture();
  ZEK6Calibration& c = cal();
  PinMappingSelectIO& mapping = adc().pin_mapping_mode;
  adc().integrators.range.value.set("range_0");
  mapping.value.set("ut_mapping");
  const std::int32_t input = mapping.mapIndex(6);
  ASSERT_NE(mapping.mapIndex(static_cast<std::uint32_t>(input)), 6);
  // Board channel 6 reads half the current: its gain is 2, every other 1.
  c.samples.assign(2, std::vector<double>(256, 0.0));
  for (std::size_t i = 0; i < 256; ++i) {
    c.samples[0][i] = 1.0;
    c.samples[1][i] = 9.0;
  }
  c.samples[0][6] = 0.5;
  c.samples[1][6] = 4.5;
  ASSERT_EQ(c.storeGains(1.0, 9.0), "");
  auto only_b = [&](std::int32_t slot, const char* mode) {
    for (std::int32_t s = 0; s < 256; ++s)
      ASSERT_FLOAT_EQ(adc().coefficientB[s].load(), s == slot ? 2.0f : 1.0f) << mode << " board channel " << s;
  };
  only_b(6, "ut_mapping");
  mapping.value.set("default_mapping");
  const std::int32_t now = channelReading(input);
  only_b(now, "default_mapping");
  // Its channel node is the one of that input in the factory order.
  EXPECT_DOUBLE_EQ(gains(static_cast<std::size_t>(now))[0], 2.0);
}

TEST_F(Zek6CalibrationBoard, ThePageShowsTheFixtureAndBothGainPlanes) {
  makeWithFixture();
  HTML page("div");
  cal().renderContentHTML(page);
  std::string html;
  page.write(html, "\"");
  for (const char* text : {"Gains Calibration", "Universal Test Device", "x-state-tag", "Gains X Data", "Gains Y Data",
                           " Current Range", " All Ranges", "Download Calibration File", "-calibration.json",
                           "max-height: 16rem; gap: 2px;"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  EXPECT_LT(html.find("Gains X Data"), html.find("Gains Y Data"));
  EXPECT_NE(html.find("channel_coefficients_256"), std::string::npos);
}

}  // namespace
