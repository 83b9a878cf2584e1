// The dose controller over its register block on the simulated machine: its
// children and interlocks, the charge conversions, the prescription links,
// dose detection, the register writes, the periodic read, the control-point
// columns, a session end to end on the dose stand-in, the interlocks that
// stop, pause and lock it, the state text, its page section and the
// intensity control's status.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DoseControllerFixture.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::DoseControllerTest;
using test::named;

// Charges go into the conversion in coulombs while the page's fields hold nC, so a coulomb value
// is divided by this: 12e-9 C / 1e-9 gives 12.
constexpr double kNanocoulomb = 1e-9;

// The 24 cells of a row: spot, layer, charge target (C), the commands (V)
// and estimates (C) in columns 4 to 7, everything else 0.
std::string dose_row(int spot, const char* charge, const char* low_cmd, const char* high_cmd, const char* high_est,
                     const char* shutoff_est) {
  // The position in the string is the column: spot 0, layer 1, charge target 2, a zero in 3, low
  // and high command 4 and 5, high and shut-off estimate 6 and 7. Swapping two arguments still
  // gives a valid row, but with other targets.
  std::string cells = std::to_string(spot) + ",1," + charge + ",0," + low_cmd + "," + high_cmd + "," + high_est + "," +
                      shutoff_est;
  // Columns 8 to 23 add 16 zeros to the 8 cells above, which makes the 24 of a row. The loaded
  // row's computed cells, such as the counts in 10 and 11 and the target in 20 and 21, lie in this
  // range and start out as 0.
  for (int column = 8; column < 24; ++column) cells += ",0";
  return cells + "\n";
}

// The cell is a raw 32-bit word, so its bits are reinterpreted as a float. A plain conversion
// would turn the stored pattern into a huge integer value.
float dose_cell_float(const ControlPointTable& table, std::uint32_t r, std::uint32_t column) {
  return std::bit_cast<float>(table.table.cell(r, column));
}

// A 64-bit charge takes two neighbouring cells. The caller passes the first of the pair, so column
// + 1 must still lie in the row: 20 reads cells 20 and 21.
std::int64_t dose_cell_int64(const ControlPointTable& table, std::uint32_t r, std::uint32_t column) {
  return dose_registers::combine(table.table.cell(r, column), table.table.cell(r, column + 1));
}

// --- construction --------------------------------------------------------------------

TEST_F(DoseControllerTest, AFreshConfigurationGivesTheDefaultsChildrenAndDisabledInterlocks) {
  build();
  DoseController& c = *controller;
  EXPECT_EQ(c.name.get(), "dose_controller");
  EXPECT_EQ(c.label.get(), "Dose Controller");
  EXPECT_EQ(c.icon.get(), "prescription");
  EXPECT_EQ(c.detail.get(),
            "Real-time dose controller. Capable of monitoring, integrating, and dynamic intensity modulation to "
            "deliver one or more predefined charges (doses).");

  // The dose children follow the base's, in this order.
  std::vector<std::string> names;
  // Collecting the names by index keeps the order of the children, which a lookup by name would
  // not check.
  for (Node* child : c.childrenByIndex<Node>()) names.push_back(child->name.get());
  const std::vector<std::string> dose_children = {
      "dose_to_charge_expression", "threshold_current", "shutoff_time", "dose_prescription", "charge_prescription",
      "point_charge_prescription", "charge_prescription_resolution", "dose_detected", "dose_depositing",
      "charge_accumulation", "charge_accumulation_carry", "point_charge_accumulation", "time_dose_enabled",
      "q_pulse_dose", "q_pulse_charge", "q_pulse_min_width", "q_pulse_count", "q_pulse_charge_integral",
      "intensity_control", "in_gate", "in_safety", "in_point_start", "out_point_started", "out_point_done",
      "out_dose_enable", "out_q_pulse", "out_beam_shutoff", "pru_to_charge_scalar"};
  const auto first = std::find(names.begin(), names.end(), "dose_to_charge_expression");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(*(first - 1), "evaluate_period");
  // The comparison runs to the end of the list, so a child added after the last dose child, or
  // between two of them, fails here as well as a missing one.
  EXPECT_EQ(std::vector<std::string>(first, names.end()), dose_children);

  // Two microsecond characters: the micro sign and the Greek mu.
  EXPECT_EQ(c.shutoff_time.units.get(), "\u00b5s");
  EXPECT_EQ(c.q_pulse_min_width.units.get(), "\u03bcs");
  EXPECT_EQ(c.dose_to_charge_expression.value.get(), "x");
  EXPECT_EQ(c.charge_prescription.value.get(), 1000.0);
  EXPECT_EQ(c.charge_prescription.permissions.get(), "prescription");
  EXPECT_EQ(c.threshold_current.units.get(), "nA");
  EXPECT_TRUE(c.point_charge_prescription.readonly.get());

  // The same interlock name can occur under two permits, as safety_state_interlock and
  // overrange_interlock do. The permit is therefore part of what is expected, and name alone does
  // not identify a row.
  struct Expected {
    InterlockIO* interlock;
    PermitIO* permit;
    const char* name;
    const char* label;
    const char* detail;
  };
  const std::vector<Expected> interlocks = {
      {&c.dose_prescription_limit_interlock, &c.ready_permit, "dose_prescription_limit_interlock",
       "Dose Prescription Limit", "The dose prescription must be bellow the safe limit before starting."},
      {&c.charge_prescription_limit_interlock, &c.ready_permit, "charge_prescription_limit_interlock",
       "Charge Prescription Range", "The charge prescription must be within a safe range before starting."},
      {&c.background_current_range_interlock, &c.ready_permit, "background_current_range_interlock",
       "Background Current Range", "The background current must be within the safe range before starting."},
      {&c.offset_correction_limit_interlock, &c.ready_permit, "offset_correction_limit_interlock",
       "Offset Correction Limit", "The offset correction must be bellow the safe limit before starting."},
      {&c.depositing_current_range_interlock, &c.stopping_permit, "depositing_current_range_interlock",
       "Depositing Current Range",
       "The dose rate, while the dose is enabled and detected, must be within a safe range."},
      {&c.enabled_current_range_interlock, &c.stopping_permit, "enabled_current_range_interlock",
       "Enabled Current Range", "The dose rate, while the dose is enabled, must be within a safe range."},
      {&c.disabled_current_limit_interlock, &c.stopping_permit, "disabled_current_limit_interlock",
       "Disabled Current Limit", "The dose rate, while the dose is disabled, must be below the safe limit."},
      {&c.stopping_overrange_interlock, &c.stopping_permit, "overrange_interlock", "Channel Overrange",
       "No channels can be in an overrange state."},
      {&c.safety_depositing_agreement_interlock, &c.stopping_permit, "safety_depositing_agreement_interlock",
       "Safety and Depositing Agreement", "The safety input and depositing status must agree."},
      {&c.stopping_safety_state_interlock, &c.stopping_permit, "safety_state_interlock", "Safety Input State",
       "The safety input must be in the safe state."},
      {&c.stopping_overdose_interlock, &c.stopping_permit, "stopping_overdose_interlock", "Overdose",
       "The dose accumulation must be below safe limit."},
      {&c.pausing_safety_state_interlock, &c.pausing_permit, "safety_state_interlock", "Safety Input State",
       "The safety input must be in the safe state."},
      {&c.pausing_overrange_interlock, &c.pausing_permit, "overrange_interlock", "Channel Overrange",
       "No channels can be in an overrange state."},
      {&c.pausing_overdose_interlock, &c.pausing_permit, "pausing_overdose_interlock", "Overdose",
       "The dose accumulation must be below safe limit."},
  };
  for (const Expected& e : interlocks) {
    // The permit's name goes in front because a message with just "overrange_interlock" would fit
    // both the stopping and the pausing one.
    SCOPED_TRACE(e.permit->name.get() + "/" + e.name);
    // The parent decides what a fault does: under the ready permit it refuses a start, under the
    // stopping permit it stops a session, under the pausing permit it pauses one. It also gives
    // the path by which a configuration reaches the interlock.
    EXPECT_EQ(e.interlock->getParent(), e.permit);
    EXPECT_EQ(e.interlock->name.get(), e.name);
    EXPECT_EQ(e.interlock->label.get(), e.label);
    EXPECT_EQ(e.interlock->detail.get(), e.detail);
    // With a fresh configuration no interlock acts. The tests further down that need one switch it
    // on in the tree they pass to build().
    EXPECT_FALSE(e.interlock->enabled.value.get());
  }
  // A few of the limits, with their own units.
  EXPECT_EQ(c.background_current_range_interlock.lower_limit.value.get(), -0.1);
  EXPECT_EQ(c.background_current_range_interlock.upper_limit.units.get(), "nA");
  EXPECT_EQ(c.background_current_range_interlock.condition_time.value.get(), 0.1);
  EXPECT_EQ(c.charge_prescription_limit_interlock.upper_limit.value.get(), 100000.0);
  EXPECT_TRUE(c.disabled_current_limit_interlock.absolute.value.get());
  EXPECT_FALSE(c.disabled_current_limit_interlock.enable_polarity.value.get());
  EXPECT_TRUE(c.safety_depositing_agreement_interlock.latching.value.get());
  EXPECT_EQ(c.stopping_overdose_interlock.minimum.units.get(), "nC");
}

// --- conversions -----------------------------------------------------------------------

TEST_F(DoseControllerTest, FixedPointChargesComeBackWithinTheResolution) {
  build();
  DoseController& c = *controller;
  for (const double coulombs : {1e-12, 3e-10, 12e-9, -5e-9, 1e-6}) {
    SCOPED_TRACE(coulombs);
    // chargeToPRU gives codes summed over samples and pru_charge turns them into the block's
    // 64-bit fixed point of 256 steps a code. At 0.1 nA a code and 100 µs a sample, 1e-12 C is 100
    // codes and so 25600.
    const std::int64_t raw = dose_registers::pru_charge(c.chargeToPRU(static_cast<float>(coulombs)));
    const double resolution = c.charge_prescription_resolution.value.get();
    // The resolution is the tolerance of the next check, so a resolution of 0 would demand an
    // exact round trip although the charge passes through single precision.
    ASSERT_GT(resolution, 0.0);
    // The way in takes coulombs and the way back gives nC, hence the division. The negative charge
    // in the list checks that the sign survives the trip.
    EXPECT_NEAR(c.pruToCharge(raw), coulombs / kNanocoulomb, resolution);
  }
}

TEST_F(DoseControllerTest, WithoutFixedPointOneNanocoulombIsTenThousandCodesOfAHundredMicroseconds) {
  // Passing false as the second argument turns the fixed point off, after which one code is 1 nA.
  // Other tests below use the same setup for its round numbers.
  build(VTree(), false);
  DoseController& c = *controller;
  // 1e-9 C over 100e-6 s is 1e-5 A, which is 10000 nA and so 10000 codes.
  EXPECT_EQ(c.chargeToPRU(1e-9f), 10000.0f);
  EXPECT_EQ(c.charge_prescription_resolution.value.get(), 1.0);
  c.charge_prescription.value.set(1.0);
  // The block holds 256 steps a code, so 10000 codes become 2560000. No write is called here:
  // setting the prescription has to reach the register by itself.
  EXPECT_EQ(int64(0x148), 2560000);
  // With no rows loaded, the field at 0x1EC gets the same target as the session target at 0x148.
  EXPECT_EQ(int64(0x1EC), 2560000);
}

TEST_F(DoseControllerTest, ADeltaTimeOfZeroMakesEveryChargeZeroAndClearsTheSampleCounts) {
  build();
  DoseController& c = *controller;
  c.charge_prescription.value.set(50.0);
  c.writeSettings();
  // A target other than 0 has to be in place first, or the zeros checked below could simply be
  // what the block started with.
  ASSERT_NE(int64(0x148), 0);
  c.delta_time.value.set(0.0);
  // Filling the sample counts with ones shows that the next write really clears them. The word at
  // 0x1F8 is checked over all 32 bits, while the shut-off count is read as 16 bits in the settings
  // test.
  for (std::uint32_t offset : {0x1ACu, 0x1E4u, 0x1F8u}) setWord<std::uint32_t>(offset, 0xFFFFFFFFu);
  // The 77 is a marker in a word that the write with a zero delta time is expected to leave alone.
  setWord<std::uint32_t>(0x1B8, 77);
  c.writeSettings();
  // The conversion divides by the sample time, so a delta time of 0 has to be handled apart: it
  // yields 0 rather than an infinity that would then be turned into an integer.
  EXPECT_EQ(c.chargeToPRU(1e-9f), 0.0f);
  for (std::uint32_t offset : {0x148u, 0x1ECu, 0x164u, 0x190u, 0x198u, 0x1C8u, 0x1D0u}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(int64(offset), 0);
  }
  // The threshold is a signed 32-bit word, unlike the 64-bit charges in the loop above, and so is
  // read on its own.
  EXPECT_EQ(word<std::int32_t>(0x18C), 0);
  for (std::uint32_t offset : {0x1ACu, 0x1E4u, 0x1F8u}) EXPECT_EQ(word<std::uint32_t>(offset), 0u) << offset;
  EXPECT_EQ(word<std::uint32_t>(0x1B8), 77u);  // left as it was
}

// --- prescription links ------------------------------------------------------------------

TEST_F(DoseControllerTest, TheDosePrescriptionDrivesTheChargePrescriptionThroughTheExpression) {
  build();
  DoseController& c = *controller;
  c.dose_prescription.value.set(12.0);
  // The default expression is "x", so a dose of 12 gives a charge of 12 unchanged.
  EXPECT_EQ(c.charge_prescription.value.get(), 12.0);
  // While a dose prescription drives the charge, the charge is a derived value. It is read-only so
  // that an edit cannot make the two disagree.
  EXPECT_TRUE(c.charge_prescription.readonly.get());
  // A dose of 0 cuts the link: the charge can be edited again and keeps its last value of 12
  // instead of dropping to 0.
  c.dose_prescription.value.set(0.0);
  EXPECT_FALSE(c.charge_prescription.readonly.get());
  EXPECT_EQ(c.charge_prescription.value.get(), 12.0);

  // A new expression re-evaluates both links.
  c.dose_prescription.value.set(5.0);
  c.q_pulse_dose.value.set(0.5);
  EXPECT_EQ(c.q_pulse_charge.value.get(), 0.5);
  EXPECT_TRUE(c.q_pulse_charge.readonly.get());
  // Changing the expression alone must update both charges without either dose being set again: 2
  // x 5 gives 10 and 2 x 0.5 gives 1.
  c.dose_to_charge_expression.value.set("2*x");
  EXPECT_EQ(c.charge_prescription.value.get(), 10.0);
  EXPECT_EQ(c.q_pulse_charge.value.get(), 1.0);
}

// --- dose detection -------------------------------------------------------------------------

TEST_F(DoseControllerTest, DoseIsDetectedAgainstTheThresholdAndDepositedOnlyWhileEnabled) {
  build();
  DoseController& c = *controller;
  // The sign of the threshold picks the direction. A positive one detects an input above it (2 nA
  // against 1 nA), a negative one an input below it (-2 nA against -1 nA), and 0 detects whatever
  // the input is. Depositing needs detection and the dose enable signal together.
  struct Case {
    double threshold_na;
    float input_na;
    std::uint32_t dose_enable;
    bool detected;
    bool depositing;
  };
  const std::vector<Case> cases = {
      {0.0, -50.0f, 1, true, true},   {0.0, 0.0f, 0, true, false},   {1.0, 2.0f, 1, true, true},
      {1.0, 0.5f, 1, false, false},   {1.0, 500.0f, 0, true, false}, {-1.0, -2.0f, 1, true, true},
      {-1.0, 0.0f, 1, false, false},  {-1.0, -9.0f, 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.threshold_na) + " nA, input " + std::to_string(k.input_na));
    c.threshold_current.value.set(k.threshold_na);
    observed->value.set(k.input_na);
    // This is the state word of the dose enable signal, 4 bytes after its mask at 0x130. Detection
    // itself does not depend on it, as the rows with an enable of 0 show: 500 nA is still detected
    // but not depositing.
    setWord<std::uint32_t>(0x134, k.dose_enable);
    // The first read mirrors the dose enable signal, the second decides on it.
    root.evaluateSlow();
    root.evaluateSlow();
    // If the mirrored signal were wrong, the depositing check below would fail for a reason that
    // has nothing to do with the threshold, so it is checked first.
    EXPECT_EQ(c.out_dose_enable.digital.value.get(), k.dose_enable != 0);
    EXPECT_EQ(c.dose_detected.value.get(), k.detected);
    EXPECT_EQ(c.dose_depositing.value.get(), k.depositing);
  }
  // A threshold of 0 detects on every read, whatever was set before.
  c.threshold_current.value.set(0.0);
  // Clearing the flag by hand shows that the read sets it again by itself and does not wait for
  // the threshold or the input to change.
  c.dose_detected.value.set(false);
  root.evaluateSlow();
  EXPECT_TRUE(c.dose_detected.value.get());
}

// --- register writes --------------------------------------------------------------------------

TEST_F(DoseControllerTest, SettingsGoIntoTheirFieldsWithTheirEncodingsAndLimits) {
  build(VTree(), false);  // 1 nC over 100 µs is 10000 codes
  DoseController& c = *controller;
  // Each row makes one change, reads one field at offset with the given width, and may run a
  // further check through also. A null also is skipped.
  struct Case {
    const char* what;
    std::function<void()> set;
    std::uint32_t offset;
    int width;  // 2, 4 or 8 bytes
    std::int64_t expected;
    std::function<void()> also;
  };
  // Some fields below are checked after an explicit call of this write, while the charge targets
  // and the pulse width are checked straight after their value is set.
  const auto intensity = [&c] { c.writeIntensitySettings(); };
  const std::vector<Case> cases = {
      {"charge target without rows", [&] { c.charge_prescription.value.set(5.0); }, 0x148, 8, 12800000, [&] {
         // 5 nC x 2560000 is 12800000, and without rows the second target field has to hold it
         // too.
         EXPECT_EQ(int64(0x1EC), 12800000);
       }},
      {"charge per Q-pulse", [&] { c.q_pulse_charge.value.set(0.5); }, 0x164, 8, 1280000, nullptr},
      {"a charge target of 0 encodes as 0", [&] { c.charge_prescription.value.set(0.0); }, 0x148, 8, 0, nullptr},
      {"a negative transition charge",
       [&] {
         // The field holds the prescription less the transition estimate: 0.5 nC less 1000 pC is
         // -0.5 nC, and -0.5 x 2560000 is -1280000. The result has to stay negative rather than
         // being cut off at 0.
         c.charge_prescription.value.set(0.5);
         c.intensity_control.charge_transition_est.value.set(1000.0);  // pC
         intensity();
       },
       0x190, 8, -1280000, nullptr},
      {"q_pulse_min_width of 2e6 is set back to 1e6", [&] { c.q_pulse_min_width.value.set(2e6); }, 0x16C, 4,
       200000000, [&] { EXPECT_EQ(c.q_pulse_min_width.value.get(), 1e6); }},
      {"q_pulse_min_width of -3 becomes 0", [&] { c.q_pulse_min_width.value.set(-3.0); }, 0x16C, 4, 0,
       [&] { EXPECT_EQ(c.q_pulse_min_width.value.get(), 0.0); }},
      {"shutoff_time of 10000 us over 10 us is clamped to 4000 us",
       [&] {
         // At 10 µs a sample, the limit of 400 samples is 4000 µs. Setting 10000 µs therefore
         // changes the field itself, so the page shows what is really in force.
         c.delta_time.value.set(10.0);
         c.shutoff_time.value.set(10000.0);
         intensity();
       },
       0x1F8, 2, 400, [&] { EXPECT_EQ(c.shutoff_time.value.get(), 4000.0); }},
      {"shutoff_time of 50 us over 10 us is 5 samples",
       [&] {
         // The register counts samples, not time: 50 µs / 10 µs is 5.
         c.delta_time.value.set(10.0);
         c.shutoff_time.value.set(50.0);
         intensity();
       },
       0x1F8, 2, 5, nullptr},
      {"shutoff_time of 5000 us over 10 us is capped at 400 samples",
       [&] {
         // The order matters. At 100 µs a sample the limit is 40000 µs, so 5000 µs is accepted as
         // it is. The shorter sample time then makes it 500 samples, and the write caps the
         // register at 400 while the field keeps its 5000.
         c.delta_time.value.set(100.0);
         c.shutoff_time.value.set(5000.0);
         c.delta_time.value.set(10.0);
         intensity();
       },
       0x1F8, 2, 400, [&] { EXPECT_EQ(c.shutoff_time.value.get(), 5000.0); }},
      {"warmup_cmd of 2.5 V", [&] {
         // The command register has 400 counts a volt, so 2.5 V is 1000.
         c.intensity_control.warmup_cmd.value.set(2.5);
         intensity();
       }, 0x1A8, 4, 1000, nullptr},
      {"warmup_cmd of -1 V", [&] {
         // A negative command is written as 0. The field is read as unsigned, so a negative count
         // would show up as a huge one.
         c.intensity_control.warmup_cmd.value.set(-1.0);
         intensity();
       }, 0x1A8, 4, 0, nullptr},
      {"warmup samples capped at 400",
       [&] {
         // So short a sample time turns the warm-up time into far more samples than the register
         // may hold, which brings the cap of 400 into play.
         c.delta_time.value.set(0.01);
         intensity();
       },
       0x1AC, 4, 400, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The rows share one controller and some of them change the sample time. Putting it back to
    // 100 µs first keeps 1 nC at 10000 codes for the next row. Other settings do carry over, so a
    // row sets what its own result depends on.
    c.delta_time.value.set(100.0);
    k.set();
    std::int64_t actual = 0;
    // The width selects the read. Too wide a read would take in the neighbouring field, and the 2
    // and 4 byte reads are unsigned, so a negative expectation works with width 8 alone.
    if (k.width == 2) actual = word<std::uint16_t>(k.offset);
    if (k.width == 4) actual = word<std::uint32_t>(k.offset);
    if (k.width == 8) actual = int64(k.offset);
    EXPECT_EQ(actual, k.expected);
    if (k.also) k.also();
  }
}

TEST_F(DoseControllerTest, WithRowsAStartClearsTheSessionFieldsAndThePointPrescriptionFollowsTheRow) {
  build(VTree(), false);
  DoseController& c = *controller;
  c.charge_prescription.value.set(7.0);
  c.writeIntensitySettings();
  const std::int64_t target = int64(0x148);
  // 7 nC x 2560000 is 17920000. The value is kept to show later that the field at 0x1EC is not
  // rewritten.
  ASSERT_EQ(target, 17920000);
  // These fields must hold something before the start, otherwise the zeros expected after it would
  // prove nothing.
  for (std::uint32_t offset : {0x1B0u, 0x1B4u}) ASSERT_NE(word<std::uint32_t>(offset), 0u);
  for (std::uint32_t offset : {0x1C8u, 0x1D0u}) ASSERT_NE(int64(offset), 0);

  loadRows(dose_row(1, "3e-9", "0", "0", "0", "0") + dose_row(2, "5e-9", "0", "0", "0", "0"));
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  // The points add up to 8 nC, more than the 7 nC the page shows: refused.
  press(c.start_button);
  // The command word reads 3 while reset is commanded, 1 once a start is accepted and 2 after a
  // stop. A refused start therefore leaves the 3 in place.
  EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  // 3 nC + 5 nC is 8 nC, so the prescription now agrees with the rows and the same button press is
  // accepted.
  c.charge_prescription.value.set(8.0);
  press(c.start_button);
  EXPECT_EQ(c.pru_command_state.value.get(), 1u);
  // With rows loaded each point carries its own target in the table, so the start sets the
  // session-wide target to 0.
  EXPECT_EQ(int64(0x148), 0);
  for (std::uint32_t offset : {0x1B0u, 0x1B4u}) EXPECT_EQ(word<std::uint32_t>(offset), 0u) << offset;
  for (std::uint32_t offset : {0x1C8u, 0x1D0u}) EXPECT_EQ(int64(offset), 0) << offset;
  // The field still holds the 7 nC from before the rows, although the prescription has been 8 nC
  // since: with rows in the table neither that change nor the start writes it.
  EXPECT_EQ(int64(0x1EC), target);
  // The tolerance is there because the row's charge is held in single precision, where 3e-9 is not
  // exact.
  EXPECT_NEAR(c.point_charge_prescription.value.get(), 3.0, 1e-6);

  // The firmware moves on to the second point.
  setWord<std::uint32_t>(0xF4, 1);
  // The index at 0xF4 is the firmware's, and the point prescription follows it on the next read,
  // taking the 5 nC of the second row.
  root.evaluateSlow();
  EXPECT_EQ(c.control_point_index.value.get(), 1u);
  EXPECT_NEAR(c.point_charge_prescription.value.get(), 5.0, 1e-6);
}

TEST_F(DoseControllerTest, WhileTheRegisterLockIsHeldOnlyTheThresholdIsWritten) {
  build(VTree(), false);
  DoseController& c = *controller;
  c.writeSettings();
  // The expected values are whatever the block held before the lock, so the test does not rest on
  // the defaults. The threshold is kept apart because it is the one expected to change.
  const std::vector<std::pair<std::uint32_t, std::int64_t>> before = {
      {0x148, int64(0x148)},
      {0x164, int64(0x164)},
      {0x16C, word<std::uint32_t>(0x16C)},
      {0x1A8, word<std::uint32_t>(0x1A8)}};
  const std::int32_t threshold = word<std::int32_t>(0x18C);

  c.lockRegisters();
  c.charge_prescription.value.set(3.0);
  c.q_pulse_charge.value.set(0.7);
  c.q_pulse_min_width.value.set(20.0);
  c.intensity_control.warmup_cmd.value.set(1.0);
  // Neither the setters above nor this explicit write may reach the locked fields, so both ways in
  // are tried before the comparison.
  c.writeSettings();
  c.threshold_current.value.set(5.0);
  EXPECT_EQ(int64(0x148), before[0].second);
  EXPECT_EQ(int64(0x164), before[1].second);
  EXPECT_EQ(word<std::uint32_t>(0x16C), before[2].second);
  EXPECT_EQ(word<std::uint32_t>(0x1A8), before[3].second);
  // 5 nA over 100 µs: 0.5 fC a sample, 5 codes.
  EXPECT_NE(word<std::int32_t>(0x18C), threshold);
  // At 1 nA a code, 5 nA is 5 codes, and in the fixed point 5 x 256 = 1280. The tolerance of 1
  // allows for rounding.
  EXPECT_NEAR(word<std::int32_t>(0x18C), 5 * 256, 1);

  c.unlockRegisters();
  c.writeSettings();
  // The settings kept while the lock was held are now written without being entered again. 3 nC is
  // 7680000, with one code (256) allowed for single precision.
  EXPECT_NEAR(int64(0x148), 3 * 2560000, 256);
  // 200 counts a µs make 4000 of the 20 µs.
  EXPECT_EQ(word<std::uint32_t>(0x16C), 4000u);
  EXPECT_EQ(word<std::uint32_t>(0x1A8), 400u);
}

// --- the periodic read ----------------------------------------------------------------------------

TEST_F(DoseControllerTest, ThePeriodicReadBindsTheSignalsAndReadsTheCharges) {
  build();
  DoseController& c = *controller;
  const std::vector<std::pair<std::uint32_t, ProcessSignalNode*>> signals = {
      {0xFC, &c.in_gate},           {0x108, &c.in_safety},      {0x114, &c.in_point_start},
      {0x120, &c.out_point_started}, {0x128, &c.out_point_done}, {0x130, &c.out_dose_enable},
      {0x138, &c.out_q_pulse},      {0x140, &c.out_beam_shutoff}};
  // Each pair starts with the signal's mask word and has its state word 4 bytes on. The states all
  // differ, 0x100 to 0x107, so two signals bound to each other's words would be caught.
  for (std::size_t i = 0; i < signals.size(); ++i) setWord<std::uint32_t>(signals[i].first + 4, 0x100u + i);
  root.evaluateSlow();
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i].second->name.get());
    EXPECT_EQ(signals[i].second->current_state.value.get(), 0x100u + i);
    // Each mask gets its own bit for the same reason: a mask written to a neighbour's word would
    // hold the wrong bit in the check below.
    signals[i].second->r_mask.value.set(1u << i);
  }
  // The masks go the other way, at the latest with the next read.
  root.evaluateSlow();
  for (std::size_t i = 0; i < signals.size(); ++i)
    EXPECT_EQ(word<std::uint32_t>(signals[i].first), 1u << i) << signals[i].second->name.get();

  // 0.1 nA a code over 100 µs: one fixed-point step is 0.1 / 256 x 1e-4 nC.
  const double step = 0.1 / 256 * 1e-4;
  // One step is 3.90625e-8 nC, so 1000000 steps are 0.0390625 nC. The other accumulations are
  // multiples of that, and the negative pulse integral checks that the field is read as signed.
  setInt64(0x15C, 1'000'000);
  setInt64(0x154, 3'000'000);
  setInt64(0x170, -2'000'000);
  setWord<std::uint32_t>(0x178, 7);
  // The prescription is set to twice the point's accumulation, so the progress has to come out as
  // 0.5.
  c.point_charge_prescription.value.set(2 * 1'000'000 * step);
  root.evaluateSlow();
  EXPECT_NEAR(c.point_charge_accumulation.value.get(), 1'000'000 * step, 1e-7);
  EXPECT_NEAR(c.charge_accumulation.value.get(), 3'000'000 * step, 1e-7);
  EXPECT_NEAR(c.q_pulse_charge_integral.value.get(), -2'000'000 * step, 1e-7);
  EXPECT_EQ(c.q_pulse_count.value.get(), 7u);
  EXPECT_NEAR(c.point_progress.value.get(), 0.5, 1e-6);
  // Progress is accumulation over prescription, and a prescription of 0 has to give 0 rather than
  // an infinity or a NaN on the page.
  c.point_charge_prescription.value.set(0.0);
  root.evaluateSlow();
  EXPECT_EQ(c.point_progress.value.get(), 0.0);
}

// --- control-point columns --------------------------------------------------------------------------

TEST_F(DoseControllerTest, LoadedRowsGetTheirTargetsAndFinishedRowsTheirResults) {
  build(VTree(), false);  // 1 nC is 2560000 PRU units
  DoseController& c = *controller;
  loadRows(dose_row(1, "3e-9", "0.25", "1.5", "1e-9", "2.5e-9") + dose_row(2, "5e-9", "1", "2", "2e-9", "4e-9"));
  // The commands are expected in counts and the charges in nC. high and shutoff are points on the
  // way to the target, that is the target less the row's own estimate, not the estimates
  // themselves.
  struct Expected {
    std::uint32_t counts_low, counts_high;
    double target, high, shutoff;  // nC
  };
  // First row: 0.25 V and 1.5 V at 400 counts a volt are 100 and 600. Its target is 3 nC, less the
  // estimate of 1 nC that is 2 nC, and less 2.5 nC it is 0.5 nC. The second row gives 400, 800, 5,
  // 3 and 1 the same way.
  const std::vector<Expected> expected = {{100, 600, 3.0, 2.0, 0.5}, {400, 800, 5.0, 3.0, 1.0}};
  for (std::uint32_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(table.table.cell(r, 10), expected[r].counts_low);
    EXPECT_EQ(table.table.cell(r, 11), expected[r].counts_high);
    // Within one unit of the conversion: the cells are single precision.
    EXPECT_NEAR(dose_cell_int64(table, r, 20), expected[r].target * 2560000, 256);
    // Cells 12 and 13 hold the charge at which the high command ends, cells 14 and 15 the one at
    // which the beam is shut off. Each pair forms one 64-bit value.
    EXPECT_NEAR(dose_cell_int64(table, r, 12), expected[r].high * 2560000, 256);
    EXPECT_NEAR(dose_cell_int64(table, r, 14), expected[r].shutoff * 2560000, 256);
  }

  // The load reported every row changed, but no point was done: nothing stored.
  EXPECT_EQ(dose_cell_float(table, 0, 17), 0.0f);
  // These cells stand for what the firmware leaves behind for a point: the samples it took in 19,
  // and its charge in the pair 22 and 23.
  table.table.setCell(0, 19, 250);
  table.table.setCell(0, 22, 1'000'000);
  table.table.setCell(0, 23, 0);
  // While the index is 0, the first row is the point under way. Its cells may still be growing, so
  // loading the range must not turn them into results yet.
  setWord<std::uint32_t>(0xF4, 0);
  c.loadControlPointRange(0, 1);
  EXPECT_EQ(dose_cell_float(table, 0, 17), 0.0f);
  EXPECT_EQ(dose_cell_float(table, 0, 18), 0.0f);
  // With the index at 1 the first row lies behind the current point and counts as done, so the
  // same call now stores its charge and time.
  setWord<std::uint32_t>(0xF4, 1);
  c.loadControlPointRange(0, 1);
  // The result cells count whole codes, without the factor of 256 that the target cells carry.
  // Dividing by it here would give 0.39 nC instead of 100.
  EXPECT_NEAR(dose_cell_float(table, 0, 17), 100.0f, 1e-3);  // 1e6 x 1 nA x 100 µs
  EXPECT_NEAR(dose_cell_float(table, 0, 18), 25.0f, 1e-4);   // 250 samples of 0.1 ms
}

// --- a session end to end --------------------------------------------------------------------------

TEST_F(DoseControllerTest, ASessionDosesTwelveNanocoulombsOfAHundredNanoamperesToCompletion) {
  build(VTree().set("notification_mode/value", "stops_and_completion").set("acquisition_enabled/value", "true"));
  DoseController& c = *controller;
  code = 1000;  // 100 nA
  observed->value.set(100.0f);
  c.charge_prescription.value.set(12.0);

  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  EXPECT_EQ(c.state.color.get(), "green");
  root.take();
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  // The 20 cycles take the session far enough for some charge to show and leave it well short of
  // 12 nC, as the bounds below require.
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_EQ(c.stateText(), "dosing");
  EXPECT_EQ(c.state.color.get(), "orange");
  EXPECT_NEAR(c.point_charge_prescription.value.get(), 12.0, 1e-4);
  // The read follows the stand-in's accumulations.
  const double midway = c.charge_accumulation.value.get();
  EXPECT_GT(midway, 0.0);
  EXPECT_LT(midway, 12.0);
  // The page's value may lag the block by one sample, which is 100 nA x 100 µs = 0.01 nC. The
  // tolerance is just above that.
  EXPECT_NEAR(midway, c.pruToCharge(int64(0x154)), 0.011);
  EXPECT_TRUE(c.dose_depositing.value.get());
  EXPECT_GT(c.point_progress.value.get(), 0.0);

  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed"; }, 400));
  EXPECT_EQ(c.state.color.get(), "blue");
  cycle();
  const double sample = 100e-9 * 100e-6 / kNanocoulomb;  // one sample's charge, nC
  EXPECT_GE(c.charge_accumulation.value.get(), 12.0 - 1e-6);
  EXPECT_LT(c.charge_accumulation.value.get(), 12.0 + sample);
  EXPECT_NEAR(c.point_charge_accumulation.value.get(), c.charge_accumulation.value.get(), 1e-9);
  EXPECT_EQ(c.q_pulse_count.value.get(), word<std::uint32_t>(0x178));
  // 12 nC at 0.1 nC a pulse makes 120 pulses. The overshoot of less than 0.01 nC is too small to
  // add one more.
  EXPECT_EQ(c.q_pulse_count.value.get(), 120u);  // 0.1 nC a pulse
  EXPECT_NEAR(c.q_pulse_charge_integral.value.get(), 12.0, 1e-4);
  EXPECT_NEAR(c.point_progress.value.get(), 1.0, 1e-3);

  // Not finished while dose is still detected: the settings stay locked.
  cycle();
  EXPECT_TRUE(c.dose_detected.value.get());
  // "completed" is the firmware's word on the charge. The session counts as finished later, once
  // no dose is detected any more, so the two must not be treated as one condition.
  EXPECT_FALSE(c.isSessionFinished());
  EXPECT_TRUE(c.settingsLocked());
  // Taking the input to 0 ends detection, which releases the settings. This works because the
  // default threshold is not 0, with which dose would be detected for good.
  observed->value.set(0.0f);
  cycle();
  EXPECT_FALSE(c.dose_detected.value.get());
  EXPECT_FALSE(c.settingsLocked());

  const std::vector<std::string> posted = root.take();
  EXPECT_NE(std::find(posted.begin(), posted.end(), "post success Completed Session"), posted.end());
}

// --- interlocks ----------------------------------------------------------------------------------------

TEST_F(DoseControllerTest, TheStoppingOverdoseInterlockStopsASessionPastItsPrescription) {
  build(VTree().set("stopping_permit/stopping_overdose_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  // A mistyped path in the tree above would leave the interlock disabled. Checking it here makes
  // that show up as a setup failure and not as a session that never stops.
  ASSERT_TRUE(c.stopping_overdose_interlock.enabled.value.get());
  code = 1000;
  observed->value.set(100.0f);
  c.charge_prescription.value.set(10.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.point_charge_accumulation.value.get() > 9.0; }, 1500));
  EXPECT_EQ(c.stateText(), "dosing");  // below its prescription the session goes on
  // A firmware that misses its target: the point goes on past 10 nC.
  setInt64(0x148, 3 * int64(0x148));
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }, 400));
  EXPECT_EQ(c.pru_command_state.value.get(), 2u);
  // The interlock allows 10 % over the prescription, so it trips just past 11 nC. The upper bound
  // leaves 0.2 nC, or 20 samples, for the read to see it and the stop to take effect.
  EXPECT_GT(c.point_charge_accumulation.value.get(), 11.0);
  EXPECT_LT(c.point_charge_accumulation.value.get(), 11.2);
}

TEST_F(DoseControllerTest, TheOverdoseInterlocksFaultOnlyAboveThePrescription) {
  build(VTree()
            .set("stopping_permit/stopping_overdose_interlock/enabled/value", "true")
            .set("pausing_permit/pausing_overdose_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  // The reset command reaches the block with the first output update: a
  // revoked permit then has no session to stop.
  ASSERT_TRUE(cycleUntil([&] { return c.isResetCommanded(); }));
  // The two interlocks divide the excess by different amounts, the stopping one by the
  // prescription and the pausing one by the accumulation. For 10 nC the stopping one trips above
  // 11 nC and the pausing one above 10 / 0.9 = 11.11 nC, which is why 11.05 faults just the first.
  struct Case {
    double prescription, accumulation;  // nC
    int stopping, pausing;              // the conditions: 0 OK, 1 fault
  };
  const std::vector<Case> cases = {
      {10, 0, 0, 0},      // a point under way
      {100, 6, 0, 0},     // far below: no fault on either side
      {10, 10.5, 0, 0},   // within 10 %
      {10, 11.05, 1, 0},  // 10.5 % of the prescription, 9.5 % of the accumulation
      {10, 11.5, 1, 1},
      {4, 8, 0, 1},       // a prescription below the 5 nC minimum is not checked
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.prescription) + " nC, " + std::to_string(k.accumulation) + " nC");
    c.point_charge_prescription.value.set(k.prescription);
    c.point_charge_accumulation.value.set(k.accumulation);
    // Nothing is cycled between setting the values and reading the states, so the conditions have
    // to follow the value changes themselves.
    EXPECT_EQ(c.stopping_overdose_interlock.state.value.get(), k.stopping);
    EXPECT_EQ(c.pausing_overdose_interlock.state.value.get(), k.pausing);
  }
}

TEST_F(DoseControllerTest, ThePausingSafetyInterlockAlonePausesWhenTheSafetyInputDrops) {
  build(VTree().set("pausing_permit/safety_state_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  code = 1000;
  observed->value.set(100.0f);
  // The mask has to pick the same bit that the board's input word sets, bit 3. With another mask
  // the safety input would read low whatever the board does.
  c.in_safety.r_mask.value.set(1u << 3);
  board->setPruInputWord(1u << 3);
  ASSERT_TRUE(cycleUntil([&] { return c.in_safety.digital.value.get() && c.stateText() == "ready"; }));
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));

  board->setPruInputWord(0);
  // The input has to be seen low first, as the condition's time runs from then. Advancing the
  // clock earlier would not count towards it.
  ASSERT_TRUE(cycleUntil([&] { return !c.in_safety.digital.value.get(); }));
  advance(0.3);
  cycle();
  EXPECT_EQ(c.stateText(), "dosing");  // not yet half a second
  // Together the two steps make 0.6 s, past the half second the condition has to last, while the
  // first 0.3 s alone was not enough.
  advance(0.3);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "paused"; }, 10));
  EXPECT_EQ(c.state.color.get(), "blue");
  EXPECT_TRUE(c.isPauseCommanded());
  // The stopping permit has a safety interlock of the same name, but it is disabled here. If it
  // acted as well, the session would be stopped for good instead of paused.
  EXPECT_TRUE(c.stopping_permit.isGranted());
}

TEST_F(DoseControllerTest, TheStoppingOverrangeInterlockAloneStopsOnAnOverrangeInput) {
  build(VTree().set("stopping_permit/overrange_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  code = 1000;
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  // The flag is set on the input node while the code stays at 1000, so the stop can come from the
  // overrange state alone and not from a change of current.
  observed->overrange.value.set(true);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }, 10));
  EXPECT_TRUE(c.isStopCommanded());
  // The pausing permit's own overrange interlock is disabled and must not react to the same flag.
  EXPECT_TRUE(c.pausing_permit.isGranted());
}

TEST_F(DoseControllerTest, TheBackgroundCurrentInterlockRefusesAStartOutsideItsRange) {
  build(VTree().set("ready_permit/background_current_range_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  observed->value.set(0.05f);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  observed->value.set(0.5f);
  // The input is already out of range at 0.5 nA, but the condition has to last 0.1 s, so a single
  // cycle must not lock the controller yet.
  cycle();
  EXPECT_EQ(c.stateText(), "ready");  // not yet for 0.1 s
  advance(0.15);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "locked"; }, 10));
  EXPECT_EQ(c.state.color.get(), "gray");
  press(c.start_button);
  for (int i = 0; i < 5; ++i) cycle();
  // The command word stays at 3, reset, even after further cycles: the press is dropped and not
  // kept for when the permit is granted again.
  EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  EXPECT_FALSE(c.isActive());
}

// --- state text ------------------------------------------------------------------------------------------

TEST_F(DoseControllerTest, TheStateTextFollowsTheStateAndCommandWords) {
  build(VTree().set("ready_permit/dose_prescription_limit_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  // The state word is the firmware's and the command word the controller's, and the text depends
  // on both. State 0 reads "paused" under command 0 and "ready" under command 3.
  struct Case {
    std::uint16_t state;
    std::uint16_t command;
    double dose_prescription;  // above 100 MU the ready permit is revoked
    const char* text;
    const char* colour;
  };
  const std::vector<Case> cases = {
      {1, 1, 0, "dosing", "orange"}, {4, 1, 0, "completed", "blue"}, {3, 2, 0, "stopped", "red"},
      {2, 1, 0, "stopped", "red"},   {0, 0, 0, "paused", "blue"},    {0, 3, 0, "ready", "green"},
      {0, 3, 200, "locked", "gray"}, {0, 0, 200, "paused", "blue"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " " + std::to_string(k.state) + "/" + std::to_string(k.command));
    // A dose of 200 MU is above the limit of 100 and revokes the ready permit. That turns "ready"
    // into "locked" but leaves "paused" as it is, as the last two rows show.
    c.dose_prescription.value.set(k.dose_prescription);
    setWord<std::uint16_t>(0xE0, k.state);
    setWord<std::uint16_t>(0x00, k.command);
    // Both words are put into the block by hand and evaluate() is called directly, so the text is
    // worked out from exactly this pair.
    c.evaluate();
    EXPECT_EQ(c.stateText(), k.text);
    EXPECT_EQ(c.state.color.get(), k.colour);
  }
}

TEST_F(DoseControllerTest, WithoutABlockTheStateIsStopped) {
  // The third argument leaves the controller without a register block. It then has no state word
  // to read and has to fall back to "stopped" in red rather than look ready.
  build(VTree(), true, false);
  controller->evaluate();
  EXPECT_EQ(controller->stateText(), "stopped");
  EXPECT_EQ(controller->state.color.get(), "red");
}

// --- the page ------------------------------------------------------------------------------------------------

TEST_F(DoseControllerTest, TheRenderHookShowsTheThreeDoseSections) {
  build();
  DoseController& c = *controller;
  HTML element;
  c.renderHook(element);
  ASSERT_EQ(element.childCount(), 3u);
  const std::string path = c.getPath();
  // The previews are listed in page order as pairs of node path and class. The first path of the
  // first section is the observed input's own, which is not under the controller.
  struct Section {
    const char* title;
    const char* icon;
    bool open;
    std::vector<std::pair<std::string, std::string>> previews;  // path, class
  };
  const std::vector<Section> sections = {
      {"Dose Accumulation Control",
       "prescription",
       true,
       {{observed->getPath(), "bp5-inline"},
        {path + "/dose_detected", "bp5-inline"},
        {path + "/dose_prescription", "bp5-inline"},
        {path + "/charge_prescription", "bp5-inline"},
        {path + "/point_charge_prescription", "bp5-inline"},
        {path + "/charge_accumulation", "bp5-inline"},
        {path + "/point_charge_accumulation", "bp5-inline"},
        {path + "/time_elapsed", "bp5-inline"},
        {path + "/time_active", "bp5-inline"}}},
      {"Q-Pulse Charge Monitor",
       "pulse",
       false,
       {{path + "/q_pulse_dose", "bp5-inline compact"},
        {path + "/q_pulse_charge", "bp5-inline compact"},
        {path + "/q_pulse_min_width", "bp5-inline compact"},
        {path + "/q_pulse_count", "bp5-inline compact"},
        {path + "/q_pulse_charge_integral", "bp5-inline compact"}}},
      {"Dosimetry Modeling and Configuration",
       "lab-test",
       false,
       {{path + "/dose_to_charge_expression", "bp5-fill"},
        {path + "/threshold_current", "bp5-inline compact"},
        {path + "/shutoff_time", "bp5-inline compact"}}},
  };
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    SCOPED_TRACE(s.title);
    const HTML& details = element.child(i);
    EXPECT_EQ(details.tag(), "details");
    // An open section is marked by the attribute being there at all, whatever its value, so the
    // check compares with the text attr gives for a missing one.
    EXPECT_EQ(attr(details, "open") != "<absent>", s.open);
    const auto labels = test::all(details, "label");
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0]->text(), s.title);
    const auto spans = test::all(details.child(0), "span");
    ASSERT_FALSE(spans.empty());
    EXPECT_NE(attr(*spans[0], "class").find(s.icon), std::string::npos);
    // The first child of a section is its header, hence the one more than the number of previews,
    // and the p + 1 in the loop below.
    ASSERT_EQ(details.childCount(), s.previews.size() + 1);
    for (std::size_t p = 0; p < s.previews.size(); ++p) {
      const HTML& preview = details.child(p + 1);
      std::vector<std::string> paths;
      test::collect_paths(preview, paths);
      ASSERT_FALSE(paths.empty());
      // A preview can contain several paths. The first one found belongs to the node it shows, so
      // that one is compared.
      EXPECT_EQ(paths[0], s.previews[p].first);
      const std::string classes = attr(preview, "class");
      EXPECT_NE(classes.find(s.previews[p].second), std::string::npos) << classes;
    }
  }
}

// --- the intensity control's status -------------------------------------------------------------------------------

TEST_F(DoseControllerTest, TheIntensityStatusFollowsTheBlockWhileEnabled) {
  build(VTree().set("intensity_control/enabled/value", "true"));
  DoseController& c = *controller;
  DoseIntensityControl& ic = c.intensity_control;
  const double step = 0.1 / 256 * 1e-4;  // nC of one fixed-point step
  // The beam flag gets a 1 and the controllable flag a 2, and both are expected to read true: any
  // value other than 0 has to count, not just 1.
  setWord<std::uint8_t>(0x1C0, 1);
  setWord<std::uint8_t>(0x1C4, 2);
  setInt64(0x1C8, 1'000'000);
  setInt64(0x1D0, 2'000'000);
  setInt64(0x1D8, 3'000'000);
  setInt64(0x200, 4'000'000);
  setWord<std::uint32_t>(0x208, 42);
  setWord<std::int32_t>(0x20C, -25'600);
  setWord<std::uint32_t>(0xE4, 0x04);
  root.evaluateSlow();
  EXPECT_NEAR(ic.high_charge_target_est.value.get(), 1'000'000 * step, 1e-7);
  EXPECT_NEAR(ic.low_charge_target_est.value.get(), 2'000'000 * step, 1e-7);
  EXPECT_NEAR(ic.target_dose_controllable.value.get(), 3'000'000 * step, 1e-7);
  EXPECT_NEAR(ic.shutoff_dose_integral.value.get(), 4'000'000 * step, 1e-7);
  EXPECT_EQ(ic.shutoff_time_active.value.get(), 42.0);
  // -25600 steps are -100 codes, at 0.1 nA a code -10 nA. The step is a charge per sample, so it
  // is divided by the sample time to give a current.
  EXPECT_NEAR(ic.shutoff_beam_current.value.get(), -25'600 * step / 100e-6, 1e-6);  // -10 nA
  EXPECT_TRUE(ic.is_beam_present.value.get());
  EXPECT_TRUE(ic.is_charge_controllable.value.get());
  EXPECT_TRUE(ic.flag_high_cmd.value.get());
  // The word holds 0x04 alone, so every other flag has to be off. A test for "not 0" in place of
  // the bit would set them all.
  for (DigitalIO* flag : {&ic.flag_warmup_cmd, &ic.flag_low_cmd, &ic.flag_shutoff_cmd, &ic.flag_shutoff_nb_cmd})
    EXPECT_FALSE(flag->value.get()) << flag->name.get();

  // Each flag bit on its own.
  const std::vector<std::pair<std::uint32_t, DigitalIO*>> flags = {{0x02, &ic.flag_warmup_cmd},
                                                                   {0x08, &ic.flag_low_cmd},
                                                                   {0x10, &ic.flag_shutoff_cmd},
                                                                   {0x20, &ic.flag_shutoff_nb_cmd}};
  for (const auto& [bit, flag] : flags) {
    setWord<std::uint32_t>(0xE4, bit);
    root.evaluateSlow();
    EXPECT_TRUE(flag->value.get()) << flag->name.get();
    // The high flag was on before the loop, so this also shows that a flag is cleared once its bit
    // is gone.
    EXPECT_FALSE(ic.flag_high_cmd.value.get());
  }

  // Disabled, the status keeps its values.
  ic.enabled.value.set(false);
  setInt64(0x1C8, 9'000'000);
  setWord<std::uint8_t>(0x1C0, 0);
  setWord<std::uint32_t>(0xE4, 0x04);
  root.evaluateSlow();
  EXPECT_NEAR(ic.high_charge_target_est.value.get(), 1'000'000 * step, 1e-7);
  EXPECT_TRUE(ic.is_beam_present.value.get());
  // The last pass of the loop left this flag off. The 0x04 just written would turn it on if the
  // word were still read, so it has to stay false.
  EXPECT_FALSE(ic.flag_high_cmd.value.get());
}

TEST_F(DoseControllerTest, WithIntensityControlTheStatusFollowsTheStandInThroughASession) {
  build(VTree()
            .set("intensity_control/enabled/value", "true")
            .set("intensity_control/charge_target_min/value", "1"));  // nC: this session may use the high command
  DoseController& c = *controller;
  DoseIntensityControl& ic = c.intensity_control;
  code = 1000;  // 100 nA
  observed->value.set(100.0f);
  c.charge_prescription.value.set(12.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  for (int i = 0; i < 20; ++i) cycle();

  // The high command until 12 nC less the high estimate of 9.68 pC.
  EXPECT_TRUE(ic.flag_high_cmd.value.get());
  EXPECT_FALSE(ic.flag_low_cmd.value.get());
  EXPECT_TRUE(ic.is_beam_present.value.get());
  EXPECT_TRUE(ic.is_charge_controllable.value.get());
  EXPECT_NEAR(ic.high_charge_target_est.value.get(), 12.0 - 0.00968, 1e-4);
  // The low target lies 4.84 pC below the prescription, half the high estimate, so it is reached
  // after the high one.
  EXPECT_NEAR(ic.low_charge_target_est.value.get(), 12.0 - 0.00484, 1e-4);
  // What is still controllable is the distance from the charge so far to the low target. The
  // tolerance is far below one sample, so both sides have to come from the same read.
  EXPECT_NEAR(ic.target_dose_controllable.value.get(),
              ic.low_charge_target_est.value.get() - c.point_charge_accumulation.value.get(), 1e-6);

  // The beam is shut off from the shut-off target on.
  ASSERT_TRUE(cycleUntil([&] { return ic.flag_shutoff_cmd.value.get(); }, 400));
  EXPECT_FALSE(ic.flag_high_cmd.value.get());
  // The shut-off comes with the first sample at or past 12 - 0.00484 = 11.99516 nC, so the
  // integral can exceed it by at most one sample of 0.01 nC.
  EXPECT_GE(ic.shutoff_dose_integral.value.get(), 12.0 - 0.00484 - 1e-6);
  EXPECT_LT(ic.shutoff_dose_integral.value.get(), 12.0 - 0.00484 + 0.01);
  EXPECT_NEAR(ic.shutoff_beam_current.value.get(), 100.0, 0.01);  // nA
  EXPECT_GT(ic.shutoff_time_active.value.get(), 0.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed"; }, 400));
}

// --- targets: the conversion, the register lock and the read-back --------------------------------------

// The input shows pA while its table, and so the firmware's counts, stay in
// nA: the target is in the counts' units, and a session ends at its charge.
TEST_F(DoseControllerTest, TheTargetIsInTheUnitsOfTheCountsNotThoseTheInputShows) {
  build();
  DoseController& c = *controller;
  // Only the units shown are changed here. A conversion that used them would be off by a factor of
  // 1000 between nA and pA.
  scale->units.set("pA");
  code = 1000;  // 100 nA
  observed->value.set(100.0f);
  c.charge_prescription.value.set(10.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  press(c.start_button);
  // The wait also ends above 30 nC, so a wrong target shows as a failed check of the state text
  // soon after and does not use up all the cycles.
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed" || c.charge_accumulation.value.get() > 30.0; },
                         1500));
  EXPECT_EQ(c.stateText(), "completed");
  EXPECT_NEAR(c.charge_accumulation.value.get(), 10.0, 0.011);  // one sample of 0.01 nC
  EXPECT_DOUBLE_EQ(c.point_charge_prescription.value.get(), 10.0);
}

// A range change holds the register lock on its own thread: a start in that
// window is refused, and the release writes the target the lock held back.
TEST_F(DoseControllerTest, AStartWhileTheRegisterLockIsHeldIsRefusedAndTheReleaseWritesTheTarget) {
  build();
  DoseController& c = *controller;
  code = 1000;
  observed->value.set(100.0f);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  // The default prescription is 1000 nC. Its target is kept as a reference, so the test needs no
  // knowledge of the conversion.
  const std::int64_t for_1000 = int64(0x148);
  {
    // The lock lasts until the closing brace, and its release is what writes the settings. The
    // checks inside the block see the old target, the ones after it the new.
    ControllerBase::RegisterLock held(controller.get());
    c.charge_prescription.value.set(10.0);
    press(c.start_button);
    EXPECT_EQ(c.pru_command_state.value.get(), 3u) << "a start while the lock is held is refused";
    EXPECT_EQ(int64(0x148), for_1000) << "nothing is written while the lock is held";
  }
  // 10 nC is a hundredth of 1000 nC, so the target must be a hundredth of the earlier one. No
  // write is called in between: the release alone has to do it.
  EXPECT_NEAR(static_cast<double>(int64(0x148)), for_1000 / 100.0, for_1000 * 1e-6);
  EXPECT_EQ(int64(0x1EC), int64(0x148));
  cycle();
  EXPECT_TRUE(c.isResetCommanded());
  // The refused press is not made up for by the release, so the session needs a second one, which
  // now runs to the 10 nC.
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed" || c.charge_accumulation.value.get() > 30.0; },
                         1500));
  EXPECT_EQ(c.stateText(), "completed");
  EXPECT_NEAR(c.charge_accumulation.value.get(), 10.0, 0.011);
}

// A block that does not keep what it is given (a firmware writing into the
// session target): the start is refused, so no session runs on a target
// other than its prescription's.
struct DoseControllerRewrittenTargetTest : test::DoseControllerTest {
  // The class behaves as the real controller except that the session target does not stay as
  // written: 10 nC ends up as 30 nC in the block.
  struct Rewritten : DoseController {
    using DoseController::DoseController;
    void writeSettings() override {
      // The base has to write first. Tripling before it would be overwritten with the right
      // target, and the start would then be accepted.
      DoseController::writeSettings();
      // registers() gives a null pointer when there is no block, in which case there is nothing to
      // change.
      if (DoseControllerRegisters* block = registers())
        dose_registers::write_int64(block->session_charge_target,
                                    3 * dose_registers::read_int64(block->session_charge_target).value_or(0));
    }
  };
  // Replacing the factory is enough to put the altered controller under the whole fixture, with
  // the same table, scale and observed input as the real one.
  std::unique_ptr<DoseController> makeController(const VTree& config) override {
    return std::make_unique<Rewritten>(config, root.admin, table, *scale, *observed);
  }
};

TEST_F(DoseControllerRewrittenTargetTest, AStartIsRefusedWhenTheBlockDoesNotHoldTheTargetWritten) {
  build(VTree().set("stopping_permit/stopping_overdose_interlock/enabled/value", "true"));
  DoseController& c = *controller;
  code = 1000;
  observed->value.set(100.0f);
  c.charge_prescription.value.set(10.0);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  press(c.start_button);
  // The extra cycles give a wrongly accepted start time to deposit something, which the
  // accumulation of 0 below rules out.
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  EXPECT_TRUE(c.isResetCommanded());
  // The refusal leaves the controller ready and not stopped, even though the overdose interlock is
  // enabled: no session ran that it could have stopped.
  EXPECT_EQ(c.stateText(), "ready");
  EXPECT_DOUBLE_EQ(c.charge_accumulation.value.get(), 0.0);
}

// A prescription whose PRU charge passes the 64 bits would saturate into a
// target the firmware never reaches: the start is refused. One that fits
// starts.
TEST_F(DoseControllerTest, APrescriptionPastTheCountsIsRefused) {
  build();
  DoseController& c = *controller;
  observed->value.set(100.0f);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  // 10 codes a nA over 100 us: 1e13 nC is 2.56e20 in the fixed point.
  c.charge_prescription.value.set(1e13);
  // 2.56e20 is beyond the largest signed 64-bit value of about 9.2e18, so this press has to be
  // refused.
  press(c.start_button);
  cycle();
  EXPECT_EQ(c.pru_command_state.value.get(), 3u);
  EXPECT_EQ(c.stateText(), "ready");
  // 1e9 nC is 2.56e16 in the fixed point and fits, which shows that the refusal comes from the
  // range and not from large prescriptions as such.
  c.charge_prescription.value.set(1e9);
  press(c.start_button);
  EXPECT_EQ(c.pru_command_state.value.get(), 1u);
  // The accepted session would take far too long to complete, so it is ended by hand.
  press(c.stop_button);
}

// Points loaded, then the conversion changes (the raw gain here, as a range
// change changes the full scale): the points' targets follow, and the
// session delivers the points' charges.
TEST_F(DoseControllerTest, PointTargetsFollowAConversionChangeAfterTheyLoaded) {
  build();
  DoseController& c = *controller;
  code = 1000;
  observed->value.set(100.0f);
  loadRows("0,1,2e-09,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
           "1,1,3e-09,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  // The first point's 2 nC at 0.1 nA a code are 200000 codes, or 51200000 in the fixed point.
  // After the gain change the same 2 nC have to be 25600000.
  const std::int64_t loaded = dose_registers::combine(table.table.cell(0, 20), table.table.cell(0, 21));
  // 0.2 nA a code: half the codes a nC, and code 1000 now 200 nA.
  // The table and the read side follow as they do for a range change.
  scale->raw_gain.value.set(0.2);
  // Both calls are needed after the gain is set. If the counts and the page's reading used
  // different gains, the charge shown would not be the charge delivered.
  scale->updateSampleScalar();
  scale->refreshLookupTable();
  const std::int64_t now = dose_registers::combine(table.table.cell(0, 20), table.table.cell(0, 21));
  // The rows are not loaded again, so a halved value shows that the change of the conversion
  // itself rewrote the cells.
  EXPECT_NEAR(static_cast<double>(now), 0.5 * static_cast<double>(loaded), 1e-6 * static_cast<double>(loaded));
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "completed" || c.charge_accumulation.value.get() > 15.0; },
                         1500));
  EXPECT_EQ(c.stateText(), "completed");
  // The two points add up to 5 nC. Each can run over by up to one sample, 200 nA x 100 µs = 0.02
  // nC, so 0.04 nC in all with a small margin.
  EXPECT_NEAR(c.charge_accumulation.value.get(), 5.0, 0.041);  // one sample of 0.02 nC a point
}

}  // namespace
