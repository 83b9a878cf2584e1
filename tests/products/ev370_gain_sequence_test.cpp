// The EV370 calibration's gain sequences and its universal test fixture
// client, against the simulated fixture in the test's device root and the
// simulated source meter on 127.0.0.1: the fixture's files and the
// connection state, the levels and gains, the sequences' steps, and runs
// that end early (a fixture that does not answer, a run that fails). A whole
// run in real time is ev370_gain_run_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Ev370CalibrationBoard.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Ev370GainSequence : test::Ev370CalibrationBoard {
  const std::vector<double> before = {1.11, 1.12, 1.13, 1.14, 1.15, 1.16, 1.17, 1.18};

  std::size_t errorLines(test::CapturedOutput& output) {
    std::size_t errors = 0;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0) ++errors;
    return errors;
  }
  void expectGainsBefore(const char* what) {
    for (std::size_t ch = 0; ch < 128; ++ch) ASSERT_EQ(gains(ch), before) << what << " channel " << ch;
  }
};

TEST_F(Ev370GainSequence, TheClientWritesTheFixturesValuesAndTheMirrorsFollowOnlySuccessfulWrites) {
  make();
  EV370Calibration& c = cal();
  EXPECT_TRUE(c.state_connect.value.isUnset()) << "no value before the first exchange";
  EXPECT_TRUE(c.checkConnection());
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_EQ(c.state_connect.color.get(), "green");

  EXPECT_TRUE(c.writeEnable(true));
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
  EXPECT_TRUE(c.enable_128_channel.value.get());
  EXPECT_TRUE(c.writeSource("external"));
  EXPECT_EQ(fixtureValue("source"), "\"external\"");
  EXPECT_TRUE(c.writeChannel(17));
  EXPECT_EQ(fixtureValue("zek6_channel"), "17");
  EXPECT_EQ(c.selected_channel.value.get(), 17);
  fixture->poll();
  EXPECT_EQ(fixture->routedInput(), inputOfTester(17));
  EXPECT_GT(test::open_files_below(fixture->folder()), 0) << "the client keeps its files open";

  // The mirrors' own changes are written (posted to the root's service).
  c.selected_channel.value.set(90);
  EXPECT_EQ(fixtureValue("zek6_channel"), "90");
  c.enable_128_channel.value.set(false);
  EXPECT_EQ(fixtureValue("zek6_enable"), "false");

  // The fixture restarted with files that take no write: a failed exchange
  // closes the client's files, and the mirrors keep what was last written.
  c.ev370_test_client.closeFiles();
  fixture->setUnwritable("zek6_channel", true);
  fixture->setUnwritable("zek6_enable", true);
  EXPECT_FALSE(c.writeChannel(18));
  EXPECT_EQ(c.state_connect.value.get(), "not connected");
  EXPECT_EQ(c.state_connect.color.get(), "red");
  EXPECT_EQ(c.selected_channel.value.get(), 90);
  EXPECT_EQ(test::open_files_below(fixture->folder()), 0) << "the client's files are closed";
  EXPECT_TRUE(c.writeSource("external"));
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_FALSE(c.writeEnable(true));
  EXPECT_FALSE(c.enable_128_channel.value.get());
  EXPECT_EQ(test::open_files_below(fixture->folder()), 0);
  fixture->setUnwritable("zek6_channel", false);
  fixture->setUnwritable("zek6_enable", false);

  // Another host, where no fixture answers, then the fixture's again: the
  // reconnection writes the mirrors' values.
  c.ev370_test_client.hostname.value.set("elsewhere");
  EXPECT_EQ(c.state_connect.value.get(), "not connected");
  const std::string unchanged = fixtureValue("zek6_channel");
  c.selected_channel.value.set(33);
  EXPECT_EQ(fixtureValue("zek6_channel"), unchanged);
  c.enable_128_channel.value.set(true);
  c.ev370_test_client.hostname.value.set(EV370Calibration::kFixtureHost);
  EXPECT_EQ(c.state_connect.value.get(), "connected");
  EXPECT_EQ(fixtureValue("zek6_channel"), "33");
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
}

TEST_F(Ev370GainSequence, ADevicePathThatIsNoIOPathFailsEveryExchangeAndWritesNothing) {
  make();
  EV370Calibration& c = cal();
  device.write("/root/config/zek6_enable/value.json", "false");
  for (const char* bad : {"/../../root/config", "/universal_test/..", "universal_test", "/universal_test/./x",
                          "/universal_test/", "//universal_test", "/universal test", "/"}) {
    c.setConnected(true);
    c.device_path.value.set(bad);
    const std::string listing = test::list_root(device);
    const std::vector<std::function<bool()>> exchanges = {[&] { return c.checkConnection(); },
                                                          [&] { return c.writeEnable(true); },
                                                          [&] { return c.writeChannel(3); },
                                                          [&] { return c.writeSource("external"); }};
    for (const auto& exchange : exchanges) {
      test::CapturedOutput output;
      EXPECT_FALSE(exchange()) << bad;
      EXPECT_EQ(errorLines(output), 1u) << bad << "\n" << output.text();
      EXPECT_EQ(c.state_connect.value.get(), "not connected") << bad;
    }
    EXPECT_EQ(test::list_root(device), listing) << bad;
  }
  EXPECT_FALSE(c.enable_128_channel.value.get());
  EXPECT_EQ(c.selected_channel.value.get(), 1);
  c.device_path.value.set("/universal_test");
  EXPECT_TRUE(c.checkConnection());
}

TEST_F(Ev370GainSequence, AnUnreachableFixtureStopsEitherSequenceBeforeAnythingChanges) {
  make();
  EV370Calibration& c = cal();
  setAllGains(before);
  adc().integration_frequency.value.set(1000.0);
  adc().sample_units.value.set("pa");
  ASSERT_EQ(adc().pin_mapping_mode.value.get(), "default_mapping");
  fixture->setAbsent(true);
  for (SequenceNode* sequence : {&c.current_range_sequence, &c.all_ranges_sequence}) {
    const std::size_t faults = root.faults().size();
    sequence->start();
    ASSERT_TRUE(ended(*sequence, 30s)) << sequence->getName();
    EXPECT_NE(state(*sequence), "complete") << sequence->getName();
    EXPECT_NE(state(*sequence), "failed") << "stopped, not failed: " << sequence->getName();
    EXPECT_EQ(c.state_connect.value.get(), "not connected");
    EXPECT_EQ(c.state_connect.color.get(), "red");
    expectGainsBefore(sequence->getName());
    EXPECT_EQ(adc().integration_frequency.value.get(), 1000.0);
    EXPECT_EQ(adc().sample_units.value.get(), "pa");
    EXPECT_EQ(adc().pin_mapping_mode.value.get(), "default_mapping");
    EXPECT_EQ(c.current_range_progress.value.get(), 0.0);
    EXPECT_FALSE(c.keithley.enabled.isTrue()) << "the meter is not reached";
    EXPECT_FALSE(c.enable_128_channel.value.get());
    EXPECT_EQ(root.faults().size(), faults);
  }
  EXPECT_EQ(test::open_files_below(device.dir() + "/net"), 0);
}

// The meter answers no line: the run fails at its connection, after the
// preparation, long enough to change the channel while it runs.
TEST_F(Ev370GainSequence, TheSelectedChannelIsWrittenOnlyWhileNoGainSequenceRuns) {
  meter.setSilent(true);
  make();
  EV370Calibration& c = cal();
  setAllGains(before);
  adc().integration_frequency.value.set(1000.0);
  adc().sample_units.value.set("pa");
  ASSERT_TRUE(c.writeChannel(5));
  c.current_range_sequence.start();
  // Prepared: the fixture enabled on the external source, the board at
  // 2000 Hz and 10 Hz, in the fixture's order and in nA.
  ASSERT_TRUE(test::wait_until(
      [&] { return adc().sample_units.value.get() == "na" && gains(127)[7] == 1.0; }, 10s));
  EXPECT_EQ(fixtureValue("source"), "\"external\"");
  EXPECT_EQ(fixtureValue("zek6_enable"), "true");
  EXPECT_TRUE(c.enable_128_channel.value.get());
  EXPECT_EQ(adc().pin_mapping_mode.value.get(), "ut_mapping");
  EXPECT_EQ(adc().integration_frequency.value.get(), 2000.0);
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(c.measured_input.sample_count.value.get(), 2u);
  EXPECT_EQ(gains(3)[7], 1.0) << "the selected range's gains at 1 for the run";
  ASSERT_TRUE(c.gainRunning());
  c.selected_channel.value.set(99);
  EXPECT_EQ(fixtureValue("zek6_channel"), "5");

  ASSERT_TRUE(ended(c.current_range_sequence, 60s));
  EXPECT_EQ(state(c.current_range_sequence), "failed");
  ASSERT_EQ(root.faults().size(), 1u);
  EXPECT_NE(root.faults()[0].find("Current Range failed at the connection to the source meter"), std::string::npos)
      << root.faults()[0];
  expectGainsBefore("after the failed run");
  EXPECT_EQ(fixtureValue("zek6_channel"), "5");
  // Nothing of the preparation is put back.
  EXPECT_EQ(adc().pin_mapping_mode.value.get(), "ut_mapping");
  EXPECT_EQ(adc().sample_units.value.get(), "na");
  c.selected_channel.value.set(77);
  EXPECT_EQ(fixtureValue("zek6_channel"), "77");
}

// Each fault in a current-range run with the board converting in real time:
// the run fails by the rules of a calibration run, names the step and the
// channel, and the selected range keeps the gains it had.
TEST_F(Ev370GainSequence, AFailureFailsTheRunAndPutsTheRangesGainsBack) {
  make();
  EV370Calibration& c = cal();
  setAllGains(before);
  startAcquisition();
  // Tester channel 1's input, and the factory channel whose offset the board
  // channel reading it takes.
  const std::int32_t first = inputOfTester(1);
  const std::int32_t factory = adc().pin_mapping_mode.default_mapping.unmapIndex(static_cast<std::uint32_t>(first));
  ASSERT_GE(factory, 0);
  auto prepared = [&] {
    return test::wait_until(
        [&] { return adc().sample_units.value.get() == "na" && c.current_range_sequence.running(); }, 20s);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;  // before the start
    std::function<void()> during;   // once the run is prepared
    std::function<void()> mend;
    // The failed step, or the start of either of two where the run's timing
    // decides.
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the fixture gone", [] {},
       [&] {
         ASSERT_TRUE(test::wait_until([&] { return fixtureValue("zek6_channel") == "2"; }, 60s));
         fixture->setAbsent(true);
       },
       [&] {
         // Back with new files: the client's descriptors of the old ones
         // would write where the fixture no longer reads.
         fixture->setAbsent(false);
         c.reconnect();
       },
       // Gone before the next selection, or before the channel last
       // selected was measured: no current reaches it then.
       {"the fixture's selection of channel ", "the reading of channel "}},
      {"a level that never settles", [&] { meter.stickReadings(1e-3); }, [] {}, [&] { meter.unstickReadings(); },
       {"the settling of the source level at 10 % of the maximum current"}},
      {"a measurement that does not finish", [] {},
       [&] { c.measured_input.sample_count.value.set(100000u); }, [] {}, {"the measurement of channel 1 at 10 %"}},
      {"no current on the channel", [&] { fixture->misroute(1, inputOfTester(2)); }, [] {},
       [&] { fixture->misroute(1, -1); }, {"the reading of channel 1 at 10 % (0 nA)"}},
      {"a negative reading", [&] { firmware().setInputGain(static_cast<unsigned>(first), -1.0); }, [] {},
       [&] { firmware().setInputGain(static_cast<unsigned>(first), 1.0); }, {"the reading of channel 1 at 10 % (-"}},
      {"a reading that is not finite",
       [&] {
         c.offset_calibration.background_offsets[static_cast<std::size_t>(factory)].value.set(
             std::numeric_limits<double>::infinity());
       },
       [] {}, [&] { c.offset_calibration.background_offsets[static_cast<std::size_t>(factory)].value.set(0.0); },
       {"the reading of channel 1 at 10 % (-inf nA)", "the reading of channel 1 at 10 % (nan nA)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t faults = root.faults().size();
    k.arrange();
    adc().sample_units.value.set("pa");
    c.current_range_sequence.start();
    ASSERT_TRUE(prepared());
    k.during();
    ASSERT_TRUE(ended(c.current_range_sequence, 120s));
    EXPECT_EQ(state(c.current_range_sequence), "failed");
    EXPECT_TRUE(test::wait_until([&] { return c.current_range_sequence.state.color.get() == "red"; }, 10s));
    const std::vector<std::string> all = root.faults();
    ASSERT_EQ(all.size(), faults + 1);
    const std::string& fault = all.back();
    bool named = false;
    for (const std::string& step : k.steps) named = named || fault.find("Current Range failed at " + step) != std::string::npos;
    EXPECT_TRUE(named) << fault << "\nrouted to " << fixture->routedInput() << " (input " << first << "), fixture channel "
                       << fixture->channel() << ", meter level " << meter.state().level << ", readback "
                       << c.keithley.measure_readback.value.get();
    EXPECT_EQ(fault.find("Current Range failed at "), fault.rfind("Current Range failed at ")) << fault;
    EXPECT_NE(fault.find("calibration"), std::string::npos) << "names the calibration: " << fault;
    expectGainsBefore(k.name);
    EXPECT_EQ(c.keithley.source_value.value.get(), 0.0) << "the run ends with the level at 0";
    k.mend();
  }
}

// The client's last reading equals the first level, but the meter stopped
// answering readings before the run (an error line ends the client's reading
// loop) and would now read 1 mA: the reading from before the level was
// commanded never settles it, and the run fails at the first level.
TEST_F(Ev370GainSequence, AReadingFromBeforeTheLevelWasCommandedNeverSettlesIt) {
  make();
  EV370Calibration& c = cal();
  setAllGains(before);
  startAcquisition();
  adc().integration_frequency.value.set(2000.0);
  const double level = c.rangeLevels().first * 1e-9;
  ASSERT_GT(level, 0.0);
  meter.stickReadings(level);
  c.keithley.enabled.value.set(true);
  auto read_requests = [&] {
    std::size_t n = 0;
    for (const std::string& line : meter.lines()) n += line == "print(smu.measure.read())" ? 1 : 0;
    return n;
  };
  // The meter writes its readings with seven digits.
  auto at_level = [&] { return std::fabs(c.keithley.measure_readback.value.get() - level) < 1e-6 * level; };
  ASSERT_TRUE(test::wait_until(at_level, 30s));
  meter.failReadings(1);
  // The loop has ended once the requests stop coming.
  std::size_t seen = read_requests();
  ASSERT_TRUE(test::wait_until(
      [&] {
        const std::size_t now = read_requests();
        if (now != seen) {
          seen = now;
          return false;
        }
        std::this_thread::sleep_for(300ms);
        return read_requests() == seen;
      },
      30s));
  meter.stickReadings(1e-3);
  ASSERT_TRUE(at_level()) << c.keithley.measure_readback.value.get();

  c.current_range_sequence.start();
  ASSERT_TRUE(ended(c.current_range_sequence, 120s));
  EXPECT_EQ(state(c.current_range_sequence), "failed");
  ASSERT_EQ(root.faults().size(), 1u);
  EXPECT_NE(root.faults()[0].find("Current Range failed at the settling of the source level at 10 % of the maximum current"),
            std::string::npos)
      << root.faults()[0];
  expectGainsBefore("after the failed run");
  meter.unstickReadings();
}

TEST_F(Ev370GainSequence, TheLevelsFollowTheMaximumCurrentAndTheGainsTheRatioOfSourcedToRead) {
  make();
  EV370Calibration& c = cal();
  const double full_scale_pc[8] = {12, 50, 100, 150, 200, 250, 300, 350};
  adc().integration_frequency.value.set(2000.0);
  for (unsigned r = 0; r < 8; ++r) {
    adc().range.value.set(std::to_string(r));
    // Twice the full-scale charge per integration, in nA.
    const double maximum = 2.0 * full_scale_pc[r] * 2000.0 * 1e-3;
    EXPECT_NEAR(c.rangeLevels().first, 0.1 * maximum, 1e-9) << r;
    EXPECT_NEAR(c.rangeLevels().second, 0.9 * maximum, 1e-9) << r;
  }
  adc().maximum_current.value.set(350.0);
  EXPECT_NEAR(c.rangeLevels().first, 35.0, 1e-12);
  EXPECT_NEAR(c.rangeLevels().second, 315.0, 1e-12);

  setAllGains(before);
  adc().range.value.set("3");
  adc().pin_mapping_mode.value.set("ut_mapping");
  c.readings.assign(2, std::vector<double>(128, 0.0));
  for (std::size_t i = 0; i < 128; ++i) {
    c.readings[0][i] = 35.0;
    c.readings[1][i] = 315.0;
  }
  c.readings[0][9] = 17.5;
  c.readings[1][9] = 157.5;
  c.storeGains(35.0, 315.0);
  for (std::size_t i = 0; i < 128; ++i) {
    std::vector<double> expected = before;
    expected[3] = i == 9 ? 2.0 : 1.0;
    ASSERT_EQ(gains(i), expected) << i;
  }
  // Tester channel 10's gain converts the board channel that reads its
  // input, in the tester's order and after a return to the factory order.
  EXPECT_FLOAT_EQ(adc().gain[9].load(), 2.0f);
  adc().pin_mapping_mode.value.set("default_mapping");
  const std::int32_t reader = channelReading(inputOfTester(10));
  ASSERT_GE(reader, 0);
  for (std::int32_t ch = 0; ch < 128; ++ch)
    ASSERT_FLOAT_EQ(adc().gain[static_cast<std::size_t>(ch)].load(), ch == reader ? 2.0f : 1.0f) << ch;
}

TEST_F(Ev370GainSequence, TheStepsOfBothSequences) {
  make();
  EV370Calibration& c = cal();
  // The meter's steps as the base queues them (on sequences of no tree).
  SequenceNode meter_steps(VTree().set("name", "meter_steps"));
  c.queueKeithleySourceCurrent(meter_steps);
  const std::size_t source_current = meter_steps.size();
  meter_steps.clear();
  c.queueKeithleySourceToleranceWait(meter_steps, 1e-9, 0.01);
  const std::size_t level = meter_steps.size();

  SequenceNode one(VTree().set("name", "one"));
  c.queueRangeSequence(one);
  // The fixture check, the preparation, the meter, two levels of 128
  // channels of five steps (selection, wait, start, await, reading), the
  // gains; then the restore step.
  const std::size_t range = 2 + source_current + 2 * level + 2 * 128 * 5 + 1;
  EXPECT_EQ(one.size(), range + 1);

  // Option "7" hidden: seven ranges, each its selection, its wait, its
  // steps and its progress, after the first progress step.
  static_cast<ButtonIO*>(adc().range.findChild("7"))->hidden.set(true);
  SequenceNode all(VTree().set("name", "all"));
  c.queueAllRangesSequence(all);
  EXPECT_EQ(all.size(), 1 + 7 * (1 + 1 + range + 1) + 1);
  // The calibration keeps its open runs on the sequences: it goes first.
  test::stop_and_destroy(product);
}

// The first range of an all-ranges run, stopped in its first level: the
// run selects the first visible range and sources 10 % of that range's own
// maximum current at 2000 Hz; the stop puts that range's gains back.
TEST_F(Ev370GainSequence, AnAllRangesRunSourcesEachRangeOnItsOwnFullScale) {
  make();
  EV370Calibration& c = cal();
  setAllGains(before);
  adc().integration_frequency.value.set(500.0);
  ASSERT_EQ(adc().range.value.get(), "7");
  c.all_ranges_progress.value.set(0.5);
  startAcquisition();
  c.all_ranges_sequence.start();
  auto sourced = [&] {
    for (const std::string& line : meter.lines())
      if (line.rfind("smu.source.level = ", 0) == 0 && std::strtod(line.c_str() + 19, nullptr) != 0.0)
        return std::strtod(line.c_str() + 19, nullptr);
    return 0.0;
  };
  ASSERT_TRUE(test::wait_until([&] { return sourced() != 0.0; }, 60s));
  EXPECT_EQ(adc().range.value.get(), "0");
  // Range 0 (12 pC) at 2000 Hz: 48 nA full scale, 4.8 nA sourced.
  EXPECT_NEAR(sourced(), 4.8e-9, 1e-16);
  EXPECT_EQ(c.all_ranges_progress.value.get(), 0.0);
  ASSERT_TRUE(test::wait_until([&] { return c.current_range_progress.value.get() > 0.0; }, 60s));
  EXPECT_EQ(c.current_range_progress.value.get(), static_cast<double>(1.0f / 257.0f));
  EXPECT_EQ(gains(0)[0], 1.0) << "range 0 cleared for the run";
  c.all_ranges_sequence.stop();
  ASSERT_TRUE(ended(c.all_ranges_sequence, 30s));
  ASSERT_TRUE(test::wait_until([&] { return gains(127) == before; }, 10s));
  expectGainsBefore("after the stop");
  EXPECT_TRUE(root.faults().empty());
}

TEST_F(Ev370GainSequence, TheTestDevicePanel) {
  make();
  cal().setConnected(false);
  HTML panel("div");
  cal().renderTestDevice(panel);
  ASSERT_EQ(panel.childCount(), 1u);
  const HTML& details = panel.child(0);
  EXPECT_EQ(details.tag(), "details");
  EXPECT_NE(details.attribute("open"), nullptr);
  ASSERT_EQ(details.childCount(), 4u) << test::written(details);
  const HTML& summary = details.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  const std::string html = test::written(summary);
  EXPECT_NE(html.find("series-configuration"), std::string::npos) << html;
  const auto label = html.find("Universal Test Device");
  EXPECT_NE(label, std::string::npos) << html;
  EXPECT_NE(html.find("bp5-label grow-1"), std::string::npos) << html;
  const std::vector<const HTML*> tags = test::all(summary, "x-state-tag");
  ASSERT_EQ(tags.size(), 1u) << html;
  EXPECT_NE(test::attr(*tags[0], "class").find("x-compact"), std::string::npos) << html;
  EXPECT_NE(test::written(*tags[0]).find("state_connect"), std::string::npos) << html;
  EXPECT_LT(label, html.find("x-state-tag"));
  // The previews of the host name, the output enable and the channel.
  const char* names[] = {"ev370_test_client/hostname", "enable_128_channel", "selected_channel"};
  for (std::size_t i = 0; i < 3; ++i) {
    const HTML& preview = details.child(i + 1);
    EXPECT_NE(test::written(preview).find(names[i]), std::string::npos) << test::written(preview);
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline"), std::string::npos) << test::written(preview);
  }

  // The page holds it in the gains section, after the meter and before the sequences.
  HTML page("div");
  cal().renderContentHTML(page);
  const std::string all = test::written(page);
  EXPECT_LT(all.find("Gains Calibration"), all.find("Universal Test Device"));
  EXPECT_LT(all.find("Universal Test Device"), all.rfind(" Current Range"));
}

}  // namespace
