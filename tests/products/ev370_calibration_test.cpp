// The EV370 calibration node: its gains per channel and range, the offsets
// and gains it hands the board under each pin mapping, the clear buttons,
// its Qnet client's files and its page.
#include "products/EV370Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ev370MicroBoard.h"
#include "FixtureFiles.h"
#include "formats/HTML.h"
#include "support/HtmlElements.h"

namespace {

using test::Ev370MicroBoard;

// The board channel whose gain is coefficient g under the active mapping:
// the one that reads the input that tester channel g reads.
std::int32_t reader_of_gain(Ev370MicroBoard& b, std::uint32_t g) {
  return b.channelReading(b.adc().pin_mapping_mode.ut_mapping.mapIndex(g));
}

TEST_F(Ev370MicroBoard, StoredGainsArePaddedAndAZeroNeverStays) {
  // The board starts on range "7".
  make(VTree()
           .set("calibration/channel_coefficients_3/gain/value_array/value", "1.1,1.2,1.3,1.4,1.5")
           .set("calibration/channel_coefficients_4/gain/value_array/value", "2,2,2,2,2,2,2,0")
           .set("calibration/channel_coefficients_5/gain/value_array/value", "2,2,2,2,2,2,2,1e-9")
           .set("calibration/channel_coefficients_6/gain/value_array/value", "1,2,3,4,5,6,7,8,9,10"));
  EV370Calibration& c = cal();
  ASSERT_EQ(c.adc_range_index.value.get(), 7u);
  for (std::size_t ch = 0; ch < 128; ++ch) ASSERT_EQ(gains(ch).size(), 8u) << ch;
  // Three 0.0 appended; the selected one became 1.0 in the array too.
  EXPECT_EQ(gains(2), (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.5, 0.0, 0.0, 1.0}));
  EXPECT_EQ(c.channel_coefficients[2].gain.value.get(), 1.0);
  // Selecting another padded range: its 0 becomes 1.0 at once.
  adc().range.value.set("5");
  ASSERT_EQ(c.adc_range_index.value.get(), 5u);
  EXPECT_EQ(c.channel_coefficients[2].gain.value.get(), 1.0);
  EXPECT_EQ(gains(2), (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.5, 1.0, 0.0, 1.0}));
  adc().range.value.set("2");
  EXPECT_EQ(c.channel_coefficients[2].gain.value.get(), 1.3);
  EXPECT_FLOAT_EQ(adc().gain[reader_of_gain(*this, 2)].load(), 1.3f);
  adc().range.value.set("7");

  // A stored 0 reads as 1.0; a tiny gain stays and reaches the board.
  EXPECT_EQ(c.channel_coefficients[3].gain.value.get(), 1.0);
  EXPECT_EQ(gains(3)[7], 1.0);
  EXPECT_EQ(c.channel_coefficients[4].gain.value.get(), 1e-9);
  EXPECT_FLOAT_EQ(adc().gain[reader_of_gain(*this, 4)].load(), 1e-9f);
  // Entries beyond the eighth are dropped.
  EXPECT_EQ(gains(5), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(c.channel_coefficients[5].gain.value.get(), 8.0);

  // A 0 written later is replaced too, in the selected range's entry.
  c.channel_coefficients[5].gain.value.set(0.0);
  EXPECT_EQ(c.channel_coefficients[5].gain.value.get(), 1.0);
  EXPECT_EQ(gains(5)[7], 1.0);
  EXPECT_FLOAT_EQ(adc().gain[reader_of_gain(*this, 5)].load(), 1.0f);

  EXPECT_EQ(c.channel_coefficients[0].gain.getLabel(), "Channel_1");
  EXPECT_EQ(c.channel_coefficients[127].gain.getLabel(), "Channel_128");
  EXPECT_EQ(std::string(c.channel_coefficients[127].getName()), "channel_coefficients_128");
  EXPECT_TRUE(c.channel_coefficients[127].hidden.get());
  EXPECT_TRUE(c.channel_coefficients[127].gain.hidden.get());
  EXPECT_EQ(c.channel_coefficients[127].gain.format.get(), ".6f");
  EXPECT_EQ(c.channel_coefficients[127].gain.value_array.store.get(), "calibration");
}

TEST_F(Ev370MicroBoard, OffsetsReachTheBoardInTheSelectedSampleUnit) {
  make();
  EV370Calibration& c = cal();
  ASSERT_EQ(adc().pin_mapping_mode.value.get(), "default_mapping");
  struct Case {
    const char* units;
    double frequency;
    float expected;
  };
  // 0.002 pC per integration: 0.002 x f pA.
  const Case cases[] = {{"pc", 1000, 0.002f}, {"pc", 2000, 0.002f}, {"na", 1000, 0.002f},
                        {"na", 2000, 0.004f}, {"pa", 1000, 2.0f},   {"ua", 1000, 0.000002f}};
  for (const Case& k : cases) {
    adc().sample_units.value.set(k.units);
    adc().integration_frequency.value.set(k.frequency);
    // In the factory mapping, where the board starts, factory channel 9 is board channel 9.
    c.offset_calibration.background_offsets[9].value.set(0.0);
    c.offset_calibration.background_offsets[9].value.set(0.002);
    EXPECT_NEAR(adc().leakage[9].load(), k.expected, std::abs(k.expected) * 1e-5) << k.units << " " << k.frequency;
    EXPECT_EQ(adc().leakage[10].load(), 0.0f);
  }
  // A change of the unit alone re-applies the offsets.
  adc().integration_frequency.value.set(1000.0);
  adc().sample_units.value.set("pa");
  EXPECT_NEAR(adc().leakage[9].load(), 2.0f, 1e-5);
}

TEST_F(Ev370MicroBoard, AMappingChangeReappliesEveryChannel) {
  make();
  EV370Calibration& c = cal();
  PinMappingSelectIO& mapping = adc().pin_mapping_mode;
  for (std::size_t ch = 0; ch < 128; ++ch) {
    c.channel_coefficients[ch].gain.value.set(1.0 + double(ch) / 1000.0);
    c.offset_calibration.background_offsets[ch].value.set(double(ch) / 100.0);
  }
  adc().sample_units.value.set("pc");
  for (const char* mode : {"ut_mapping", "default_mapping"}) {
    // Another value in every channel first, so that a channel left unwritten shows.
    for (unsigned j = 0; j < 128; ++j) {
      adc().setChannelGain(j, -1.0f);
      adc().setChannelLeakage(j, -1.0f);
    }
    mapping.value.set(mode);
    ASSERT_EQ(mapping.value.get(), mode);
    for (std::uint32_t j = 0; j < 128; ++j) {
      // Board channel j takes the offset of the factory channel and the gain
      // of the tester channel that read its input.
      const std::int32_t o = sameInput(mapping.activeMapping(), j, mapping.default_mapping);
      const std::int32_t g = sameInput(mapping.activeMapping(), j, mapping.ut_mapping);
      ASSERT_GE(o, 0);
      ASSERT_GE(g, 0);
      ASSERT_FLOAT_EQ(adc().gain[j].load(), float(1.0 + double(g) / 1000.0)) << mode << " " << j;
      ASSERT_FLOAT_EQ(adc().leakage[j].load(), float(double(o) / 100.0)) << mode << " " << j;
    }
  }
  // In the tester's mapping, where the gain sequences measure, gain i is board channel i's.
  mapping.value.set("ut_mapping");
  for (std::uint32_t j = 0; j < 128; ++j) ASSERT_FLOAT_EQ(adc().gain[j].load(), float(1.0 + double(j) / 1000.0));
}

TEST_F(Ev370MicroBoard, ClearButtonsResetTheRangeOrEveryRangeAndClearAllLeavesGains) {
  make();
  EV370Calibration& c = cal();
  const std::vector<double> calibrated = {0.9, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (auto& channel : c.channel_coefficients) channel.gain.value_array.value.set(calibrated);
  adc().range.value.set("3");
  ASSERT_FLOAT_EQ(adc().gain[0].load(), 1.3f);

  // The base's clear-all clears nothing of this node.
  c.clear_all_button.value.set(true);
  for (std::size_t ch = 0; ch < 128; ++ch) ASSERT_EQ(gains(ch), calibrated) << ch;

  c.clear_current_range.value.set(true);
  std::vector<double> expected = calibrated;
  expected[3] = 1.0;
  for (std::size_t ch = 0; ch < 128; ++ch) {
    ASSERT_EQ(gains(ch), expected) << ch;
    ASSERT_EQ(c.channel_coefficients[ch].gain.value.get(), 1.0);
    ASSERT_FLOAT_EQ(adc().gain[ch].load(), 1.0f);
  }
  adc().range.value.set("6");
  EXPECT_FLOAT_EQ(adc().gain[0].load(), 1.6f);

  c.clear_all_range.value.set(true);
  for (std::size_t ch = 0; ch < 128; ++ch) {
    ASSERT_EQ(gains(ch), std::vector<double>(8, 1.0)) << ch;
    ASSERT_FLOAT_EQ(adc().gain[ch].load(), 1.0f) << ch;
  }
  // The gains show the selected range again: a new gain lands in its entry.
  c.channel_coefficients[0].gain.value.set(1.25);
  EXPECT_EQ(gains(0)[6], 1.25);
  EXPECT_EQ(gains(0)[7], 1.0);
}

TEST_F(Ev370MicroBoard, TheClientsFilesCloseOnAnInstallAndANewHost) {
  make();
  EV370Calibration& c = cal();
  EXPECT_EQ(c.ev370_test_client.hostname.value.get(), "universal-test");
  EXPECT_EQ(c.device_path.value.get(), "/universal_test");
  EXPECT_TRUE(c.state_connect.value.isUnset());
  const std::string folder = device.dir() + "/net";
  for (const char* host : {"universal-test", "other-test"})
    device.write(std::string("/net/") + host + "/io/universal_test/zek6_enable/value.json", "false");
  std::string text;
  ASSERT_TRUE(c.ev370_test_client.readValueJSON("/universal_test/zek6_enable", text));
  EXPECT_EQ(text, "false");
  EXPECT_EQ(test::open_files_below(folder), 1);

  // A new host: the old host's files are closed (the root runs posts at once).
  c.ev370_test_client.hostname.value.set("other-test");
  EXPECT_EQ(test::open_files_below(folder), 0);
  ASSERT_TRUE(c.ev370_test_client.readValueJSON("/universal_test/zek6_enable", text));
  EXPECT_EQ(test::open_files_below(folder), 1);

  // The root's install event stops the client.
  root.get(static_cast<Events>(51)).emit();
  EXPECT_EQ(test::open_files_below(folder), 0);
  EXPECT_FALSE(c.ev370_test_client.readValueJSON("/universal_test/zek6_enable", text));
}

TEST_F(Ev370MicroBoard, TheCalibrationPage) {
  make();
  const EV370Calibration& c = cal();
  EXPECT_EQ(c.offset_calibration.frequency_maximum.value.get(), 2000.0);
  std::vector<double> nodes;
  for (int f = 100; f <= 2000; f += 100) nodes.push_back(f);
  EXPECT_EQ(c.offset_calibration.frequency_nodes.value.get(), nodes);
  EXPECT_EQ(c.clear_current_range.detail.get(), "Reset  offset of all channel in current range.");
  EXPECT_EQ(c.getLabel(), "Calibration");
  EXPECT_EQ(c.icon.get(), "clean");

  // The children in their order.
  std::vector<std::string> names;
  for (const Node* child : c.childrenByIndex<Node>()) names.emplace_back(child->getName());
  const auto at = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  const std::vector<std::string> ordered = {"current_range_progress", "clear_current_range", "all_ranges_progress",
                                            "clear_all_range",        "offset_calibration",  "channel_coefficients_1",
                                            "channel_coefficients_128", "current_range_sequence",
                                            "all_ranges_sequence",    "ev370_test_client",   "state_connect",
                                            "device_path",            "enable_128_channel",  "selected_channel"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    ASSERT_LT(at(ordered[i]), static_cast<long>(names.size())) << ordered[i];
    if (i > 0) EXPECT_LT(at(ordered[i - 1]), at(ordered[i])) << ordered[i];
  }

  HTML page("div");
  c.renderContentHTML(page);
  const std::string html = test::written(page);
  std::vector<std::size_t> order;
  for (const char* text : {"Offset Calibration", "Gains Calibration", "/ev370/calibration/keithley", " Current Range", " All Ranges",
                           "current_range_progress", "all_ranges_progress", "Gains Data",
                           "max-height: 16rem; gap: 2px;", "Download Calibration File"}) {
    // Each after the one before.
    order.push_back(html.find(text, order.empty() ? 0 : order.back() + 1));
    ASSERT_NE(order.back(), std::string::npos) << text;
  }
  EXPECT_NE(html.find("href=\"/root/config/calibration.json\""), std::string::npos);
  EXPECT_NE(html.find("-calibration.json\""), std::string::npos);
  EXPECT_NE(html.find("prescription"), std::string::npos);
  // The 128 gains, in channel order, each an inline compact preview.
  std::size_t previews = 0, last = 0;
  for (std::size_t n = 1; n <= 128; ++n) {
    const std::size_t found = html.find("/channel_coefficients_" + std::to_string(n) + "/gain\"");
    ASSERT_NE(found, std::string::npos) << n;
    EXPECT_GT(found, last) << n;
    last = found;
    ++previews;
  }
  EXPECT_EQ(previews, 128u);
  std::size_t compact = 0;
  for (std::size_t p = html.find("bp5-inline compact"); p != std::string::npos; p = html.find("bp5-inline compact", p + 1))
    ++compact;
  // The 128 gains and the six buttons of the two fieldsets.
  EXPECT_GE(compact, 134u);
}

}  // namespace
