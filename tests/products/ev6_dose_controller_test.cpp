// The two-channel integrator's dose controller on the product: prescriptions,
// the point target it writes into its block at shared RAM + 0x110 in either
// sample unit, the read-back of the target and the accumulation, the
// register lock and the dosimetry section of its page.

#include "products/EV6DoseController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <string>

#include "Ev6Board.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "std/unit_table.h"
#include "support/HtmlElements.h"

namespace {

struct EV6DoseControllerTest : test::EV6Board {
  EV6DoseController& controller() { return product->ev6_dose_controller; }
  std::uint8_t* block() { return shared() + EV6::kControllerBlock; }
  float blockFloat(std::uint32_t offset) {
    return std::bit_cast<float>(sharedWord(EV6::kControllerBlock + offset));
  }
  void setBlockFloat(std::uint32_t offset, float value) {
    setSharedWord(EV6::kControllerBlock + offset, std::bit_cast<std::uint32_t>(value));
  }
  void setState(std::uint16_t state) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block() + 0xE0)).store(state);
  }
  // The point target the controller should write for `nC` in the current mode.
  double expectedTarget(double nC) {
    AnalogInIO& scale = product->adc.channel_[0];
    const double in_unit = unit_table::convert("C", scale.lut_units.value.get(), nC * 1e-9);
    const double counts = scale.codesPerUnit() * in_unit;
    if (controller().isChargeMode()) return counts;
    return counts / AnalogIO::valueIn(controller().delta_time, "s");
  }
};

TEST_F(EV6DoseControllerTest, DefaultsAndChildren) {
  make();
  EV6DoseController& c = controller();
  EXPECT_EQ(std::string(c.getName()), "ev6_dose_controller");
  EXPECT_EQ(c.label.get(), "Dose Controller");
  EXPECT_EQ(c.icon.get(), "prescription");
  EXPECT_EQ(c.dose_to_charge_expression.value.get(), "x");
  EXPECT_EQ(c.dose_to_charge_expression.permissions.get(), "protected");
  EXPECT_EQ(c.dose_prescription.units.get(), "MU");
  EXPECT_EQ(c.dose_prescription.permissions.get(), "prescription");
  EXPECT_DOUBLE_EQ(c.charge_prescription.value.get(), 1000.0);
  EXPECT_EQ(c.charge_prescription.units.get(), "nC");
  EXPECT_EQ(c.charge_prescription.store.get(), "prescription");
  EXPECT_TRUE(c.point_charge_prescription.readonly.get());
  EXPECT_TRUE(c.charge_prescription_resolution.readonly.get());
  EXPECT_EQ(c.charge_accumulation.format.get(), "+.4f");
  EXPECT_EQ(c.charge_accumulation.store.get(), "accumulation");
  EXPECT_NE(c.findChild("out_q_pulse"), nullptr);
  EXPECT_EQ(c.findChild("out_beam_shutoff"), nullptr);
}

TEST_F(EV6DoseControllerTest, DosePrescriptionDrivesTheChargePrescription) {
  make();
  EV6DoseController& c = controller();
  c.dose_prescription.value.set(12.0);
  EXPECT_DOUBLE_EQ(c.charge_prescription.value.get(), 12.0);
  EXPECT_TRUE(c.charge_prescription.readonly.get());
  c.dose_prescription.value.set(0.0);
  EXPECT_FALSE(c.charge_prescription.readonly.get());
  EXPECT_DOUBLE_EQ(c.charge_prescription.value.get(), 12.0);
  c.dose_prescription.value.set(5.0);
  c.dose_to_charge_expression.value.set("3*x");
  EXPECT_DOUBLE_EQ(c.charge_prescription.value.get(), 15.0);
}

TEST_F(EV6DoseControllerTest, PointTargetInChargeAndCurrentMode) {
  make();
  EV6DoseController& c = controller();
  ASSERT_NE(c.delta_time.value.get(), 0.0);
  adc().adc_unit.value.set("adc_unit_pC");
  ASSERT_TRUE(c.isChargeMode());
  ASSERT_EQ(adc().channel_[0].lut_units.value.get(), "pC");
  c.charge_prescription.value.set(2000.0);
  c.charge_prescription.value.set(1000.0);
  // 1000 nC are 1000000 pC, times the channel's codes per pC.
  const double per_pc = adc().channel_[0].codesPerUnit();
  EXPECT_FLOAT_EQ(blockFloat(0x140), static_cast<float>(1e6 * per_pc));
  EXPECT_DOUBLE_EQ(c.charge_prescription_resolution.value.get(), adc().channel_[0].fixedPointLsb());

  adc().adc_unit.value.set("adc_unit_nA");
  ASSERT_FALSE(c.isChargeMode());
  c.charge_prescription.value.set(2000.0);
  c.charge_prescription.value.set(1000.0);
  const double expected = expectedTarget(1000.0);
  EXPECT_NE(expected, 1e6 * per_pc);
  EXPECT_FLOAT_EQ(blockFloat(0x140), static_cast<float>(expected));
  // countsToCharge undoes chargeToCounts.
  EXPECT_NEAR(c.countsToCharge(expected), 1e-6, 1e-12);
}

TEST_F(EV6DoseControllerTest, StartFromIdleLoadsTheTargetOnlyThen) {
  make();
  EV6DoseController& c = controller();
  adc().adc_unit.value.set("adc_unit_pC");
  setBlockFloat(0x140, 5.0f);
  setState(1);
  c.start();
  EXPECT_FLOAT_EQ(blockFloat(0x140), 5.0f) << "not idle: the target stays";
  setState(0);
  c.start();
  EXPECT_FLOAT_EQ(blockFloat(0x140), static_cast<float>(expectedTarget(1000.0)));
}

TEST_F(EV6DoseControllerTest, WithRowsInTheTableStartingFromIdleWritesZero) {
  make();
  EV6DoseController& c = controller();
  ControlPointTable& table = product->control_point_table;
  // Two points under the product's map, whose columns the table insists on.
  device.write("/root/config/control/control_point_config.xml",
               "<system device=\"ev6\"><map><column name=\"spot_no\" type=\"integer\"/>"
               "<column name=\"layer_id\" type=\"integer\"/></map></system>");
  table.loadFileXML();
  ASSERT_EQ(table.configuration_load_state.value.get(), 2);
  device.write("/root/config/control/control_points.csv", "spot_no,layer_id\n1,0\n2,0\n");
  table.loadPoints();
  ASSERT_TRUE(table.hasRows());
  setBlockFloat(0x140, 5.0f);
  setState(0);
  c.start();
  EXPECT_EQ(sharedWord(EV6::kControllerBlock + 0x140), 0u);
}

TEST_F(EV6DoseControllerTest, ReadBackOfTargetAndAccumulation) {
  make();
  EV6DoseController& c = controller();
  adc().adc_unit.value.set("adc_unit_pC");
  setBlockFloat(0x140, 0.0f);
  setBlockFloat(0x148, 50.0f);
  c.accumulateActiveTime();
  EXPECT_DOUBLE_EQ(c.point_progress.value.get(), 0.0);
  setBlockFloat(0x140, 200.0f);
  c.accumulateActiveTime();
  EXPECT_DOUBLE_EQ(c.point_progress.value.get(), 0.25);
  EXPECT_NEAR(c.charge_accumulation.value.get(), c.countsToCharge(50.0) * 1e9, 1e-12);
  // The prescription as the controller holds it, not the firmware's copy:
  // the overdose checks compare the accumulation with it.
  EXPECT_DOUBLE_EQ(c.point_charge_prescription.value.get(), 1000.0);
  EXPECT_NE(c.charge_accumulation.value.get(), 0.0);

  // While the board holds the register lock nothing is read or written.
  const double accumulation = c.charge_accumulation.value.get();
  c.lockRegisters();
  setBlockFloat(0x148, 150.0f);
  c.accumulateActiveTime();
  c.charge_prescription.value.set(10.0);
  EXPECT_DOUBLE_EQ(c.point_progress.value.get(), 0.25);
  EXPECT_DOUBLE_EQ(c.charge_accumulation.value.get(), accumulation);
  EXPECT_FLOAT_EQ(blockFloat(0x140), 200.0f);
  // The release writes the target that the lock held back.
  c.unlockRegisters();
  EXPECT_FLOAT_EQ(blockFloat(0x140), static_cast<float>(expectedTarget(10.0)));
  c.accumulateActiveTime();
  EXPECT_NEAR(c.point_progress.value.get(), 150.0 / expectedTarget(10.0), 1e-6);
  EXPECT_DOUBLE_EQ(c.point_charge_prescription.value.get(), 10.0);
}

// The board rescaling holds the register lock: a start then is refused, not
// sent with the target of before.
TEST_F(EV6DoseControllerTest, AStartWhileTheRegisterLockIsHeldIsRefused) {
  make();
  EV6DoseController& c = controller();
  adc().adc_unit.value.set("adc_unit_pC");
  setState(0);
  {
    ControllerBase::RegisterLock held(&c);
    c.charge_prescription.value.set(10.0);
    c.start();
    EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  }
  EXPECT_FLOAT_EQ(blockFloat(0x140), static_cast<float>(expectedTarget(10.0)));
  c.start();
  EXPECT_EQ(c.pru_command_state.value.get(), 1u);
}

// A target past single precision is one the firmware never reaches: the
// start is refused and no such target is written.
TEST_F(EV6DoseControllerTest, APrescriptionPastTheTargetsRangeIsRefused) {
  make();
  EV6DoseController& c = controller();
  setState(0);
  c.charge_prescription.value.set(1e40);
  c.start();
  EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  EXPECT_FLOAT_EQ(blockFloat(0x140), 0.0f);
  c.charge_prescription.value.set(60.0);
  c.start();
  EXPECT_EQ(c.pru_command_state.value.get(), 1u);
}

// The dose controller's prescription-limit and overdose interlocks, on the
// EV6's permits: a session whose accumulation passes its prescription by
// more than the tolerance is stopped, whatever target the firmware holds.
TEST_F(EV6DoseControllerTest, TheOverdoseInterlockStopsASessionPastItsPrescription) {
  make(VTree().set("ev6_dose_controller/stopping_permit/stopping_overdose_interlock/enabled/value", "true"));
  EV6DoseController& c = controller();
  EXPECT_EQ(c.stopping_overdose_interlock.getParent(), &c.stopping_permit);
  EXPECT_EQ(c.pausing_overdose_interlock.getParent(), &c.pausing_permit);
  EXPECT_EQ(c.charge_prescription_limit_interlock.getParent(), &c.ready_permit);
  EXPECT_EQ(c.dose_prescription_limit_interlock.getParent(), &c.ready_permit);
  EXPECT_FALSE(c.pausing_overdose_interlock.enabled.value.get()) << "created disabled";
  ASSERT_TRUE(c.stopping_overdose_interlock.enabled.value.get());
  adc().adc_unit.value.set("adc_unit_pC");
  c.charge_prescription.value.set(10.0);
  setState(0);
  c.start();
  ASSERT_EQ(c.pru_command_state.value.get(), 1u);
  setState(1);
  // A firmware that misses its target: 12 nC against 10.
  setBlockFloat(0x140, static_cast<float>(expectedTarget(30.0)));
  setBlockFloat(0x148, static_cast<float>(expectedTarget(12.0)));
  c.accumulateActiveTime();
  EXPECT_NEAR(c.charge_accumulation.value.get(), 12.0, 1e-3);
  EXPECT_DOUBLE_EQ(c.point_charge_prescription.value.get(), 10.0);
  EXPECT_EQ(c.stopping_overdose_interlock.state.value.get(), 1);
  EXPECT_EQ(c.pru_command_state.value.get(), 2u);
}

TEST_F(EV6DoseControllerTest, StateTextFollowsTheFirmware) {
  make();
  EV6DoseController& c = controller();
  const struct {
    std::uint16_t state;
    const char* text;
  } cases[] = {{1, "dosing"}, {4, "completed"}, {3, "stopped"}, {2, "stopped"}};
  for (const auto& s : cases) {
    setState(s.state);
    c.onEvaluate();
    EXPECT_EQ(c.state.value.get(), s.text) << s.state;
  }
}

TEST_F(EV6DoseControllerTest, WithoutABlockTheStateIsAStopInRed) {
  make();
  // A second controller over the product's parts, whose block is never
  // attached.
  EV6DoseController detached(VTree(&root).set("name", "detached"), root.admin, product->control_point_table,
                             adc().channel_[0], product->channel_sum, *product);
  ASSERT_EQ(detached.registers(), nullptr);
  detached.point_progress.value.set(0.5);
  detached.onEvaluate();
  detached.accumulateActiveTime();
  EXPECT_EQ(detached.state.value.get(), "stopped");
  EXPECT_EQ(detached.state.color.get(), "red");
  EXPECT_DOUBLE_EQ(detached.point_progress.value.get(), 0.5) << "nothing is read without a block";
}

TEST_F(EV6DoseControllerTest, DosimetrySection) {
  make();
  HTML element;
  controller().renderHook(element);
  const std::string text = test::written(element);
  const std::size_t section = text.find("Dosimetry Control");
  ASSERT_NE(section, std::string::npos);
  std::size_t at = section;
  for (const IOBase* io : {static_cast<const IOBase*>(&controller().dose_prescription),
                           static_cast<const IOBase*>(&controller().charge_prescription),
                           static_cast<const IOBase*>(&product->channel_sum),
                           static_cast<const IOBase*>(&controller().charge_accumulation),
                           static_cast<const IOBase*>(&controller().time_elapsed),
                           static_cast<const IOBase*>(&controller().time_active)}) {
    const std::size_t found = text.find(io->getPath(), at);
    ASSERT_NE(found, std::string::npos) << io->getPath();
    at = found;
  }
}

}  // namespace
