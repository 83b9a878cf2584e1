// The helium chamber controller on the simulated AM335x with the simulated
// chamber: its construction, the command supervision, the automatic start,
// the actions against their permits, the volumes and times, the flow
// controllers, the lamps, the messages, the relay that needs a working
// oxygen sensor, a purge to "ready" and a sleep cycle on the chamber, and
// the actions racing the control step.
#include "products/JA52.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "products/Ja52Bench.h"
#include "support/HtmlElements.h"

namespace {

using Ja52Test = test::Ja52Bench;

// The readback volts of a flow on a controller of the full scale.
double ja52_volts(double ccm, double full_scale) { return ccm / full_scale * 5.0; }

TEST_F(Ja52Test, ConstructionPadsLabelsChildrenAndTheirPermits) {
  for (const char* name : {"ja52", "JA52"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
  board->memory().clearWriteLog();
  JA52& c = make(VTree().set("detail", "Chamber 2"));
  EXPECT_EQ(c.label.get(), "JA52");
  EXPECT_EQ(c.icon.get(), "dashboard");
  EXPECT_EQ(c.detail.get(), "Chamber 2");
  // The serial port's pads, receive first, after the board's own.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
  for (const auto& write : board->memory().writeLog())
    if (write.physical == 0x44E108C4 || write.physical == 0x44E108C0) pads.emplace_back(write.physical, write.value);
  ASSERT_GE(pads.size(), 2u);
  EXPECT_EQ(pads[0], std::make_pair(std::uint64_t{0x44E108C4}, std::uint32_t{0x3C}));
  EXPECT_EQ(pads[1], std::make_pair(std::uint64_t{0x44E108C0}, std::uint32_t{4}));

  const char* lines[] = {"Relay Watchdog", "Relay Command", "Small Vent Valve", "Large Vent Valve", "Feed Valve",
                         "Supply Valve"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(c.connector_lines[i]->label.get(), lines[i]) << i;
  EXPECT_EQ(c.din1.channels[0].label.get(), "Supply Over");
  EXPECT_EQ(c.din1.channels[2].label.get(), "Supply Under");
  EXPECT_EQ(c.din2.channels[0].label.get(), "Relay Sense");
  EXPECT_FALSE(c.transceiver.channels[5].value.get()) << "lcd0_dr";
  EXPECT_TRUE(c.transceiver.channels[7].value.get()) << "gpio_dr";

  EXPECT_TRUE(c.valve_vent_large.permit.safe_polarity.isTrue());
  for (const Valve* valve : {&c.valve_supply, &c.valve_feed, &c.valve_vent_small})
    EXPECT_TRUE(valve->permit.safe_polarity.isFalse()) << valve->getName();
  EXPECT_TRUE(c.relay.automatically_close.isTrue());
  EXPECT_EQ(c.mfc_large.maximum_flow_rate.value.get(), 5000);
  EXPECT_EQ(c.mfc_small.maximum_flow_rate.value.get(), 30);
  EXPECT_EQ(c.mfc_large.pid.integral_min.value.get(), -500);
  EXPECT_EQ(c.mfc_small.pid.ki.value.get(), 5);
  EXPECT_EQ(c.vent_button.software_button.label.get(), "Vent");
  EXPECT_EQ(c.operate_button.software_button.icon.get(), "play");
  EXPECT_EQ(c.purge_permit.interlocks().size(), 4u);
  EXPECT_EQ(c.valve_supply.permit.interlocks().size(), 3u);
  EXPECT_EQ(c.valve_feed.permit.interlocks().size(), 1u);
  EXPECT_EQ(c.valve_vent_large.permit.interlocks().size(), 2u);
  EXPECT_EQ(c.valve_vent_small.permit.interlocks().size(), 1u);
  // The relay's sense agreement interlock beside the seven of the node.
  EXPECT_EQ(c.relay.permit.interlocks().size(), 8u);
  EXPECT_EQ(c.oxygen_interlock.upper_limit.store.get(), "config");
  EXPECT_EQ(c.sleep_volume.store.get(), "hourmeter");
  EXPECT_TRUE(c.purge_time.reset_button.hidden.get());

  // At start both vents open and the command is "vent".
  EXPECT_EQ(command(), "vent");
  EXPECT_TRUE(c.valve_vent_large.isOpened());
  EXPECT_TRUE(c.valve_vent_small.isOpened());
  step();
  EXPECT_TRUE(chamber->valveOpen(sim::HeliumChamber::Valve::large_vent));
  EXPECT_TRUE(chamber->valveOpen(sim::HeliumChamber::Valve::small_vent));
  EXPECT_FALSE(chamber->valveOpen(sim::HeliumChamber::Valve::supply));
  EXPECT_EQ(nodeState(), "vented");
}

TEST_F(Ja52Test, AValueOtherThanTheFourCommandsBecomesVentAtTheNextStep) {
  JA52& c = make();
  ready();
  for (const char* command : {"purge", "maintain", "sleep"}) {
    c.command_state.value.set(command);
    c.command_state.value.set("dance");
    EXPECT_EQ(this->command(), "dance");
    step();
    EXPECT_EQ(this->command(), "vent") << command;
    EXPECT_EQ(c.command_state.color.get(), "red");
  }
}

TEST_F(Ja52Test, TheAutomaticStartWaitsTheDelayWithinZeroToFiveSeconds) {
  JA52& c = make();
  ASSERT_EQ(root.delays.size(), 1u);
  EXPECT_EQ(root.delays[0], 2000u);
  struct Row {
    double seconds;
    std::uint64_t ms;
  };
  const Row rows[] = {{10, 5000}, {5, 5000}, {0.25, 250}, {0, 0}, {-3, 0},
                      {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 5000}};
  for (const Row& row : rows) {
    c.automatic_operate_delay.value.set(row.seconds);
    EXPECT_EQ(c.operateDelayMs(), row.ms) << row.seconds;
  }
  // The automatic start is the operate action.
  ready();
  runTimeouts();
  EXPECT_EQ(command(), "purge");
}

TEST_F(Ja52Test, TheAutomaticStartOfAControllerThatIsGoneDoesNothing) {
  make();
  auto pending = root.timeouts;
  test::stop_and_destroy(ja52);
  for (auto& timeout : pending) timeout();
  SUCCEED();
}

TEST_F(Ja52Test, OperateAndSleepWithTheSupplyPermitRevoked) {
  JA52& c = make();
  ready();
  c.purge_time.value.set(3.0);
  c.purge_volume.value.set(4.0);
  // Over pressure on the supply: its switch opens.
  chamber->setSupplyOverPressure(true);
  step();
  ASSERT_TRUE(c.valve_supply.permit.isRevoked());
  c.operate();
  EXPECT_EQ(c.purge_time.value.get(), 0.0);
  EXPECT_EQ(c.purge_volume.value.get(), 0.0);
  EXPECT_EQ(command(), "vent");
  EXPECT_FALSE(c.valve_supply.isOpened());
  EXPECT_FALSE(c.valve_feed.isOpened());

  // The sleep button changes nothing else.
  c.sleep_button.software_button.value.set(true);
  EXPECT_EQ(command(), "vent");
  EXPECT_TRUE(c.valve_vent_large.isOpened());
  EXPECT_TRUE(c.valve_vent_small.isOpened());
  EXPECT_FALSE(c.valve_supply.isOpened());

  // A remote sensor that is not ready revokes the permit too.
  chamber->setSupplyOverPressure(false);
  step();
  ASSERT_TRUE(c.valve_supply.permit.isGranted());
  run(3.5, true);
  ASSERT_EQ(c.remote_sensor.state.value.get(), "not_ready");
  c.operate();
  EXPECT_EQ(command(), "vent");
  EXPECT_FALSE(c.valve_supply.isOpened());
}

TEST_F(Ja52Test, VolumesAndTimesCountOnlyFlowsAboveTheirFloors) {
  JA52& c = make();
  ready();
  // The readbacks set by hand; the steps below leave the ADC alone.
  const auto flows = [&c](double large, double small) {
    c.adc.channels[7].value.set(ja52_volts(large, 5000));
    c.adc.channels[6].value.set(ja52_volts(small, 30));
  };
  // A minute, then a reading of the oxygen sensor, whose watchdog would
  // otherwise have tripped and vented the chamber.
  const auto minute = [this, &c] {
    test::TimerClockedTest::step(60.0);
    oxygen(0.2);
    c.evaluate();
  };
  c.evaluate();
  struct Row {
    double large, small;
    double total_cc, purge_min;
  };
  const Row rows[] = {
      {0.05, 0.05, 0, 0},    // at the floor: nothing
      {0.06, 0.0, 0.06, 0},  // counted, but not above 0.1 for the purge time
      {0.2, 0.04, 0.2, 1},   // the small one at its floor adds nothing
      {10, 2, 12, 1},
  };
  for (const Row& row : rows) {
    flows(row.large, row.small);
    const double total = c.total_flow_volume.value.get();
    const double purge = c.purge_time.value.get();
    minute();
    EXPECT_NEAR(c.total_flow_volume.value.get() - total, row.total_cc * 0.001, 1e-9) << row.large;
    EXPECT_NEAR(c.purge_time.value.get() - purge, row.purge_min, 1e-9) << row.large;
  }
  EXPECT_EQ(command(), "vent") << "the purge time runs in any command state";
  EXPECT_NEAR(c.purge_volume.value.get(), 0.0122, 1e-9);

  // Leak rate: 0 until the sleep time runs; the button zeroes all three.
  EXPECT_TRUE(c.leak_rate.value.isUnset());
  c.resetLeakTest();
  EXPECT_EQ(c.leak_rate.value.get(), 0.0);
  c.sleep();
  ASSERT_EQ(command(), "sleep");
  flows(0, 3);
  c.evaluate();  // sleep_time 0 before: the rate stays 0
  EXPECT_EQ(c.leak_rate.value.get(), 0.0);
  minute();
  minute();
  EXPECT_NEAR(c.sleep_time.value.get(), 2.0, 1e-6);
  EXPECT_NEAR(c.sleep_volume.value.get(), 6.0, 1e-6);
  EXPECT_NEAR(c.leak_rate.value.get(), 3.0, 1e-6);
  c.reset_leak_button.value.set(true);
  EXPECT_EQ(c.sleep_volume.value.get(), 0.0);
  EXPECT_EQ(c.sleep_time.value.get(), 0.0);
  EXPECT_EQ(c.leak_rate.value.get(), 0.0);
}

TEST_F(Ja52Test, WithTheFeedClosedBothFlowControllersAreManualAtZero) {
  JA52& c = make();
  ready(5.0);
  c.operate();
  ASSERT_EQ(command(), "purge");
  step();
  EXPECT_EQ(c.mfc_large.mode.value.get(), "pid");
  for (const char* command : {"purge", "maintain", "sleep", "vent"}) {
    c.command_state.value.set(command);
    c.valve_feed.close();
    step();
    for (const FlowController* mfc : {&c.mfc_large, &c.mfc_small}) {
      EXPECT_EQ(mfc->mode.value.get(), "manual") << command;
      EXPECT_EQ(mfc->flow_command.value.get(), 0.0) << command;
    }
  }
}

TEST_F(Ja52Test, PurgeMaintainAndBackOnTheOxygenInterlockAndThePurgePermit) {
  JA52& c = make();
  ready(5.0);
  c.operate();
  ASSERT_EQ(command(), "purge");
  EXPECT_EQ(c.command_state.color.get(), "orange");
  step();
  EXPECT_EQ(command(), "purge");
  oxygen(0.1);
  oxygen(0.1);
  oxygen(0.1);
  oxygen(0.1);
  ASSERT_TRUE(c.oxygen_interlock.isNone());
  step();
  EXPECT_EQ(command(), "maintain") << "within one control step";
  EXPECT_EQ(c.command_state.color.get(), "green");

  // An oxygen fault goes back to purging while the purge permit is granted.
  oxygen(3.0);
  ASSERT_TRUE(c.oxygen_interlock.isFault());
  ASSERT_TRUE(c.purge_permit.isGranted());
  step();
  EXPECT_EQ(command(), "purge");
  // The purge permit revoked (the purge ran out of time): "maintain", and
  // an oxygen fault then stays in "maintain".
  c.purge_time.value.set(61.0);
  EXPECT_TRUE(c.purge_permit.isRevoked());
  EXPECT_EQ(command(), "maintain");
  step();
  EXPECT_EQ(command(), "maintain");
}

TEST_F(Ja52Test, IndicatorsFollowTheirStates) {
  JA52& c = make();
  ready();
  const auto lamp = [&c](PCF8574& expander, int n) { return expander.channels[n - 1].value.get(); };
  struct Row {
    const char* state;
    bool blink;
    bool vent_indicator, operate_indicator, ready_lamp, not_ready_lamp;
  };
  const Row rows[] = {
      {"vented", false, true, false, false, true},   {"purging", true, false, true, false, true},
      {"purging", false, false, false, false, true}, {"ready", false, false, true, true, false},
      {"not_ready", true, false, true, false, true}, {"sleep_hold", true, false, false, false, true},
  };
  for (const Row& row : rows) {
    c.state.value.set(row.state);
    c.led_blink_clock.value.set(row.blink);
    c.updateIndicators();
    EXPECT_EQ(lamp(c.dout1, 8), row.vent_indicator) << row.state;
    EXPECT_EQ(lamp(c.dout1, 6), row.operate_indicator) << row.state << row.blink;
    EXPECT_EQ(lamp(c.dout2, 1), row.ready_lamp) << row.state;
    EXPECT_EQ(lamp(c.dout2, 2), row.not_ready_lamp) << row.state;
    EXPECT_NE(lamp(c.dout2, 1), lamp(c.dout2, 2));
  }
  // Supply under pressure blinks dout2 "8"; over pressure is steady.
  chamber->setSupplyUnderPressure(true);
  step();
  for (bool blink : {true, false}) {
    c.led_blink_clock.value.set(blink);
    c.updateIndicators();
    EXPECT_EQ(lamp(c.dout2, 8), blink) << "under pressure, clock " << blink;
  }
  chamber->setSupplyUnderPressure(false);
  chamber->setSupplyOverPressure(true);
  step();
  for (bool blink : {true, false}) {
    c.led_blink_clock.value.set(blink);
    c.updateIndicators();
    EXPECT_TRUE(lamp(c.dout2, 8)) << "over pressure, clock " << blink;
  }
  // dout2 "6": the remote sensor's state set and not "ready".
  chamber->setSupplyOverPressure(false);
  ready();
  EXPECT_FALSE(lamp(c.dout2, 6));
  run(3.5, true);
  EXPECT_TRUE(lamp(c.dout2, 6));
  // The lamps reach the expander.
  const auto chip = std::dynamic_pointer_cast<sim::QuasiPortChip>(board->i2cBus("/dev/i2c2")->chip(36));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ((chip->latch()[0] >> 5) & 1u, 1u);
}

TEST_F(Ja52Test, AnnouncedStatesGoToTheEventLogAtInfo) {
  JA52& c = make();
  oxygen(0.8);  // half way from 0
  ASSERT_NEAR(c.remote_sensor.luminox.oxygen_percent.value.get(), 0.4, 1e-12);
  c.state.value.set("ready");
  c.state.value.set("vented");
  c.state.value.set("purging");
  c.state.value.set("sleep_hold");
  const auto notes = root.notes();
  std::vector<std::string> messages;
  for (const auto& [message, category] : notes) {
    if (message.find("System") == std::string::npos) continue;
    EXPECT_EQ(category, "info") << message;
    messages.push_back(message.substr(message.find("System")));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"System ready (0.40 O2)", "System venting", "System purging"}));
}

TEST_F(Ja52Test, WithoutAWorkingOxygenSensorTheRelayNeverCloses) {
  replaceChamber(smallChamber());
  JA52& c = make();
  c.operate();
  run(20, true);
  EXPECT_EQ(command(), "vent") << "the supply permit needs the remote sensor ready";
  EXPECT_FALSE(c.relay.isClosed());
  EXPECT_NE(nodeState(), "ready");

  // A sensor that sends values out of range stops being ready: the relay
  // opens and the chamber vents.
  ASSERT_TRUE(runUntil(
      [&] {
        if (command() == "vent") c.operate();
        return nodeState() == "ready";
      },
      90));
  EXPECT_TRUE(chamber->relaySenseClosed());
  c.remote_sensor.luminox.parseLine("% 150.00");
  step();
  step();
  EXPECT_FALSE(c.relay.isClosed());
  EXPECT_EQ(command(), "vent");
  EXPECT_NE(nodeState(), "ready");
}

TEST_F(Ja52Test, APurgeOnTheChamberEndsReadyAndASilentSensorVentsIt) {
  replaceChamber(smallChamber());
  JA52& c = make();
  run(1.5);
  runTimeouts();
  ASSERT_EQ(command(), "purge");
  run(3);
  EXPECT_EQ(nodeState(), "purging");
  const double first = c.remote_sensor.luminox.oxygen_percent.value.get();
  run(3);
  EXPECT_LT(c.remote_sensor.luminox.oxygen_percent.value.get(), first);
  ASSERT_TRUE(runUntil([&] { return command() == "maintain"; }, 90)) << chamber->oxygenPercent();
  EXPECT_LT(c.remote_sensor.luminox.oxygen_percent.value.get(), 0.5);
  ASSERT_TRUE(runUntil([&] { return nodeState() == "ready"; }, 30));
  EXPECT_TRUE(chamber->relaySenseClosed());
  EXPECT_FALSE(chamber->valveOpen(sim::HeliumChamber::Valve::large_vent));
  EXPECT_TRUE(chamber->valveOpen(sim::HeliumChamber::Valve::small_vent));
  EXPECT_EQ(c.state.color.get(), "green");
  bool announced = false;
  for (const auto& [message, category] : root.notes())
    announced = announced || message.find("System ready (0.") != std::string::npos;
  EXPECT_TRUE(announced);

  // The sensor falls silent: the watchdog trips 3 s after the last line.
  oxygen(chamber->oxygenPercent());
  run(2.5, true);
  EXPECT_EQ(nodeState(), "ready");
  run(1.0, true);
  EXPECT_NE(nodeState(), "ready");
  EXPECT_EQ(command(), "vent");
  run(0.1, true);
  EXPECT_FALSE(chamber->relaySenseClosed());
  EXPECT_FALSE(chamber->valveOpen(sim::HeliumChamber::Valve::supply));
  EXPECT_TRUE(chamber->valveOpen(sim::HeliumChamber::Valve::large_vent));
}

TEST_F(Ja52Test, SleepFillsBetweenItsPressureLimitsAndMeasuresTheLeak) {
  JA52& c = make();
  ready(0.2);
  c.sleep();
  ASSERT_EQ(command(), "sleep");
  EXPECT_EQ(c.command_state.color.get(), "blue");
  run(0.2);
  EXPECT_FALSE(chamber->valveOpen(sim::HeliumChamber::Valve::large_vent));
  EXPECT_FALSE(chamber->valveOpen(sim::HeliumChamber::Valve::small_vent));
  bool filled = false, held = false;
  double lowest = 1, highest = -1;
  for (int i = 0; i < 600; ++i) {
    run(0.1);
    filled = filled || nodeState() == "sleep_fill";
    held = held || nodeState() == "sleep_hold";
    if (i > 100) {
      lowest = std::min(lowest, chamber->pressurePsi());
      highest = std::max(highest, chamber->pressurePsi());
    }
  }
  EXPECT_TRUE(filled);
  EXPECT_TRUE(held);
  EXPECT_EQ(command(), "sleep");
  // The band of the two limits, give or take the controller's lag.
  EXPECT_GT(lowest, -0.005);
  EXPECT_LT(highest, 0.03);
  // A minute of sleep: the fed volume over the time nears the leak.
  EXPECT_NEAR(c.leak_rate.value.get(), chamber->settings().leak_ccm, 0.1);
}

TEST_F(Ja52Test, ActionsRacingTheControlStepLeaveTheValvesAsTheLastCommandAsks) {
  JA52& c = make();
  ready(0.2);
  std::atomic<bool> stop{false};
  std::thread control([&] {
    while (!stop.load()) {
      oxygen(0.2);
      c.evaluate();
    }
  });
  std::vector<std::thread> pressers;
  for (int t = 0; t < 3; ++t)
    pressers.emplace_back([&c, t] {
      for (int i = 0; i < 200; ++i) {
        if ((i + t) % 3 == 0) c.vent();
        if ((i + t) % 3 == 1) c.sleep();
        if ((i + t) % 3 == 2) c.operate();
      }
    });
  for (std::thread& presser : pressers) presser.join();
  stop.store(true);
  control.join();
  c.evaluate();
  const std::string last = command();
  const bool large = c.valve_vent_large.isOpened();
  const bool small = c.valve_vent_small.isOpened();
  if (last == "maintain") {
    EXPECT_FALSE(large);
    EXPECT_TRUE(small);
  } else if (last == "sleep") {
    EXPECT_FALSE(large);
    EXPECT_FALSE(small);
  } else {
    EXPECT_TRUE(large) << last;
    EXPECT_TRUE(small) << last;
  }
}

TEST_F(Ja52Test, TheDashboardShowsTheFiguresControlsAndSections) {
  JA52& c = make();
  HTML page("div");
  c.renderContentHTML(page);
  const std::string html = test::written(page);
  for (const char* text : {"Chamber Oxygen (%)", "Chamber Pressure (psi)", "JA52 Controller", "Chamber Leak Sleep Test",
                           "/ja52/remote_sensor/luminox/oxygen_percent", "/ja52/remote_sensor/average_pressure",
                           "/ja52/operate_button/software_button", "/ja52/reset_leak_button", "/ja52/relay"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  EXPECT_LT(html.find("operate_button"), html.find("sleep_button"));
  EXPECT_LT(html.find("sleep_button"), html.find("vent_button"));
  EXPECT_NE(html.find("width: 27rem; max-width: 27rem; height: 100%;"), std::string::npos);
}

}  // namespace
