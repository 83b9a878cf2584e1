// The VZ5 on the simulated AM335x: its firmware pair and 30 kHz default
// over the base board's, the sixteen lines as eight inputs and eight
// outputs down to the simulated GPIO_OE, the configuration page without the
// supply, the front ends the active channels select at initialisation, and
// the acquisition table stepped by the last active channel.
#include "products/VZ5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "core/ButtonIO.h"
#include "core/NodeFactory.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/PruSubsystem.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

struct Vz5Product : test::Zek5CalibrationBoard<VZ5> {
  void make(VTree tree = VTree()) { makeProduct("vz5", std::move(tree)); }
  sim::PruSubsystem& pruss() {
    return *static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
  }
  double timer6() { return simulated->memory().model<sim::DmTimer>("dmtimer6")->outputFrequency(); }
  // The bank and line of a GPIO channel of the board.
  sim::GpioBank& bankOf(const GPIOModule::Channel& line) {
    const std::string module = line.getParent()->getName();  // "gpio_2"
    return *simulated->memory().model<sim::GpioBank>("gpio" + module.substr(module.size() - 1));
  }
  unsigned lineOf(const GPIOModule::Channel& line) { return line.index.value.get(); }
  TableWindowAcquisition& table() { return adc().data_acquisition; }
  // A collecting acquisition that starts at once and has room for every row.
  void collect() {
    table().start_trigger.enabled.value.set(false);
    table().buffer_size.value.set(1000);
    table().collect();
    ASSERT_TRUE(table().active.value.get());
  }
  std::uint32_t rows() { return table().sample_count.value.get(); }
};

TEST_F(Vz5Product, ItsFirmwareAndThirtyKilohertzOverTheBoardsDefaults) {
  make();
  EXPECT_EQ(product->label.get(), "VZ5");
  EXPECT_EQ(product->detail.get(), "Data acquisition and control module.");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "vz5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek5_pru1");
  EXPECT_EQ(pruss().firmwareName(0), "vz5_pru0");
  EXPECT_EQ(pruss().firmwareName(1), "zek5_pru1");
  EXPECT_TRUE(pruss().firmwareRunning(0));
  EXPECT_EQ(adc().conversion_frequency.value.get(), 30000.0);
  EXPECT_NEAR(timer6(), 30000.0, 1.0);
  EXPECT_TRUE(product->high_voltage.hidden.get());
  for (const char* name : {"vz5", "VZ5"}) EXPECT_TRUE(NodeFactory::has(name)) << name;

  // The configuration wins.
  make(VTree().set("adc/conversion_frequency/value", "10000").set("label", "Bench"));
  EXPECT_EQ(adc().conversion_frequency.value.get(), 10000.0);
  EXPECT_NEAR(timer6(), 10000.0, 1.0);
  EXPECT_EQ(product->label.get(), "Bench");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "vz5_pru0");

  // The references: the ADC's channels and the lines of the two lists.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(product->analog_inputs[i], &channel(i));
  const std::size_t inputs[] = {1, 2, 3, 4, 9, 10, 11, 12}, outputs[] = {5, 6, 7, 8, 13, 14, 15, 16};
  for (std::size_t n = 0; n < 8; ++n) {
    EXPECT_EQ(product->digital_inputs[n], product->gp_lines[inputs[n] - 1]) << n;
    EXPECT_EQ(product->digital_outputs[n], product->gp_lines[outputs[n] - 1]) << n;
  }
}

TEST_F(Vz5Product, SixteenLinesAsEightInputsAndEightOutputsOnTheConfigurationPage) {
  make();
  for (std::size_t n = 0; n < 8; ++n) {
    for (const bool output : {false, true}) {
      const GPIOModule::Channel& line = *(output ? product->digital_outputs : product->digital_inputs)[n];
      SCOPED_TRACE(line.getPath());
      EXPECT_EQ(line.label.get(), (output ? "Digital Output " : "Digital Input ") + std::to_string(n + 1));
      EXPECT_FALSE(line.hidden.get());
      EXPECT_EQ(line.output_enable.value.get(), output);
      // Down to the simulated GPIO_OE, and the command is writable only on an output.
      EXPECT_EQ(bankOf(line).outputEnabled(lineOf(line)), output);
      EXPECT_EQ(line.command.readonly.get(), !output);
    }
  }

  HTML page("div");
  product->renderConfigurationHTML(page);
  std::vector<std::string> paths;
  test::collect_paths(page, paths);
  const auto mentioned = [&](const Node& node) {
    const std::string own = node.getPath();
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return p == own || p.rfind(own + "/", 0) == 0; });
  };
  for (const GPIOModule::Channel* line : product->gp_lines) EXPECT_TRUE(mentioned(*line)) << line->getPath();
  const std::string written = test::written(page);
  for (std::size_t n = 1; n <= 8; ++n)
    for (const char* kind : {"Digital Input ", "Digital Output "})
      EXPECT_NE(written.find(kind + std::to_string(n)), std::string::npos) << kind << n;
  EXPECT_FALSE(mentioned(product->high_voltage)) << "no high-voltage panel";
  EXPECT_TRUE(mentioned(product->dac));
}

TEST_F(Vz5Product, TheActiveChannelsSelectTheirAmplifierAtInitialisation) {
  // With the amplifier as its only option a select takes "1" by itself,
  // whatever was stored; a second option "2" on every channel shows what the
  // VZ5 changes. Channel 1 holds "1" already, channels 2 to 8 hold "2".
  VTree tree = VTree().set("adc/active_channels/value", "4").set("name", "vz5");
  for (std::size_t i = 1; i <= 8; ++i)
    tree.set("adc/channel_" + std::to_string(i) + "/frontend/value", i == 1 ? "1" : "2");
  tree.setParent(&root);
  test::stop_and_destroy(product);
  // The options leave their selects after the product has stopped and
  // before it goes, also when an assertion returns early.
  struct SecondOptions {
    std::unique_ptr<VZ5>& product;
    std::vector<std::unique_ptr<ButtonIO>> options;
    ~SecondOptions() {
      if (product && product->isInitialized()) product->stop();
      options.clear();
      product.reset();
    }
  } second{product, {}};
  product = std::make_unique<VZ5>(tree);
  for (AnalogInIO& channel : adc().channels)
    second.options.push_back(std::make_unique<ButtonIO>(VTree(&channel.frontend).set("name", "2")));
  product->init();

  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i + 1);
    const SelectIO& select = channel(i).frontend;
    ASSERT_EQ(select.options().size(), 2u);
    EXPECT_NE(dynamic_cast<const INAFrontendIO*>(select.findChild("1")), nullptr);
    const char* expected = i < 4 ? "1" : "2";
    EXPECT_EQ(select.value.get(), expected) << (i < 4 ? "the amplifier" : "keeps its stored selection");
    EXPECT_EQ(channel(i).selectedFrontend() != nullptr, i < 4);
    EXPECT_EQ(select.getSelectedOption(), select.findChild(expected));
  }
  // The calibration child under its own name, with the VZ5 as product.
  EXPECT_EQ(product->calibration.getPath(), "/vz5/calibration");
  EXPECT_EQ(&product->calibration.product, product.get());
}

TEST_F(Vz5Product, OnlyTheLastActiveChannelStepsTheAcquisitionTable) {
  make();
  collect();
  float level = 0.5f;
  // Channels 1 to 7 alone step nothing.
  for (std::size_t i = 0; i < 7; ++i) channel(i).value.set(level += 0.25f);
  EXPECT_EQ(rows(), 0u);
  for (int k = 0; k < 3; ++k) channel(7).value.set(level += 0.25f);
  EXPECT_EQ(rows(), 3u);
  table().cancel();

  // With four channels, channel 8 takes nothing from the packets: channel 4 steps.
  adc().active_channels.value.set(4);
  collect();
  const std::uint32_t before = rows();
  channel(7).value.set(level += 0.25f);
  EXPECT_EQ(rows(), before);
  channel(3).value.set(level += 0.25f);
  channel(3).value.set(level += 0.25f);
  EXPECT_EQ(rows(), before + 2);
  // And back to eight.
  adc().active_channels.value.set(8);
  channel(3).value.set(level += 0.25f);
  EXPECT_EQ(rows(), before + 2);
  channel(7).value.set(level += 0.25f);
  EXPECT_EQ(rows(), before + 3);
}

// The converter's packets step the table as they publish channel 8: one row
// per sample of the eight channels.
TEST_F(Vz5Product, EachSampleOfTheStreamIsOneRow) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  for (std::size_t i = 0; i < 8; ++i) setInput(i, 0.5 * double(i + 1));
  make(VTree().set("adc/sample_frequency/value", "100"));
  std::atomic<std::uint32_t> samples{0};
  channel(7).value.get(EVENT_VALUE_CHANGED).connect([&] { samples.fetch_add(1); });
  table().buffer_size.value.set(20);
  table().start_trigger.enabled.value.set(false);
  startAcquisition();
  ASSERT_TRUE(test::wait_until([&] { return samples.load() > 0; }, std::chrono::seconds(30)));
  const std::uint32_t first = samples.load();
  table().collect();
  ASSERT_TRUE(test::wait_until([&] { return !table().active.value.get() && rows() == 20; }, std::chrono::seconds(30)))
      << rows();
  stopAcquisition();
  EXPECT_GE(samples.load() - first, 20u);
  // The recorded channels hold the inputs.
  EXPECT_NEAR(std::bit_cast<float>(table().cell(19, 8)), 4.0f, 0.01f);
}

}  // namespace
