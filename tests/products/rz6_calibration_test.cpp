// The RZ6 calibration on the product: its node, switches, settings,
// clear-all and panel; the offset sequence's steps and a whole offset run;
// a field gain run against the simulated source meter that walks the four
// field ranges; the voltage inputs' gain steps; and the runs that fail,
// which keep the calibration as it was.
#include "products/RZ6Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "products/RZ6.h"
#include "sim/SourceMeter.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kRz6CalRanges[] = {"0", "1", "2", "3"};

// A port of 127.0.0.1 on which nothing listens.
int rz6cal_closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct Rz6Calibration : test::Zek5CalibrationBoard<RZ6> {
  sim::SourceMeter meter;

  // The board's own stand-in converts the inputs in place of the product's firmware.
  void make(VTree tree = VTree()) { makeProduct("rz6", std::move(tree.set("pruss/pru0/install/value", "zek5_pru0"))); }
  // The meter on 127.0.0.1 and short point measurements.
  VTree withMeter(int port = 0) {
    return VTree()
        .set("calibration/keithley/ip/value", "127.0.0.1")
        .set("calibration/keithley/port/value", std::to_string(port ? port : meter.port()))
        .set("calibration/measured_input/measurement_duration/value", "0.3");
  }
  RZ6Calibration& cal() { return product->calibration; }
  // Every front end of the six inputs.
  std::vector<INAFrontendIO*> frontends() {
    std::vector<INAFrontendIO*> all;
    for (AnalogInIO& input : adc().channels)
      input.forEachFrontend([&all](FrontendIO& frontend) { all.push_back(dynamic_cast<INAFrontendIO*>(&frontend)); });
    return all;
  }
  void expectNormalSettings() {
    EXPECT_EQ(product->range.value.get(), "0");
    EXPECT_EQ(product->probe_field_units.value.get(), "g");
    EXPECT_EQ(product->probe_temperature_units.value.get(), "c");
    EXPECT_EQ(adc().conversion_frequency.value.get(), 30000.0);
    EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  }
};

TEST_F(Rz6Calibration, NodeSwitchesSettingsAndInputs) {
  make();
  RZ6Calibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/rz6/calibration");
  EXPECT_EQ(calibration.label.get(), "Device Calibration");
  EXPECT_EQ(&calibration.product, product.get());
  SequenceNode& offsets = calibration.offset_sequence;
  EXPECT_EQ(std::string(offsets.getName()), "offset_sequence");
  EXPECT_EQ(offsets.label.get(), "Offset Sequence");
  EXPECT_EQ(offsets.start_button.label.get(), "Calibrate DC Offsets");
  EXPECT_EQ(offsets.start_button.icon.get(), "alignment-horizontal-center");
  EXPECT_TRUE(offsets.start_button.confirm.value.get());

  // The product's inputs: labels, front ends, and the range's options.
  struct Input {
    std::size_t channel;
    const char* label;
    std::size_t frontends;
  };
  const Input inputs[] = {{4, "Probe Field A", 4},       {6, "Probe Temperature A", 1}, {3, "Target Channel A", 1},
                          {0, "Probe Field B", 4},       {2, "Probe Temperature B", 1}, {1, "Target Channel B", 1},
                          {5, "Unused 1", 0},            {7, "Unused 2", 0}};
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.label);
    EXPECT_EQ(channel(input.channel).label.get(), input.label);
    std::size_t count = 0;
    channel(input.channel).forEachFrontend([&count](FrontendIO& frontend) {
      EXPECT_NE(dynamic_cast<INAFrontendIO*>(&frontend), nullptr);
      EXPECT_EQ(frontend.getName(), std::to_string(count));
      ++count;
    });
    EXPECT_EQ(count, input.frontends);
    EXPECT_EQ(channel(input.channel).hidden.get(), input.frontends == 0);
  }
  ASSERT_EQ(product->range.options().size(), 4u);
  EXPECT_EQ(product->range.options()[3]->getLabel(), "700G");
  EXPECT_EQ(product->range.value.get(), "0");
  EXPECT_NE(product->probe_field_units.findChild("v"), nullptr);
  EXPECT_NE(product->probe_temperature_units.findChild("v"), nullptr);
  product->range.value.set("3");
  EXPECT_EQ(product->probe_a_field.frontend.getSelectedName(), "3");
  EXPECT_EQ(product->probe_b_field.frontend.getSelectedName(), "3");
  EXPECT_EQ(product->target_b.frontend.getSelectedName(), "0");

  // Each switch is on and announces a change of the node once; a set to the
  // value it holds announces nothing.
  int changes = 0;
  calibration.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  for (DigitalIO* correction :
       {&calibration.voltage_correction, &calibration.probe_correction, &calibration.temperature_correction}) {
    SCOPED_TRACE(correction->getName());
    EXPECT_TRUE(correction->value.get());
    EXPECT_TRUE(correction->store.get().empty());
    changes = 0;
    correction->value.set(true);
    EXPECT_EQ(changes, 0);
    correction->value.set(false);
    EXPECT_EQ(changes, 1);
    correction->value.set(false);
    EXPECT_EQ(changes, 1);
    correction->value.set(true);
    EXPECT_EQ(changes, 2);
  }

  adc().offset_correction.value.set(3.0);
  channel(4).zero_offset.value.set(1.0);
  adc().sample_frequency.value.set(100.0);
  calibration.configureAcquisition();
  EXPECT_EQ(channel(4).zero_offset.value.get(), 0.0);
  EXPECT_EQ(product->probe_field_units.value.get(), "v");
  EXPECT_EQ(product->probe_temperature_units.value.get(), "v");
  EXPECT_EQ(adc().conversion_frequency.value.get(), 30000.0);
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(product->range.value.get(), "3");
  adc().conversion_frequency.value.set(50000.0);
  channel(2).zero_offset.value.set(1.0);
  calibration.resetState();
  expectNormalSettings();
  EXPECT_EQ(channel(2).zero_offset.value.get(), 0.0);
  EXPECT_EQ(calibration.keithley.source_value.value.get(), 0.0);
}

// The clear-all: every zero of an active channel, and the gain of the front
// end an active channel selects; the rest as it was.
TEST_F(Rz6Calibration, ClearAllTakesTheActiveChannelsZerosAndSelectedGains) {
  // Channels 0 to 4: field B, target B, temperature B, target A, field A.
  make(VTree().set("adc/active_channels/value", "5"));
  product->range.value.set("2");
  for (INAFrontendIO* frontend : frontends()) {
    frontend->voltage_gain.value.set(1.5);
    frontend->voltage_offset.value.set(0.25);
  }
  cal().clear_all_button.value.set(true);
  for (AnalogInIO& input : adc().channels) {
    const bool active = &input != &product->probe_a_temperature && &input != &product->spare_1 &&
                        &input != &product->spare_2;
    input.forEachFrontend([&](FrontendIO& frontend) {
      auto& amplifier = dynamic_cast<INAFrontendIO&>(frontend);
      const bool selected = input.selectedFrontend() == &frontend;
      SCOPED_TRACE(input.label.get() + " " + frontend.getName());
      EXPECT_EQ(amplifier.voltage_offset.value.get(), active ? 0.0 : 0.25);
      EXPECT_EQ(amplifier.voltage_gain.value.get(), active && selected ? 1.0 : 1.5);
    });
  }
  EXPECT_EQ(product->range.value.get(), "2");
}

TEST_F(Rz6Calibration, ThePanelShowsTheVisibleActiveChannelsInOrder) {
  make();
  product->target_b.hidden.set(true);
  HTML element;
  cal().renderCalibration(element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& section = element.child(0);
  EXPECT_EQ(section.tag(), "details");
  const std::string summary = test::written(section.child(0));
  EXPECT_NE(summary.find("Analog Inputs"), std::string::npos) << summary;
  EXPECT_NE(summary.find("timeline-line-chart"), std::string::npos) << summary;
  ASSERT_GE(section.childCount(), 2u);
  const std::string row = test::written(section.child(1));
  EXPECT_NE(row.find("gaps align-center justify-between"), std::string::npos) << row;
  EXPECT_NE(row.find("bp5-fill"), std::string::npos) << row;
  std::vector<std::string> paths;
  test::collect_paths(section, paths);
  auto at = [&](const AnalogInIO& input) {
    return std::find(paths.begin(), paths.end(), input.calibrate_input_sequence.start_button.getPath()) -
           paths.begin();
  };
  EXPECT_EQ(paths.front(), cal().offset_sequence.start_button.getPath());
  // Channel order: field B, temperature B, target A, field A, temperature A.
  const std::vector<std::size_t> shown{0, 2, 3, 4, 6};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_LT(at(channel(shown[i])), static_cast<long>(paths.size())) << shown[i];
    if (i > 0) {
      EXPECT_LT(at(channel(shown[i - 1])), at(channel(shown[i])));
    }
  }
  for (std::size_t hidden : {1, 5, 7}) EXPECT_EQ(at(channel(hidden)), static_cast<long>(paths.size())) << hidden;
  EXPECT_NE(std::find(paths.begin(), paths.end(), product->probe_a_field_frontends[3]->voltage_gain.getPath()),
            paths.end());
}

TEST_F(Rz6Calibration, TheSequencesQueueTheirSteps) {
  // An option of a voltage input's front ends that is no front end.
  std::unique_ptr<ButtonIO> plain;
  product = std::make_unique<RZ6>(
      VTree(&root).set("name", "rz6").set("pruss/pru0/install/value", "zek5_pru0"));
  plain = std::make_unique<ButtonIO>(VTree(&product->probe_b_temperature.frontend).set("name", "none"));
  product->init();
  auto queued = [&](SequenceNode& sequence) {
    sequence.start();
    const std::size_t size = sequence.size();
    sequence.stop();
    drainGeneralContext();
    return size;
  };
  // The configuration, a wait, the four voltage zeros' start, wait, await,
  // wait; five steps per field range; the reset.
  EXPECT_EQ(queued(cal().offset_sequence), 1u + 1u + 1u + 1u + 1u + 1u + 4u * 5u + 1u);
  expectNormalSettings();
  // The configuration, the meter's ten voltage steps, per front end the
  // range and gain, 1000 ms, two points of six entries and the fit; the reset.
  EXPECT_EQ(queued(product->probe_a_field.calibrate_input_sequence), 1u + 10u + 4u * (1u + 1u + 13u) + 1u);
  EXPECT_EQ(queued(product->target_a.calibrate_input_sequence), 1u + 10u + 1u + 1u + 13u + 1u);
  // A voltage input whose selected option is no front end: the
  // configuration, the meter and the reset only.
  product->probe_b_temperature.frontend.value.set("none");
  ASSERT_EQ(product->probe_b_temperature.selectedFrontend(), nullptr);
  product->probe_b_temperature_frontend.voltage_gain.value.set(1.5);
  EXPECT_EQ(queued(product->probe_b_temperature.calibrate_input_sequence), 1u + 10u + 1u);
  EXPECT_EQ(product->probe_b_temperature_frontend.voltage_gain.value.get(), 1.5);
  product->probe_b_temperature.frontend.value.set("0");
}

// The zeros of the four voltage inputs once, then of both field inputs in
// every range: each is the offset its simulated input shows.
TEST_F(Rz6Calibration, AnOffsetRunStoresEveryZero) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  const double offsets[] = {0.012, -0.034, 0.0071, 0.02, -0.015, 0.5, 0.041, 0.5};
  for (std::size_t c = 0; c < 8; ++c) setInput(c, offsets[c]);
  make();
  std::mutex mutex;
  std::vector<std::string> ranges;
  product->range.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.push_back(product->range.value.get());
  });
  product->range.value.set("1");
  startAcquisition();
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  ASSERT_TRUE(ended(sequence, 120s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  for (std::size_t c = 0; c < 8; ++c)
    channel(c).forEachFrontend([&](FrontendIO& frontend) {
      auto& amplifier = dynamic_cast<INAFrontendIO&>(frontend);
      EXPECT_NEAR(amplifier.voltage_offset.value.get(), offsets[c] * 1000.0, 0.5) << c << " " << frontend.getName();
    });
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ranges, (std::vector<std::string>{"1", "0", "1", "2", "3", "0"}));
  }
  expectNormalSettings();
}

// A gain run of field input A, whose converter sees the meter's voltage 1 %
// high: every range's front end fits to 1.01, in range order, and the run
// ends on range "0" although the last range calibrated was "3".
TEST_F(Rz6Calibration, AFieldGainRunWalksTheRangesAndEndsOnTheFirst) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  simulated->analog().setSource(
      "zek5/in5", std::make_shared<test::ScaledMeterSource>(meter, sim::SourceMeter::Function::voltage, 1.01));
  make(withMeter());
  for (auto& frontend : product->probe_a_field_frontends) frontend->voltage_gain.value.set(1.0);
  std::mutex mutex;
  std::vector<std::string> visits;
  cal().measured_input.collecting.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (!cal().measured_input.collecting.value.get()) return;
    std::lock_guard<std::mutex> lock(mutex);
    visits.push_back(product->probe_a_field.frontend.value.get());
  });
  product->probe_field_units.value.set("kg");
  startAcquisition();
  SequenceNode& sequence = product->probe_a_field.calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(ended(sequence, 180s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  EXPECT_EQ(cal().measured_input.observedIO(), &product->probe_a_field);
  for (std::size_t r = 0; r < 4; ++r)
    EXPECT_NEAR(product->probe_a_field_frontends[r]->voltage_gain.value.get(), 1.01, 1e-3) << r;
  for (auto& frontend : product->probe_b_field_frontends) EXPECT_EQ(frontend->voltage_gain.value.get(), 1.0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> expected;
    for (const char* name : kRz6CalRanges) expected.insert(expected.end(), 2, name);
    EXPECT_EQ(visits, expected);
  }
  EXPECT_EQ(meter.state().source_function, sim::SourceMeter::Function::voltage);
  expectNormalSettings();
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
}

// Runs that cannot finish: nothing they measured is kept, resetState runs,
// and one fault names the sequence and the failed step.
TEST_F(Rz6Calibration, AFailedRunKeepsTheCalibrationAndResets) {
  struct Row {
    const char* name;
    bool reachable;
    bool offsets;
    std::function<void(Rz6Calibration&)> arrange;
    const char* where;
  };
  const Row rows[] = {
      {"the meter out of reach", false, false, [](Rz6Calibration&) {}, "the connection to the source meter"},
      {"a level the meter never settles on", true, false, [](Rz6Calibration& t) { t.meter.stickReadings(1e-9); },
       "the settling of the source level"},
      {"a zero still measuring at the time-out", true, true,
       [](Rz6Calibration& t) {
         // No packets flow: a measurement of 60 s runs past the await's 10 s.
         t.product->target_a_frontend.voltage_offset.measurement_duration.value.set(60.0);
       },
       "the zeros of the voltage inputs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(row.reachable ? withMeter() : withMeter(rz6cal_closed_port()));
    for (INAFrontendIO* frontend : frontends()) {
      frontend->voltage_offset.value.set(0.7);
      frontend->voltage_gain.value.set(1.3);
    }
    row.arrange(*this);
    product->probe_temperature_units.value.set("f");
    const std::size_t faults_before = root.faults().size();
    SequenceNode& sequence =
        row.offsets ? cal().offset_sequence : product->probe_b_field.calibrate_input_sequence;
    sequence.start();
    ASSERT_TRUE(ended(sequence, 60s));
    EXPECT_EQ(sequence.state.value.get(), "failed");
    const std::vector<std::string> faults = root.faults();
    ASSERT_EQ(faults.size(), faults_before + 1);
    EXPECT_NE(faults.back().find(sequence.getLabel() + " failed at " + row.where), std::string::npos)
        << faults.back();
    for (INAFrontendIO* frontend : frontends()) {
      SCOPED_TRACE(frontend->getPath());
      EXPECT_EQ(frontend->voltage_offset.value.get(), 0.7);
      EXPECT_EQ(frontend->voltage_gain.value.get(), 1.3);
      EXPECT_FALSE(frontend->voltage_offset.isRunning());
    }
    expectNormalSettings();
    meter.unstickReadings();
  }
}

}  // namespace
