// The EY730 as the scanned-beam readout: its defaults and members in order,
// the high-voltage state interlocks under the dose controller's permits, the
// dose controller's block at shared RAM + 0x115C on the PRU subsystem's
// event 48, the fits stopped during a session, the pads and line
// directions of its start pass, the root's evaluation period, the
// 256-channel transient result and the renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ProductUnderRoot.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "products/controls/DoseControllerRegisters.h"
#include "pru/PRUICSS.h"
#include "sim/GpioBank.h"
#include "sim/PhysicalMemory.h"
#include "support/HtmlElements.h"

namespace {

using Ey730PadWrite = sim::PhysicalMemory::Write;

struct Ey730Readout : test::ProductUnderRoot<EY730> {
  Ey730Readout() : ProductUnderRoot("ey730", {"ey730_pru0", "zek6_pru1"}) {}

  DistributionDoseController& controller() { return product->dose_controller; }
  // The controller's evaluation and output update, as the control loop runs them.
  void evaluateController() {
    controller().evaluate();
    controller().updateOutputs();
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
};

TEST_F(Ey730Readout, DefaultsAndMembersInTheirOrder) {
  startCountingPeriodChanges();
  EY730& p = *product;
  EXPECT_EQ(p.label.get(), "EY730");
  EXPECT_EQ(p.detail.get(), "EY730");
  EXPECT_EQ(p.pruss.pru0.install.value.get(), "ey730_pru0");
  EXPECT_EQ(p.pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(p.pruss.packet_inbox.buffer_size.value.get(), 5220u);
  EXPECT_EQ(p.adc.data_acquisition.label.get(), "256 Channels Acquisition");

  EXPECT_EQ(p.mezzanine.getPath(), "/ey730/mezzanine");
  EXPECT_EQ(p.mezzanine.data_acquisition.label.get(), "NW6 Data Acquisition");
  EXPECT_EQ(&p.primary_dose, &p.mezzanine.channels[0]);
  EXPECT_EQ(&p.secondary_dose, &p.mezzanine.channels[1]);
  EXPECT_EQ(p.control_point_table.getPath(), "/ey730/control_point_table");
  EXPECT_EQ(p.control_point_table.label.get(), "Control Point Table");
  EXPECT_EQ(p.dose_controller.getPath(), "/ey730/dose_controller");
  EXPECT_EQ(p.dose_controller.label.get(), "Dose Controller");
  EXPECT_EQ(&p.dose_controller.table(), &p.control_point_table);
  EXPECT_EQ(&p.dose_controller.product(), &p);

  // The two interlocks: one name, one set of defaults, under the two permits.
  const StateInterlockIO* interlocks[] = {&p.hv_state_stopping_interlock, &p.hv_state_pausing_interlock};
  const char* paths[] = {"/ey730/dose_controller/stopping_permit/hv_state_interlock",
                         "/ey730/dose_controller/pausing_permit/hv_state_interlock"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    const StateInterlockIO& interlock = *interlocks[i];
    EXPECT_EQ(interlock.getPath(), paths[i]);
    EXPECT_EQ(interlock.label.get(), "High Voltage State");
    EXPECT_EQ(interlock.detail.get(), "The high voltage must be in the safe state to deliver dose.");
    EXPECT_FALSE(interlock.enabled.value.get());
    EXPECT_EQ(interlock.safe_state.value.get(), "enabled");
    EXPECT_EQ(interlock.unsafe_state.value.get(), "");
    EXPECT_EQ(interlock.condition_time.value.get(), 0.0);
  }

  // The transient test over the board's supply, without an integrator of its
  // own; its results bound to the primary channel's and the 256 inputs'.
  EXPECT_EQ(p.hv_transient_test.getPath(), "/ey730/hv_transient_test");
  EXPECT_EQ(p.hv_transient_test.label.get(), "HV Transient Test");
  EXPECT_EQ(&p.hv_transient_test.high_voltage, &p.high_voltage);
  EXPECT_FALSE(p.hv_transient_test.integrator_result.hasIntegrator());
  EXPECT_EQ(p.hv_transient_primary_channel_test.getPath(),
            "/ey730/hv_transient_test/hv_transient_primary_channel_test");
  EXPECT_EQ(p.hv_transient_primary_channel_test.label.get(), "Primary Channel");
  EXPECT_TRUE(p.hv_transient_primary_channel_test.hasIntegrator());
  EXPECT_EQ(p.hv_transient_256_channels_test.label.get(), "256 Channels");
  const std::vector<IntegratorIO*>& integrators = p.hv_transient_256_channels_test.integrators();
  ASSERT_EQ(integrators.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(integrators[i], &p.adc.channels[i].integrator) << i;
  const std::vector<HVTransientTest::IntegratorResultIO*> listed = p.hv_transient_test.results();
  EXPECT_EQ(listed, (std::vector<HVTransientTest::IntegratorResultIO*>{&p.hv_transient_primary_channel_test,
                                                                        &p.hv_transient_256_channels_test}));

  // Initialised: untested, 256 zeros, both read-only.
  const auto& vector = p.hv_transient_256_channels_test;
  EXPECT_EQ(vector.value.get(), "untested");
  EXPECT_EQ(vector.measured_capacitances.label.get(), "Measured Capacitances");
  EXPECT_EQ(vector.measured_capacitances.units.get(), "pF");
  EXPECT_TRUE(vector.measured_capacitances.readonly.get());
  EXPECT_EQ(vector.measured_capacitances.value.get(), std::vector<double>(256, 0.0));
  EXPECT_EQ(vector.test_results.label.get(), "Results");
  EXPECT_TRUE(vector.test_results.readonly.get());
  EXPECT_EQ(vector.test_results.value.get(), std::vector<std::string>(256, "untested"));

  EXPECT_EQ(p.workspace.getPath(), "/ey730/workspace");
  EXPECT_EQ(p.workspace.product(), &p);
}

TEST_F(Ey730Readout, TheConfigurationWinsAndTheEvaluatePeriodBecomesFifty) {
  root->evaluate_period.value.set(7u);
  EXPECT_EQ(startCountingPeriodChanges(VTree().set("pruss/packet_inbox/buffer_size/value", "4000")), 1);
  EXPECT_EQ(product->pruss.packet_inbox.buffer_size.value.get(), 4000u);
  EXPECT_EQ(root->evaluate_period.value.get(), 50u);
}

TEST_F(Ey730Readout, AnEvaluatePeriodOfFiftyAlreadyGetsNoChangeEvent) {
  root->evaluate_period.value.set(50u);
  EXPECT_EQ(startCountingPeriodChanges(), 0);
  EXPECT_EQ(root->evaluate_period.value.get(), 50u);
}

// Under each permit, disabled or enabled by the configuration, for the
// state texts that are not "enabled".
TEST_F(Ey730Readout, TheHighVoltageStateStopsOrPausesOnlyWhereEnabled) {
  struct Case {
    const char* config_key;  // null: the defaults
    const char* state;
    bool stops, pauses;
  } cases[] = {{nullptr, "ready", false, false},
               {nullptr, "", false, false},
               {"dose_controller/stopping_permit/hv_state_interlock/enabled/value", "ready", true, false},
               {"dose_controller/stopping_permit/hv_state_interlock/enabled/value", "", true, false},
               {"dose_controller/pausing_permit/hv_state_interlock/enabled/value", "fault", false, true},
               {"dose_controller/pausing_permit/hv_state_interlock/enabled/value", "", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config_key ? c.config_key : "defaults") + " state '" + c.state + "'");
    test::stop_and_destroy(product);
    VTree config;
    if (c.config_key) config.set(c.config_key, "true");
    startCountingPeriodChanges(config);
    product->high_voltage.state.value.set("enabled");
    evaluateController();
    ASSERT_FALSE(product->hv_state_stopping_interlock.isFault());
    ASSERT_FALSE(product->hv_state_pausing_interlock.isFault());
    controller().start();
    ASSERT_TRUE(controller().isStartCommanded()) << controller().state.value.get();

    product->high_voltage.state.value.set(c.state);
    // At once: the condition time is 0 and the interlock observes the state.
    EXPECT_EQ(product->hv_state_stopping_interlock.isFault(), c.stops);
    EXPECT_EQ(product->hv_state_pausing_interlock.isFault(), c.pauses);
    evaluateController();
    EXPECT_EQ(controller().isStopCommanded(), c.stops);
    EXPECT_EQ(controller().isPauseCommanded(), c.pauses);
    EXPECT_EQ(controller().isStartCommanded(), !c.stops && !c.pauses);
  }
}

TEST_F(Ey730Readout, EventFortyEightAttachesTheBlockOnlyOnceTheSharedRamIsMapped) {
  startCountingPeriodChanges();
  PRUICSS& pruss = product->pruss;
  ASSERT_TRUE(pruss.isSharedRAMMapped());
  std::uint8_t* const shared = pruss.shared_ram.load();
  ASSERT_EQ(static_cast<void*>(controller().registers()), static_cast<void*>(shared + EY730::kDoseControllerBlock));

  // A fresh product whose subsystem reports the event before it maps the RAM.
  test::stop_and_destroy(product);
  VTree config;
  config.setParent(root.get());
  config.set("name", "ey730");
  product = std::make_unique<EY730>(config);
  ASSERT_FALSE(product->pruss.isSharedRAMMapped());
  product->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).emit();
  EXPECT_EQ(controller().registers(), nullptr);
  product->init0();
  product->init1();
  product->init2();
  product->init3();
  ASSERT_TRUE(product->pruss.isSharedRAMMapped());
  std::uint8_t* const block = product->pruss.shared_ram.load() + EY730::kDoseControllerBlock;
  // The subsystem's own event of the start passes attached it; one more
  // changes nothing.
  product->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).emit();
  ASSERT_EQ(static_cast<void*>(controller().registers()), static_cast<void*>(block));

  // The controller's own words appear at their offsets there: the reset
  // command (written by the first output update, since the attachment came
  // while the start passes held the register lock), the point count (of the
  // previous recount, 1 for the empty table since the attachment) and the
  // table descriptor.
  controller().updateOutputs();
  EXPECT_EQ(dose_registers::load(controller().registers()->command), DistributionDoseController::kReset);
  controller().syncControlPointCount();
  std::uint32_t count = 0;
  std::memcpy(&count, block + 0xDC, 4);
  EXPECT_EQ(count, controller().control_point_count.value.get());
  EXPECT_EQ(count, 1u) << "an empty table counts one point";
  std::uint32_t columns = 0;
  std::memcpy(&columns, block + 0x04 + 12, 4);
  EXPECT_EQ(columns, product->control_point_table.table.columnCount());
}

TEST_F(Ey730Readout, NoFitsWhileASessionIsActiveOrPaused) {
  startCountingPeriodChanges();
  // The reset command that the attachment gave reaches its word with the
  // first output update, as the control loop runs it.
  evaluateController();
  ASSERT_TRUE(controller().isResetCommanded());
  ASSERT_TRUE(product->gaussian_enabled.isTrue());
  EXPECT_TRUE(product->isAcquiring());
  // Every fit, whether it finds a peak or not, stamps its error code.
  std::atomic<int> fits{0};
  product->gaussian_fit_x.error_code.value.get(EVENT_VALUE_CHANGED).connect([&fits] { ++fits; });
  product->fit_divider.store(1);
  auto fit_cycle = [&] {
    product->fit_cycle_count.store(0);
    product->processCycle();
  };

  controller().start();
  ASSERT_TRUE(controller().isActive());
  EXPECT_FALSE(product->isAcquiring()) << "active";
  const int before_session = fits.load();
  fit_cycle();
  EXPECT_EQ(fits.load(), before_session) << "no fit during the session";
  controller().pause();
  controller().arm_state.value.set(static_cast<unsigned short>(DistributionDoseController::kIdle));
  ASSERT_TRUE(controller().isPauseCommanded());
  EXPECT_FALSE(product->isAcquiring()) << "paused";
  fit_cycle();
  EXPECT_EQ(fits.load(), before_session) << "no fit while paused";

  controller().stop();
  controller().arm_state.value.set(static_cast<unsigned short>(DistributionDoseController::kStopped));
  ASSERT_FALSE(controller().isActive());
  EXPECT_TRUE(product->isAcquiring()) << "stopped";
  fit_cycle();
  EXPECT_GT(fits.load(), before_session) << "the next cycle fits again";
  product->gaussian_enabled.value.set(false);
  EXPECT_FALSE(product->isAcquiring());
}

TEST_F(Ey730Readout, PadsAndLineDirectionsOfTheStartPass) {
  VTree config;
  config.setParent(root.get());
  config.set("name", "ey730");
  product = std::make_unique<EY730>(config);
  product->init0();
  simulated->memory().clearWriteLog();
  product->init1();
  std::vector<Ey730PadWrite> pads;
  for (const Ey730PadWrite& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  std::vector<Ey730PadWrite> expected;
  for (std::uint32_t offset : {0x998, 0x99C, 0x9A0, 0x9A4, 0x9A8, 0x9AC, 0x880, 0x884, 0x898, 0x830, 0x894, 0x834,
                               0x828, 0x88C, 0x82C, 0x8DC, 0x844})
    expected.push_back({0x44E10000u + offset, 4, 0x2F});
  const std::vector<Ey730PadWrite> own = {
      {0x44E10998, 4, 0x2E}, {0x44E1099C, 4, 0x15}, {0x44E109A0, 4, 0x2E}, {0x44E109A4, 4, 0x15},
      {0x44E109AC, 4, 0x4D}, {0x44E1088C, 4, 0x2F}, {0x44E10834, 4, 0x2F}, {0x44E109B4, 4, 0x0C},
      {0x44E10830, 4, 0x17}, {0x44E10828, 4, 0x17}, {0x44E1082C, 4, 0x17}, {0x44E10844, 4, 0x17}};
  expected.insert(expected.end(), own.begin(), own.end());
  // The board's group A, then the product's twelve, then the board's group B.
  const auto at = std::search(pads.begin(), pads.end(), expected.begin(), expected.end());
  ASSERT_NE(at, pads.end());
  const auto after = at + static_cast<std::ptrdiff_t>(expected.size());
  ASSERT_NE(after, pads.end());
  EXPECT_EQ(after->physical, 0x44E108D0u) << "group B follows";
  product->init2();
  product->init3();

  sim::GpioBank& gpio0 = bank("gpio0");
  sim::GpioBank& gpio1 = bank("gpio1");
  sim::GpioBank& gpio2 = bank("gpio2");
  EXPECT_TRUE(gpio0.outputEnabled(26));
  EXPECT_TRUE(gpio0.outputEnabled(27));
  EXPECT_TRUE(gpio1.outputEnabled(12));
  EXPECT_TRUE(gpio1.outputEnabled(17));
  EXPECT_TRUE(gpio2.outputEnabled(1));
  EXPECT_FALSE(gpio1.outputEnabled(13)) << "an input";
  // The board's own directions stand where the product sets none.
  EXPECT_TRUE(gpio1.outputEnabled(5));
  EXPECT_FALSE(gpio0.outputEnabled(20));
}

TEST_F(Ey730Readout, RenderingsPutTheMezzanineFirst) {
  startCountingPeriodChanges();
  const EY730& p = *product;
  std::vector<std::string> paths;
  HTML value("div");
  p.renderValueHTML(value);
  test::collect_paths(value, paths);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), p.mezzanine.adc_unit.getPath()) << "the mezzanine's value first";

  // The configuration page: the mezzanine's content, a rule, the board's page.
  HTML page("div");
  p.renderConfigurationHTML(page);
  HTML mezzanine("div");
  p.mezzanine.renderContentHTML(mezzanine);
  ASSERT_GT(page.childCount(), mezzanine.childCount());
  for (std::size_t i = 0; i < mezzanine.childCount(); ++i)
    EXPECT_EQ(test::written(page.child(i)), test::written(mezzanine.child(i))) << i;
  EXPECT_EQ(page.child(mezzanine.childCount()).tag(), "hr");
  HTML board("div");
  p.ZEK6::renderConfigurationHTML(board);
  EXPECT_EQ(test::written(page.child(mezzanine.childCount() + 1)), test::written(board.child(0)));

  // Both charts: one column "gaps grow-1", the mezzanine's plot first.
  for (bool single : {true, false}) {
    SCOPED_TRACE(single ? "current input chart" : "charts");
    HTML chart("div");
    single ? p.renderCurrentInputChartHTML(chart) : p.renderChartsHTML(chart);
    ASSERT_EQ(chart.childCount(), 1u);
    const HTML& column = chart.child(0);
    EXPECT_EQ(test::attr(column, "class"), "column gaps grow-1");
    ASSERT_GE(column.childCount(), 2u);
    EXPECT_EQ(column.child(0).tag(), "figure");
    EXPECT_EQ(test::attr(column.child(0), "right-axis-label-text"), "Input High Current");
    const auto figures = test::all(column, "figure");
    ASSERT_GE(figures.size(), single ? 2u : 3u);
    EXPECT_EQ(test::attr(*figures[1], "right-axis-label-text"), single ? "Current Input AB" : "Current Input A");
  }
}

}  // namespace
