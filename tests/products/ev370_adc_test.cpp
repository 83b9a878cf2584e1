/*
 * Drives EV370ADC inside a whole EV370Micro product on a simulated board. Most cases call make(),
 * set the measured period, drain what waits, write 128-word packets into the inbox and call
 * processBufferedData() by hand, so a sample appears at a known step. Settings are checked through
 * the product's IOs and through the words they leave in the shared RAM block. Later cases let the
 * simulated machine advance and produce the packets itself, once with a second thread changing
 * settings. The last case attaches an offset calibration to the board's own frequency, range and
 * channel IOs.
 */
#include "devices/EV370ADC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "products/EV370Micro.h"
#include "products/IntegratorOffsetCalibration.h"
#include "pru/PRUICSS.h"
#include "sim/Ev370Firmware.h"
#include "sim/PruContract.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"
#include "support/FactoryMappings.h"

namespace {

// The offset counts bytes, and block + offset must be aligned for T, as std::atomic_ref requires;
// the literal offsets used below are multiples of 4.
template <typename T>
std::atomic_ref<T> ev370_word_at(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// The product on the simulated AM335x; packets are written into its inbox by
// the test (or by the PRU0 stand-in when the machine advances).
struct Ev370Board : test::ClockedTest {
  // Members are destroyed in reverse order, so the product, declared last, never outlives the
  // root, the board or the device folder.
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<EV370Micro> product;

  void SetUp() override {
    test::ClockedTest::SetUp();
    // The stub must be installed before make() runs, because that is where the product is
    // initialised.
    test::install_stub_firmware(device, {"ev370_micro_pru0"});
    // 100e-9 A is the 100 nA that TheStandInFeedsTheChannels expects back on its channels.
    simulated->analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(100e-9));
  }
  // The product goes first, while the simulated board and the root's async queue still exist.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  // Any earlier product is stopped and destroyed before the new one is built, so two never share
  // the board. References taken through adc() or block() are invalid after a second call.
  void make() {
    test::stop_and_destroy(product);
    product = std::make_unique<EV370Micro>(VTree(&root).set("name", "ev370"));
    product->init();
  }
  EV370ADC& adc() { return product->adc; }
  std::uint8_t* block() { return product->pruss.shared_ram.load() + EV370ADC::kBlock; }
  // The PRU's measured period, and packets straight into the inbox.
  void reportPeriod(std::uint32_t cycles) { ev370_word_at<std::uint32_t>(block(), EV370ADC::kPeriod).store(cycles); }
  // Only the data pointer reaches the writer, so the vector must hold 128 words. A failed ASSERT
  // here returns from this helper alone; the calling test is marked failed but goes on.
  void write(const std::vector<std::int32_t>& words) {
    sim::InboxWriter writer(simulated->memory(), product->pruss.shared_ram.load() + sim::pru::kInboxControl, 128);
    ASSERT_EQ(writer.write(reinterpret_cast<const std::uint32_t*>(words.data())), sim::InboxWriter::Result::written);
  }
  static std::vector<std::int32_t> packet(std::int32_t code) { return std::vector<std::int32_t>(128, code); }
  // Takes what waited, so that the next run sees only the test's packets.
  void drain() {
    adc().processBufferedData();
  }
};

TEST_F(Ev370Board, TwoPacketsMakeOneSampleWithTheDefaults) {
  make();
  adc().sample_units.value.set("pc");
  // At the PRU's 5 ns per cycle, 100000 cycles are 500 microseconds, or 2000 conversions a second.
  // With the default sample frequency that makes two conversions per sample.
  reportPeriod(100000);
  drain();
  int updates = 0;
  adc().get(EV370ADC::EVENT_UPDATE).connect([&] { ++updates; });
  int subscriber_calls = 0;
  adc().channels[0].value.get(EVENT_VALUE_CHANGED).connect([&] { ++subscriber_calls; });
  // The packets carry 524287 and 524289, whose mean is 524288, or half + 1. Scaled by 350 /
  // 1048575 that is about 175.0002 pC, and 128 times as much for the sum.
  const std::int32_t half = 1048575 / 2;
  write(packet(half));
  adc().processBufferedData();
  EXPECT_EQ(adc().averagingCount(), 2u);
  EXPECT_DOUBLE_EQ(adc().integration_period.value.get(), 500.0);
  EXPECT_EQ(updates, 0) << "the first packet only accumulates";
  write(packet(half + 2));
  adc().processBufferedData();
  EXPECT_EQ(updates, 1);
  // A new sample stores the channel values without emitting their change event, so code that wants
  // to follow samples has to listen to EVENT_UPDATE.
  EXPECT_EQ(subscriber_calls, 0);
  const float expected = float(half + 1) * 350.0f / 1048575.0f;
  EXPECT_NEAR(adc().channels[0].value.get(), expected, 1e-3);
  EXPECT_NEAR(adc().channel_sum.value.get(), 128 * expected, 0.05);
  // A channel and the sum carry the same timestamp, which marks them as parts of one sample.
  EXPECT_EQ(adc().channels[0].value.timestamp(), adc().channel_sum.value.timestamp());
}

// Values outside the limits are pulled to the nearest limit, not rejected: 1 to 2000 Hz for
// samples and 1 to 30000 Hz for integrations. The period follows the bounded value, so 5000 gives
// 1 / 2000 = 0.0005 s.
TEST_F(Ev370Board, FrequenciesAreBounded) {
  make();
  adc().sample_frequency.value.set(5000.0);
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 2000.0);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0005);
  reportPeriod(100000);
  drain();
  EXPECT_EQ(adc().averagingCount(), 1u);
  adc().sample_frequency.value.set(0.5);
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 1.0);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 1.0);
  adc().integration_frequency.value.set(50000.0);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 30000.0);
  // Zero ends up at 1 Hz as well, so a period derived from the frequency never divides by zero.
  adc().integration_frequency.value.set(0.0);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 1.0);
}

TEST_F(Ev370Board, OverRangeFollowsEachPacketsRawWord) {
  make();
  // Samples at 2000 Hz with a 500 microsecond period need one conversion each, so every single
  // packet below yields a result.
  adc().sample_frequency.value.set(2000.0);
  reportPeriod(100000);
  drain();
  // Each pair holds a limit, which already counts as over range, and the next code inside it,
  // which does not. In 16 bits the upper limit is 2 * 0xFEFF = 130558. The expected flag
  // alternates, so it must clear as well as set.
  struct Case {
    const char* resolution;
    std::int32_t raw;
    bool over;
  } cases[] = {{"20", 2 * 0xFEFFF, true}, {"20", 2 * 0xFEFFF - 1, false}, {"20", -8192, true},
               {"20", -8191, false},      {"16", 130558, true},          {"16", 130557, false},
               {"16", -512, true},        {"16", -511, false}};
  for (const Case& c : cases) {
    adc().resolution.value.set(c.resolution);
    write(packet(c.raw));
    adc().processBufferedData();
    // One channel is enough, as every word of the packet has the same code and the pin mapping
    // cannot matter.
    EXPECT_EQ(adc().channels[5].overrange.value.get(), c.over) << c.resolution << " " << c.raw;
  }
}

TEST_F(Ev370Board, UnitsScaleAndMaximumCurrent) {
  make();
  adc().sample_frequency.value.set(2000.0);
  reportPeriod(100000);
  adc().sample_units.value.set("pc");
  drain();
  write(packet(1048575));
  adc().processBufferedData();
  EXPECT_FLOAT_EQ(adc().channels[0].value.get(), 350.0f);
  EXPECT_EQ(adc().channels[0].units.get(), "pC");
  EXPECT_DOUBLE_EQ(adc().channels[0].raw_gain.value.get(), 350.0 / 1048575.0);
  adc().sample_units.value.set("na");
  write(packet(1048575));
  adc().processBufferedData();
  // The same code in current: 350 pC collected in 500 microseconds is 700 nA.
  EXPECT_FLOAT_EQ(adc().channels[0].value.get(), 700.0f);
  EXPECT_EQ(adc().channel_sum.units.get(), "nA");
  EXPECT_DOUBLE_EQ(adc().maximum_current.value.get(), 1400.0);
  EXPECT_EQ(adc().sample_units.getSelectedLabel(), "nA");
  adc().sample_units.value.set("ua");
  // The unit text changes with the selection itself, with no packet in between.
  EXPECT_EQ(adc().channels[7].units.get(), "\u00b5A");
}

TEST_F(Ev370Board, SuppressedChannelsAndTheConfigurationWord) {
  make();
  adc().channels[2].enabled.value.set(false);
  adc().channels[9].enabled.value.set(false);
  // The list numbers channels from 1, so indices 2 and 9 appear as 3 and 10.
  EXPECT_EQ(adc().suppressed_channels.value.get(), (std::vector<int>{3, 10}));
  adc().channels[2].enabled.value.set(true);
  EXPECT_EQ(adc().suppressed_channels.value.get(), (std::vector<int>{10}));

  std::uint8_t* at = block();
  // The range sits in bits 9 to 11 and 20-bit mode is bit 8: 7 << 9 is 0x0E00, plus 0x0100 and the
  // constant 0x0080 makes 0x0F80. Disconnecting the inputs sets bit 0.
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 16).load(), 0x0F80u) << "range 7, 20 bits, DDC232CK";
  adc().resolution.value.set("16");
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 16).load(), 0x0E80u);
  EXPECT_DOUBLE_EQ(adc().channels[0].raw_gain.value.get(), 350.0 / 65535.0);
  adc().range.value.set("0");
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 16).load(), 0x0080u);
  EXPECT_FLOAT_EQ(adc().rangeCharge(), 12.0f);
  adc().disconnect_inputs.value.set(true);
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 16).load(), 0x0081u);
  adc().range.value.set("not a range");
  EXPECT_LE(adc().rangeIndex(), 7u) << "a stray text keeps an index of the table";

  // A junk value goes in first, so the zero read back proves that the clear reached this word.
  // Clearing also puts the timer's control and load values back at offsets 4 and 8, and sets the
  // two low configuration bytes to 0xFF.
  ev370_word_at<std::uint32_t>(at, 12).store(0x12345678);
  product->pruss.clearSharedRAM();
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 4).load(), product->timer_5.controlValue());
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 8).load(), product->timer_5.loadValue());
  EXPECT_EQ(ev370_word_at<std::uint32_t>(at, 12).load(), 0u);
  EXPECT_EQ(at[16], 0xFF);
  EXPECT_EQ(at[17], 0xFF);
}

TEST_F(Ev370Board, ThePinMapAndTheTerms) {
  make();
  adc().sample_frequency.value.set(2000.0);
  adc().sample_units.value.set("pc");
  reportPeriod(100000);
  drain();
  std::vector<std::int32_t> words(128);
  // Each word has its own code, so a channel's value tells which word it read. Neighbouring words
  // differ by about 0.33 pC, far above the tolerance.
  for (std::int32_t k = 0; k < 128; ++k) words[k] = 1000 * k;
  const float q = 350.0f / 1048575.0f;
  adc().pin_mapping_mode.value.set("ut_mapping");
  write(words);
  adc().processBufferedData();
  EXPECT_NEAR(adc().channels[0].value.get(), 51000 * q, 1e-3) << "channel 1 reads word 51";
  adc().pin_mapping_mode.value.set("default_mapping");
  write(words);
  adc().processBufferedData();
  EXPECT_NEAR(adc().channels[0].value.get(), 56000 * q, 1e-3);

  adc().setChannelGain(5, 2.0f);
  EXPECT_FLOAT_EQ(adc().scaleOf(5), 2.0f * adc().unitScale());
  EXPECT_FLOAT_EQ(adc().scaleOf(4), adc().unitScale());
  adc().setChannelLeakage(5, 1.5f);
  // The leakage is multiplied by the channel's gain, 1.5 * 2 = 3. The zero offset added below is
  // not: 5 nA over 500 microseconds enters as 2.5 pC, giving 5.5.
  EXPECT_FLOAT_EQ(adc().offsetTermOf(5), 3.0f);
  // 5 nA of zero offset at 2000 Hz: 2.5 pC per conversion in pC, 5 in nA.
  adc().channels[5].zero_offset.value.set(5.0);
  EXPECT_FLOAT_EQ(adc().offsetTermOf(5), 2.5f + 3.0f);
  adc().sample_units.value.set("na");
  // The product's calibration hands every channel its own leakage and gain
  // again on a unit change.
  adc().setChannelGain(5, 2.0f);
  adc().setChannelLeakage(5, 1.5f);
  EXPECT_FLOAT_EQ(adc().offsetTermOf(5), 5.0f + 3.0f);
  EXPECT_FLOAT_EQ(adc().offsetTermOf(6), 0.0f);
}

// A mapping must be a permutation, or two channels would read one word while another word went
// unread.
TEST_F(Ev370Board, TheFactoryMappingsArePermutations) {
  make();
  test::expect_factory_mappings_are_permutations(adc().pin_mapping_mode, EV370ADC::kChannels);
}

TEST_F(Ev370Board, Renderings) {
  make();
  adc().channels[3].enabled.value.set(false);
  HTML bars;
  const HTML& figure = adc().renderBarPlot(bars);
  EXPECT_EQ(test::attr(figure, "tick-values"), "[1, 16, 32, 48, 64, 80, 96, 112, 128]");
  // The figure is given the path of the list, not its contents. The disabled channel still has its
  // bar among the 128 children.
  EXPECT_EQ(test::attr(figure, "suppress-channels"), adc().suppressed_channels.getPath());
  EXPECT_EQ(figure.childCount(), 128u);
  EXPECT_EQ(test::attr(figure.child(4), "group"), "5");
  HTML lines;
  const HTML& plot = adc().renderPlot(lines);
  EXPECT_EQ(test::attr(plot, "left-axis-visible"), "false");
  ASSERT_EQ(plot.childCount(), 128u);
  EXPECT_EQ(test::attr(plot.child(0), "color"), "blue");
  // The line colours start over after thirteen: child 12 is gold and child 13 is blue again, like
  // child 0.
  EXPECT_EQ(test::attr(plot.child(12), "color"), "gold");
  EXPECT_EQ(test::attr(plot.child(13), "color"), "blue");
  HTML summary;
  adc().renderArraySummary(summary);
  EXPECT_NE(test::written(summary).find("128 Input Array"), std::string::npos);

  HTML settings;
  adc().renderSettings(settings);
  std::string text = test::written(settings);
  EXPECT_NE(text.find("Pin Mapping"), std::string::npos);
  EXPECT_EQ(text.find("Developer Settings"), std::string::npos);
  // The developer section depends on the root's admin mode at the time of rendering, so the
  // settings are rendered again into a fresh element.
  root.admin.mode.value.set("develop");
  HTML developer;
  adc().renderSettings(developer);
  text = test::written(developer);
  EXPECT_NE(text.find("Developer Settings"), std::string::npos);
  EXPECT_NE(text.find("Channels Suppressions"), std::string::npos);
  EXPECT_EQ(adc().range.options().front()->getLabel(), "0:  3 pF (12 pC)");
}

TEST_F(Ev370Board, TheStandInFeedsTheChannels) {
  make();
  simulated->advance(5);  // the stand-in measures its period and converts
  adc().processBufferedData();
  simulated->advance(10);
  adc().processBufferedData();
  EXPECT_NEAR(adc().integration_period.value.get(), 500.0, 0.01);
  // 100 nA on every input, in nA.
  EXPECT_NEAR(adc().channels[17].value.get(), 100.0, 0.01);
  // 128 inputs of 100 nA add up to 12800 nA.
  EXPECT_NEAR(adc().channel_sum.value.get(), 12800.0, 1.0);
}

TEST_F(Ev370Board, SettingsChangeWhileTheRoutineRuns) {
  make();
  std::atomic<bool> done{false};
  // This thread rewrites units, range, gains and offsets while the test thread converts packets.
  // The values depend on how the two interleave, so the final check asks only that they are
  // finite.
  std::thread settings([&] {
    for (int round = 0; !done.load(); ++round) {
      adc().sample_units.value.set(round % 2 ? "pa" : "na");
      adc().range.value.set(std::to_string(round % 8));
      adc().setChannelGain(unsigned(round % 128), 1.0f + float(round % 3));
      adc().setChannelLeakage(unsigned(round % 128), float(round % 5));
      adc().channels[round % 128].zero_offset.value.set(double(round % 4));
    }
  });
  // No ASSERT may stand between here and join(): its early return would destroy a joinable
  // std::thread, which terminates the program.
  for (int i = 0; i < 200; ++i) {
    simulated->advance(1);
    adc().processBufferedData();
  }
  done.store(true);
  settings.join();
  for (const AnalogInIO& channel : adc().channels) ASSERT_TRUE(std::isfinite(channel.value.get()));
}

// The 128-channel offset calibration over the board's own IOs, with the
// twenty nodes of 100 to 2000 Hz that the product's calibration gives it.
TEST_F(Ev370Board, TheOffsetCalibrationFollowsTheBoardsRangeAndFrequency) {
  make();
  std::string nodes;
  // Builds "100,200,...,2000", so the node of f Hz has index f / 100 - 1: 19 for 2000 and 14 for
  // 1500.
  for (int f = 100; f <= 2000; f += 100) nodes += (nodes.empty() ? "" : ",") + std::to_string(f);
  // The calibration hangs under the product and uses its IOs. As a local it is gone before
  // TearDown destroys the product.
  IntegratorOffsetCalibration<IOArray<AnalogInIO, 128u>, 128u, 8u> calibration(
      VTree(product.get()).set("name", "offset_calibration").set("frequency_nodes/value", nodes),
      adc().integration_frequency, adc().sample_frequency, adc().range, adc().channels);
  calibration.init();
  auto& last = calibration.channel_coefficients[127];
  EXPECT_EQ(last.getName(), std::string("channel_cofficient_128"));
  EXPECT_EQ(calibration.background_offsets[127].getName(), std::string("background_offsets128"));
  EXPECT_EQ(last.leakage.value_array.value.get().size(), 8u * 20u);
  // The board's options "0" to "7" in child order: its default "7" is position 7.
  EXPECT_EQ(calibration.adc_range_index.value.get(), 7u);
  adc().range.value.set("2");
  EXPECT_EQ(calibration.adc_range_index.value.get(), 2u);
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 19u);

  // Range 2 of the last channel at the 2000 Hz node (19) and the 1500 Hz node (14).
  std::vector<double> leakage(160, 0.0);
  std::vector<double> injection(160, 0.0);
  // The 8 by 20 table is stored flat, one range after another, at range * 20 + node: entry 59 here
  // and entry 54 for the 1500 Hz node.
  leakage[2 * 20 + 19] = 4000.0;
  injection[2 * 20 + 19] = 1.5;
  leakage[2 * 20 + 14] = 3000.0;
  injection[2 * 20 + 14] = 0.5;
  last.leakage.value_array.value.set(leakage);
  last.injection.value_array.value.set(injection);
  // The offset is the injection plus the leakage divided by the frequency: 1.5 + 4000 / 2000 =
  // 3.5.
  EXPECT_DOUBLE_EQ(calibration.background_offsets[127].value.get(), 1.5 + 4000.0 / 2000.0);
  EXPECT_EQ(calibration.background_offsets[126].value.get(), 0.0);
  adc().integration_frequency.value.set(1500.0);
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 14u);
  EXPECT_DOUBLE_EQ(calibration.background_offsets[127].value.get(), 0.5 + 3000.0 / 1500.0);
  // The board bounds the frequency before the offset is taken: 50000 Hz runs at 30000.
  adc().integration_frequency.value.set(50000.0);
  EXPECT_EQ(calibration.frequency_node_index.value.get(), 19u);
  // Above the highest node the last node's coefficients stay in use, but the division takes the
  // actual bounded frequency: 1.5 + 4000 / 30000, about 1.633.
  EXPECT_DOUBLE_EQ(calibration.background_offsets[127].value.get(), 1.5 + 4000.0 / 30000.0);
}

}  // namespace
