// The VL5 product's AD7606 board: control lines and front ends, the code
// converter, the packet step with its sample clock, the block refresh, the
// set-up and the plots, on the product under the real root of the test.

#include "devices/VL5ADC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "formats/HTML.h"
#include "products/VL5.h"
#include "pru/PRUICSS.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"

namespace {

// Copies the bit pattern of a float into the integer word a packet carries: 1.0f becomes
// 0x3F800000. memcpy does this without the aliasing problem of a pointer cast.
std::uint32_t vl5_float_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The converter is tested as a member of the whole product, because its control lines sit on the
// product's GPIO bank and its data arrives through the product's PRU memory and inbox.
struct VL5ADCTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<VL5> vl5;

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    vl5 = std::make_unique<VL5>(VTree(root.get()).set("name", "vl5"));
    vl5->init();
  }
  void TearDown() override {
    // TearDown also runs when SetUp ends at its assertion, so vl5 may still be null. The product
    // is stopped before it is destroyed, and destroyed before the root it hangs under.
    if (vl5) vl5->stop();
    vl5.reset();
    root.reset();
    ClockedTest::TearDown();
  }
  VL5ADC& adc() { return vl5->adc; }
  // Reads the commanded state of a line on bank 1, that is, what the converter asked for.
  bool line(unsigned n) { return vl5->gpio_1[n].command.value.get(); }
  // One packet of the status word and one float for every channel.
  void packet(std::uint32_t status, float value) {
    // The initialiser puts the status into word 0 and zeroes the rest; the loop then fills words 1
    // to 8, one per channel. The nine words match the packet_size checked in the block test.
    std::uint32_t words[9] = {status};
    for (int i = 1; i < 9; ++i) words[i] = vl5_float_bits(value);
    adc().processPacket(words);
  }
};

TEST_F(VL5ADCTest, RangeSetsTheReferencesTheLineAndMarksTheTables) {
  EXPECT_EQ(adc().range.value.get(), "range_1");
  adc().range.value.set("range_0");
  for (const AD7606AnalogInIO& channel : adc().channel_) {
    EXPECT_EQ(channel.voltage_max.value.get(), 5.0);
    EXPECT_TRUE(channel.lut_stale.value.get());
  }
  EXPECT_FALSE(line(6));
  EXPECT_TRUE(vl5->gpio_1[6].output_enable.value.get());
  adc().range.value.set("range_1");
  for (const AD7606AnalogInIO& channel : adc().channel_) EXPECT_EQ(channel.voltage_max.value.get(), 10.0);
  EXPECT_TRUE(line(6));
  EXPECT_EQ(adc().rangeIndex(), 1u);

  // The next drain refills the tables that are out.
  vl5->pruss.clearSharedRAM();
  // Precondition for the refill: clearing the shared RAM must have given the channel a table,
  // otherwise the stale mark could not be worked off by the poll below.
  ASSERT_TRUE(adc().channel_[0].lookupTableHandedOut());
  adc().range.value.set("range_0");
  ASSERT_TRUE(adc().channel_[0].lut_stale.value.get());
  // Emitted by hand in place of a real inbox poll; handling it must refill the tables and take the
  // stale mark off every channel.
  vl5->pruss.packet_inbox.emit(PRUPacketInbox::EVENT_POLLED);
  for (const AD7606AnalogInIO& channel : adc().channel_) EXPECT_FALSE(channel.lut_stale.value.get());
}

TEST_F(VL5ADCTest, OverSampleDrivesTheLinesAndSelectsTheFrontEnd) {
  struct Case {
    const char* option;
    bool bit0, bit1, bit2;
  };
  for (const Case& c : std::vector<Case>{{"6", false, true, true}, {"3", true, true, false}, {"0", false, false, false}}) {
    SCOPED_TRACE(c.option);
    adc().over_sample.value.set(c.option);
    EXPECT_EQ(line(7), c.bit0);
    EXPECT_EQ(line(2), c.bit1);
    EXPECT_EQ(line(3), c.bit2);
    for (const AD7606AnalogInIO& channel : adc().channel_) {
      // Every channel must follow the converter's option and resolve it to a front end of the same
      // name.
      EXPECT_EQ(channel.frontend.value.get(), c.option);
      ASSERT_NE(channel.selectedFrontend(), nullptr);
      EXPECT_EQ(std::string(channel.selectedFrontend()->getName()), c.option);
    }
  }
  EXPECT_TRUE(adc().channel_[2].frontend.options().size() == 7u);
}

TEST_F(VL5ADCTest, AD7606CodesAtBothRanges) {
  AD7606AnalogInIO& channel = adc().channel_[0];
  EXPECT_EQ(channel.label.get(), "Analog Input 1");
  channel.voltage_max.value.set(10.0);
  auto ten = channel.getRawTransferFunction();
  // A code is scaled by maximum / 32768, so 32767 gives 10 × 32767 / 32768 = 9.99969482421875. The
  // literal is shortened, hence the tolerance.
  EXPECT_NEAR(ten(0x7FFF), 9.999694824, 1e-9);
  // Given as a positive 0x8000, the code must still be read as a 16-bit two's complement number,
  // −32768, and give the negative end of the range.
  EXPECT_EQ(ten(0x8000), -10.0);
  channel.voltage_max.value.set(5.0);
  auto five = channel.getRawTransferFunction();
  // One step at 5 V is 5 / 32768 = 152.587890625 µV. The division is by a power of two, so exact
  // comparison works.
  EXPECT_EQ(five(1), 152.587890625e-6);
  EXPECT_EQ(five(32767), 4.999847412109375);
  EXPECT_EQ(five(-32768), -5.0);
}

TEST_F(VL5ADCTest, PacketsPublishAveragesWhileTheOverrangeFollowsEveryPacket) {
  adc().conversion_period.value.set(5.0);
  const std::uint64_t start = adc().sampleTime.load();
  // A period of 5.0 µs makes a step of 5000 ns. The sample clock advances by this step per packet
  // and not with real time.
  ASSERT_EQ(adc().sampleStep.load(), 5000u);
  EXPECT_EQ(adc().sampleTime.load(), start);  // no packet, no step
  std::vector<std::uint64_t> published;
  adc().channel_[0].value.get(EVENT_VALUE_CHANGED).connect(
      [&] { published.push_back(adc().channel_[0].value.timestamp()); });
  // The status word holds one overrange bit per channel from bit 16 up: 0x00810000 has bits 16 and
  // 23, channels 0 and 7. It comes with the 99th packet, one short of the averaging count of 100,
  // so the flags must change while no average is out yet.
  for (int i = 0; i < 99; ++i) packet(i == 98 ? 0x00810000u : 0u, 1.0f);
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(adc().channel_[0].overrange.value.get());
  EXPECT_TRUE(adc().channel_[7].overrange.value.get());
  for (int c = 1; c < 7; ++c) EXPECT_FALSE(adc().channel_[c].overrange.value.get()) << c;
  // The first packet bears the time start, so the packet with index 98 bears start + 98 × 5000.
  EXPECT_EQ(adc().channel_[7].overrange.value.timestamp(), start + 98 * 5000);
  // The hundredth packet completes the average, (99 × 1 + 3) / 100 = 1.02, stamped with that
  // packet's own time. Its zero status also takes the overrange back.
  packet(0, 3.0f);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0], start + 99 * 5000);
  EXPECT_NEAR(adc().channel_[0].value.get(), (99 * 1.0 + 3.0) / 100, 1e-5);
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
  // The clock already stands at the time of the next packet, one step past the published stamp.
  EXPECT_EQ(adc().sampleTime.load(), start + 100 * 5000);
}

TEST_F(VL5ADCTest, BlockGivesThePeriodAndTheRawVoltages) {
  vl5->pruss.clearSharedRAM();
  // The block starts with the period word. From byte 4 on each channel has 12 bytes: the table
  // address first, the raw code 4 bytes later.
  std::uint8_t* block = adc().block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(vl5->pruss.packet_inbox.packet_size.value.get(), 9u);
  std::uint32_t address = 0;
  // Table address of channel index 3, at byte 4 + 36 = 40; non-zero shows that a table was
  // assigned.
  std::memcpy(&address, block + 4 + 12 * 3, 4);
  EXPECT_NE(address, 0u);
  // The test plays the PRU's part here. 1000 counts become 5.0 µs, so a count is 5 ns, and the
  // frequency is 1 / 5 µs = 200000 Hz.
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block)).store(1000);
  // Raw code of channel index 2, at byte 8 + 24 = 32. 16384 is half of 32768 and gives 5.0 V at
  // the 10 V range.
  std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(block + 8 + 12 * 2)).store(16384);
  adc().range.value.set("range_1");
  // The block is read when this event is handled, so the words must be stored and the range set
  // before it.
  adc().emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_EQ(adc().conversion_period.value.get(), 5.0);
  EXPECT_EQ(adc().conversion_frequency.value.get(), 200000.0);
  EXPECT_EQ(adc().sampleStep.load(), 5000u);
  EXPECT_EQ(adc().channel_[2].raw.value.get(), 5.0);
  EXPECT_EQ(adc().channel_[4].sample_period.value.get(), 5.0);
  EXPECT_EQ(adc().data_acquisition.sample_period.value.get(), 5.0f);
  EXPECT_EQ(adc().data_acquisition.sample_period.units.get(), "us");
}

TEST_F(VL5ADCTest, SetUpPresentsTheChannels) {
  const std::vector<std::string> colours{"blue", "red", "green", "orange", "turquoise", "rose", "indigo", "violet"};
  for (unsigned i = 0; i < 8; ++i) {
    const AD7606AnalogInIO& channel = adc().channel_[i];
    // Names, labels and symbols count from 1 while the array index counts from 0.
    EXPECT_EQ(std::string(channel.getName()), "channel_" + std::to_string(i + 1));
    EXPECT_EQ(channel.label.get(), "Analog Input " + std::to_string(i + 1));
    EXPECT_EQ(channel.color.get(), colours[i]);
    EXPECT_EQ(channel.symbol.get(), "i" + std::to_string(i + 1));
    EXPECT_FALSE(channel.fixed_point_enabled.value.get());
    EXPECT_TRUE(channel.lut_enabled.value.get());
    EXPECT_FALSE(channel.overrange.hidden.get());
  }
  // The packet tests depend on this default: they send 99 packets and expect no average.
  EXPECT_EQ(adc().averaging_count.value.get(), 100u);
  EXPECT_EQ(adc().label.get(), "Analog_IN");
  EXPECT_EQ(vl5->pruss.pru0.install.value.get(), "vl5_pru0");
  EXPECT_EQ(vl5->pruss.pru1.install.value.get(), "vl5_pru1");
}

TEST_F(VL5ADCTest, RootEventFiftyTwoResetsTheAverages) {
  for (int i = 0; i < 60; ++i) packet(0, 1.0f);
  // Must drop the partial sums. Had the 60 packets been kept, the 40th new one would complete an
  // average of (60 × 1 + 40 × 2) / 100 = 1.6.
  root->emit(Events(52));
  int published = 0;
  adc().channel_[0].value.get(EVENT_VALUE_CHANGED).connect([&] { ++published; });
  for (int i = 0; i < 99; ++i) packet(0, 2.0f);
  EXPECT_EQ(published, 0);  // the 60 earlier packets were dropped
  packet(0, 2.0f);
  EXPECT_EQ(published, 1);
  // Exactly the new level, so no packet from before the event took part.
  EXPECT_FLOAT_EQ(adc().channel_[0].value.get(), 2.0f);
}

TEST_F(VL5ADCTest, PlotsAndPlotArea) {
  // One of the eight channels is hidden before rendering, which leaves seven data sources in both
  // plots.
  adc().channel_[3].hidden.set(true);
  HTML links("div");
  adc().renderLinksHTML(links);
  auto figures = test::all(links, "figure");
  // The size is asserted because both figures are indexed below.
  ASSERT_GE(figures.size(), 2u);
  EXPECT_EQ(test::attr(*figures[0], "right-axis-label-text"), "Calibrated Inputs");
  EXPECT_EQ(test::attr(*figures[0], "right-axis-domain-mode"), "fit");
  EXPECT_EQ(test::attr(*figures[1], "right-axis-label-text"), "Raw Voltage (V)");
  EXPECT_EQ(test::all(*figures[0], "x-data-source").size(), 7u);
  EXPECT_EQ(test::all(*figures[1], "x-data-source").size(), 7u);
  EXPECT_EQ(test::attr(links.child(0), "label"), "Calibrated Plot");
  EXPECT_EQ(test::attr(links.child(1), "label"), "Raw Voltage Plot");

  HTML area("div");
  adc().renderPlotArea(area);
  std::vector<std::string> paths;
  test::collect_paths(area, paths);
  // Compares full node paths, so a setting of the same name on another node does not count as
  // found.
  auto has = [&](const Node& node) {
    return std::find(paths.begin(), paths.end(), node.getPath()) != paths.end();
  };
  EXPECT_TRUE(has(adc().averaging_count));
  EXPECT_TRUE(has(adc().conversion_period));
  EXPECT_TRUE(has(adc().conversion_frequency));
}

}  // namespace
