// The distribution dose controller of the EY730: its children and
// interlocks, the spot table's column names, the sample stream (spot
// advances, the integrity interlocks), the spot limits, the per-sample and
// per-spot interlocks, the strip doses, the results written into the rows,
// the sample period and Q-pulse width, the primary interlock's block, the
// session's start and reset, and its page section. Tests feed the controller
// as the board does: they write the board's arrays and status words, then
// bump "running_dose_samples_count". The block is the dose stand-in's on the
// simulated machine, in its distribution mode; the stand-in is not ticked
// unless a test says so, so the block holds what the test writes.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "core/table/ControlPointTable.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "products/controls/DistributionDoseController.h"
#include "pru/PRUICSS.h"
#include "sim/DoseControllerFirmware.h"
#include "sim/Firmware.h"
#include "sim/PruContract.h"
#include "support/HtmlElements.h"
#include "support/StubFirmware.h"

namespace {

using test::named;

constexpr std::uint64_t kDistributionPruss = 0x4A300000;
constexpr std::uint32_t kDistributionBlock = 0x115C;
constexpr const char* kDistributionImage = "distribution_session_pru0";

class DistributionSessionFirmware : public sim::FirmwareModel {
 public:
  void start(const sim::FirmwareSite& site) override {
    firmware_ = std::make_unique<sim::DoseControllerFirmware>(
        *site.machine, site.subsystem + sim::pru::kSharedRamOffset + kDistributionBlock, 100'000);
    firmware_->setDistributionMode(true);
    firmware_->setIncrement(256);
  }
  void tick(std::uint64_t dt_ns) override {
    if (firmware_ && ticking) firmware_->tick(dt_ns);
  }
  // Static because the model's instance is created through the registration and the fixture holds
  // no pointer to it. Being static it also outlives a test, which is why SetUp() puts it back to
  // false. Atomic because the machine can run firmware on a thread of its own.
  static inline std::atomic<bool> ticking{false};

 private:
  std::unique_ptr<sim::DoseControllerFirmware> firmware_;
};
sim::FirmwareRegistration<DistributionSessionFirmware> distribution_session_registration(kDistributionImage);

// A spot row: the 34 cells with the limits the tests use, in the table
// file's units (mm and coulombs).
struct SpotRow {
  // The X and Y ranges differ on purpose, so a limit taken from the wrong axis or column shows up
  // in the comparisons. Doses are in coulombs here and come out in nC at the interlocks: 8e-9
  // becomes an upper limit of 8.0.
  float position_y_min = 10, position_y_max = 20, sigma_y_min = 1, sigma_y_max = 2;
  float dose_target = 5e-9f;
  float dose_strip_y_max = 4e-9f, dose_strip_y_min = 1e-9f;
  float dose_max = 6e-9f, dose_min = 4e-9f;
  float position_x_min = 30, position_x_max = 40, sigma_x_min = 3, sigma_x_max = 4;
  float dose_strip_x_max = 8e-9f, dose_strip_x_min = 2e-9f;
};

// A controller whose fits a test sets instead of computing them.
class ScriptedFitController : public DistributionDoseController {
 public:
  using DistributionDoseController::DistributionDoseController;
  // Unscripted, the call goes to the real fit. Scripted, Y is pinned to 15 and 1.5, inside a
  // default row's ranges of 10 to 20 and 1 to 2, so that only the X values a test chooses can put
  // a fit outside its limits.
  void fitSampleProfiles() override {
    if (!scripted) return DistributionDoseController::fitSampleProfiles();
    gaussian_fit_x.error_code.value.set(x_code);
    gaussian_fit_x.mean.value.set(x_mean);
    gaussian_fit_x.standard_deviation.value.set(x_sigma);
    gaussian_fit_y.error_code.value.set(0);
    gaussian_fit_y.mean.value.set(15.0f);
    gaussian_fit_y.standard_deviation.value.set(1.5f);
  }
  // The X defaults also lie inside a default row's ranges: 35 within 30 to 40 and 3.5 within 3 to
  // 4. A test that switches scripting on therefore starts without a violation and moves one value
  // to cause it.
  bool scripted = false;
  int x_code = 0;
  float x_mean = 35.0f;
  float x_sigma = 3.5f;
};

// Owns the device, the simulated board, two trees and the objects under test. A test calls build()
// first, then usually loadSpots() and startSession(), and after that drives the controller through
// feed() for samples and cycle() for the control loop. The register helpers need build() to have
// attached the block.
class DistributionTest : public test::TimerClockedTest {
 protected:
  // The table is made from a node under `root`, which is declared before it and so already exists
  // when this initialiser runs.
  DistributionTest() : table(named(&root, "control_point_table")) {}

  void SetUp() override {
    test::TimerClockedTest::SetUp();
    DistributionSessionFirmware::ticking = false;
  }
  void TearDown() override {
    // The machine's own thread is stopped before anything it could still reach is taken down. The
    // controller goes first among the objects, since it was constructed with references to the two
    // analog inputs and the product; these must outlive it.
    board->stopRealTime();
    test::stop_and_destroy(controller);
    test::stop_and_destroy(pruss);
    test::stop_and_destroy(observed);
    test::stop_and_destroy(scale);
    test::stop_and_destroy(product);
    test::TimerClockedTest::TearDown();
  }

  // The tree passed in carries a test's overrides, such as a chamber number, and is given its
  // parent here. With `attach` false no subsystem is made, `pruss` stays null and the controller
  // keeps no block.
  void build(VTree config = VTree(), bool attach = true) {
    test::install_stub_firmware(device, {kDistributionImage});
    // The product hangs under a root of its own, so the walks cycle() makes over `root` cover the
    // controller and the subsystem but not the board's product. Tests set the product's values
    // directly.
    VTree product_tree(&product_root);
    product_tree.set("name", "ey730");
    product = std::make_unique<EY730>(product_tree);
    // 10000 conversions a second is one sample every 100 µs. The durations expected in the rows
    // and the Q-pulse widths all rest on this period.
    product->mezzanine.conversion_frequency.value.set(10000.0);
    // As the board's clock reads once it runs: a stamp of 0 reads as unset.
    product->adc.sampleTime.store(1'000'000);
    scale = std::make_unique<AnalogInIO>(named(&root, "scale")
                                             .set("units", "nA")
                                             .set("lut_units/value", "nA")
                                             .set("voltage_max/value", "3276.7"));
    observed = std::make_unique<AnalogInIO>(named(&root, "observed").set("units", "nA"));
    if (attach) {
      VTree pru_tree(&root);
      pru_tree.set("name", "pruss")
          .set("register_offset/value", kDistributionPruss)
          .set("pru0/install/value", kDistributionImage);
      pruss = std::make_unique<PRUICSS>(pru_tree);
    }
    // The parent is set before the controller is constructed from the tree, so that it is built as
    // part of `root` and takes part in the init and in the loop's walks.
    config.setParent(&root);
    controller = std::make_unique<ScriptedFitController>(config, root.admin, table, *scale, *observed, *product);
    // Connected before root.init(), because the image is installed while the tree starts and the
    // event that hands over the shared RAM comes with it. A later connection would miss it and
    // leave the controller without registers.
    if (pruss)
      pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] {
        // The event alone does not prove that there is memory to attach to, so the mapping is
        // checked before the pointer is loaded and offset.
        if (pruss->isSharedRAMMapped())
          controller->attachDistributionRegisters(pruss->shared_ram.load() + kDistributionBlock);
      });
    root.init();
    root.take();
    if (attach) {
      // A fatal assertion in a helper leaves the helper, not the test that called it. A failed
      // attach is reported here, but the test body still runs on.
      ASSERT_NE(controller->registers(), nullptr);
    }
  }

  // One millisecond of the machine, then one pass of the control loop.
  void cycle() {
    // Machine and test clock move by the same millisecond, the machine first, so that the loop's
    // pass sees what the firmware left in the block. Interlocks whose input changed while they
    // were disabled are picked up by this pass.
    board->advance(1);
    step(0.001);
    root.evaluate();
    root.updateOutputs();
    root.evaluateSlow();
  }

  // The map of the 34 columns (ic1), then the rows.
  void loadSpots(const std::vector<SpotRow>& spots) {
    // The names come from the controller itself, so the map, the CSV header and the column numbers
    // used in the tests keep one order. They carry chamber number 1, which matches a controller
    // built without overrides.
    const std::vector<std::string> names = DistributionDoseController::columnNames(1);
    std::string map = "<system><map>";
    for (std::size_t i = 0; i < names.size(); ++i) {
      map += "<column name=\"" + names[i] + "\"";
      // Columns 27 to 32 hold raw PRU charges as three pairs of 32-bit words: target in 27 and 28,
      // maximum in 29 and 30, minimum in 31 and 32. They are integers, since a float could not
      // carry their bits exactly.
      if (i >= 27 && i <= 32) map += " type=\"integer\"";
      map += "/>";
    }
    map += "</map></system>";
    device.write("/root/config/control/control_point_config.xml", map);
    table.loadFileXML();
    // Checked before any row is written: without the map the columns would not have the positions
    // the rest of the helper and the tests count on.
    ASSERT_EQ(table.configuration_load_state.value.get(), 2);
    std::string csv;
    for (const std::string& name : names) csv += (csv.empty() ? "" : ",") + name;
    csv += "\n";
    int spot = 0;
    for (const SpotRow& s : spots) {
      // These are columns 0 to 18 in the order of the names; the order matters, as nothing but
      // position ties a value to its column. Spot numbers start at 0 and all rows share layer 1.
      const float cells[] = {float(spot++),       1,                   s.position_y_min,   s.position_y_max,
                             s.sigma_y_min,       s.sigma_y_max,       s.dose_target,      0,
                             s.dose_strip_y_max,  s.dose_strip_y_min,  s.dose_max,         s.dose_min,
                             s.position_x_min,    s.position_x_max,    s.sigma_x_min,      s.sigma_x_max,
                             s.dose_strip_x_max,  s.dose_strip_x_min,  0};
      std::string line;
      for (float cell : cells) {
        // Nine significant digits are enough for a float to survive the way through text
        // unchanged. With fewer, a cell compared by its bit pattern, as the dose maximum is, could
        // differ in its last bit.
        char text[32];
        std::snprintf(text, sizeof(text), "%.9g", cell);
        line += (line.empty() ? "" : ",") + std::string(text);
      }
      // Columns 19 to 33 are the results and the converted charges, which the controller fills in.
      // Starting them at zero lets a test tell a stored value from an untouched cell.
      for (int c = 19; c < 34; ++c) line += ",0";
      csv += line + "\n";
    }
    device.write("/root/config/control/control_points.csv", csv);
    table.loadPoints();
    ASSERT_TRUE(table.hasRows());
    // The controller must have followed the load by the time the helper returns; a row lost in
    // parsing would show up here rather than as a wrong index later.
    ASSERT_EQ(controller->control_point_count.value.get(), spots.size());
  }

  // One sample of the board: the status words, then the count.
  void feed(std::uint32_t point, std::int64_t raw = 0, std::uint32_t samples = 0, bool beam = false) {
    // The words go in before the count because the change of the count is what makes the
    // controller read them. A word written after it would belong to the next sample.
    ZEK6ADC& adc = product->adc;
    adc.statusWords[EY730::kStatusPointNumber] = point;
    // The 64-bit charge travels as two 32-bit words. For 2560 the low word is 2560 and the high
    // word 0; for a negative charge the high word carries the sign bits.
    adc.statusWords[EY730::kStatusPointChargeLow] = static_cast<std::uint32_t>(raw);
    adc.statusWords[EY730::kStatusPointChargeHigh] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw) >> 32);
    adc.statusWords[EY730::kStatusPointSamples] = samples;
    adc.statusWords[EY730::kStatusBeamDetected] = beam ? 1u : 0u;
    IO<unsigned int>& count = product->runningDoseSamplesCount();
    // Adding one guarantees a changed value, and with it a notification, even when a test feeds
    // the same words twice. After start() has put the count back to 0, the first sample raises it
    // to 1.
    count.value.set(count.value.get() + 1);
  }
  // The session as the ARM side follows it: a start from idle.
  void startSession() {
    controller->start();
    ASSERT_TRUE(controller->isArmActive());
  }

  // Reads a value of the block at a byte offset from its start. The type must match the width of
  // the word there, and the offset must suit its alignment. The access goes through the register
  // helpers instead of a plain dereference, as the memory is shared with the firmware's side.
  template <typename T>
  T word(std::uint32_t offset) const {
    return dose_registers::load(*reinterpret_cast<const T*>(bytes() + offset));
  }
  // The counterpart for writing, with which a test plays the firmware. The template argument is
  // spelled out in the calls because it decides how many bytes are stored: a plain 1 would be a
  // 32-bit int and would overwrite the neighbour of a 16-bit word.
  template <typename T>
  void setWord(std::uint32_t offset, T value) {
    dose_registers::store(*reinterpret_cast<T*>(bytes() + offset), value);
  }
  void setInt64(std::uint32_t offset, std::int64_t value) {
    dose_registers::write_int64(*reinterpret_cast<SplitInt64*>(bytes() + offset), value);
  }
  // Null as long as the controller has no block, so the word helpers are valid only after build()
  // has attached one.
  std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(controller->registers()); }
  // The table keeps 32-bit words. A float is recovered from its bits; a numeric conversion would
  // turn the bit pattern into a huge integer value.
  float cellFloat(std::uint32_t row, std::uint32_t column) const {
    return std::bit_cast<float>(table.table.cell(row, column));
  }
  // Takes two adjacent cells as one 64-bit charge, so the column given is the first of a pair: 27,
  // 29 or 31.
  std::int64_t cellInt64(std::uint32_t row, std::uint32_t column) const {
    return dose_registers::combine(table.table.cell(row, column), table.table.cell(row, column + 1));
  }

  // Members are destroyed in reverse order, so the trees and the simulated board outlive the table
  // and the objects below. TearDown() has emptied the pointers by then, in the order their
  // references require.
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::InboxRecordingRoot root;
  test::TestRoot product_root;
  ControlPointTable table;
  std::unique_ptr<EY730> product;
  std::unique_ptr<AnalogInIO> scale;
  std::unique_ptr<AnalogInIO> observed;
  std::unique_ptr<PRUICSS> pruss;
  std::unique_ptr<ScriptedFitController> controller;
};

TEST_F(DistributionTest, ChildrenAndInterlocksInOrderWithTheirDefaults) {
  build();
  DistributionDoseController& c = *controller;
  EXPECT_EQ(std::string(c.getName()), "dose_controller");
  EXPECT_EQ(c.ic_number.value.get(), 1u);
  EXPECT_EQ(c.ic_number.permissions.get(), "prescription");
  EXPECT_EQ(c.arm_state.value.get(), 0u);
  EXPECT_TRUE(c.arm_state.readonly.get());
  EXPECT_EQ(c.gaussian_fit_sample.label.get(), "Guassian Fit Sample");
  EXPECT_EQ(c.gaussian_fit_sum.label.get(), "Guassian Fit Sum");
  EXPECT_TRUE(c.gaussian_fit_sum.isTrue());
  EXPECT_TRUE(c.pru_synchronized.isTrue());
  EXPECT_EQ(c.point_dose_strip_x_accumulation.units.get(), "nC");
  for (GaussianFit* fit : {&c.gaussian_fit_x, &c.gaussian_fit_y}) {
    EXPECT_EQ(fit->mean.units.get(), "mm");
    EXPECT_EQ(fit->standard_deviation.units.get(), "mm");
    EXPECT_EQ(fit->regression_option.error_value.value.get(), -1.0f);
  }
  const std::vector<std::string> under_permit = {
      "position_x_interlock",       "sigma_x_interlock",          "position_y_interlock",
      "sigma_y_interlock",          "dose_strip_x_max_interlock", "dose_strip_x_min_interlock",
      "dose_strip_y_max_interlock", "dose_strip_y_min_interlock", "dose_primary_limit_interlock",
      "pru_synchronized_interlock", "buffer_overrun_interlock"};
  // Only the tail of the list is compared, because the controller it derives from puts interlocks
  // of its own ahead of these. The size check comes first, as stepping back from the end of a
  // shorter list would be undefined.
  std::vector<std::string> last;
  for (const InterlockIO* interlock : c.stopping_permit.interlocks()) last.push_back(interlock->getName());
  ASSERT_GE(last.size(), under_permit.size());
  EXPECT_EQ(std::vector<std::string>(last.end() - under_permit.size(), last.end()), under_permit);
  // The braced list needs one element type, hence the casts for the two interlocks of derived
  // types. All four start disabled, so a default controller is not stopped by them.
  for (InterlockIO* interlock :
       {static_cast<InterlockIO*>(&c.position_x_interlock), static_cast<InterlockIO*>(&c.dose_primary_limit_interlock),
        &c.pru_synchronized_interlock, &c.buffer_overrun_interlock})
    EXPECT_FALSE(interlock->enabled.isTrue()) << interlock->getName();
  EXPECT_TRUE(c.position_x_interlock.latching.isTrue());
  EXPECT_FALSE(c.sigma_x_interlock.latching.isTrue());
  EXPECT_EQ(c.position_x_interlock.upper_limit.value.get(), 128.0);
  EXPECT_EQ(c.position_x_interlock.upper_limit.units.get(), "mm");
  EXPECT_EQ(c.dose_strip_y_min_interlock.lower_limit.value.get(), 0.001);
  EXPECT_TRUE(c.dose_primary_limit_interlock.pru_enabled.isTrue());
  EXPECT_FALSE(c.dose_primary_limit_interlock.pru_state.hidden.get());
  // The limits keep the interlock's own policy: no live-data client may
  // rewrite them during a session.
  EXPECT_EQ(c.position_x_interlock.lower_limit.permissions.get(), "protected");
  EXPECT_EQ(c.dose_strip_x_max_interlock.upper_limit.permissions.get(), "protected");
  // The range interlocks watch nothing: a new fit value does not evaluate them.
  c.position_x_interlock.enabled.value.set(true);
  // Cleared after the enabling, so that a fault seen below could come from the new fit value
  // alone. 500 mm is far above the default upper limit of 128, so an evaluation triggered by the
  // value would fault.
  c.position_x_interlock.clearFault();
  c.gaussian_fit_x.mean.value.set(500.0f);
  EXPECT_FALSE(c.position_x_interlock.isFault());
}

TEST_F(DistributionTest, ColumnNamesCarryTheChambersNumber) {
  // Number 2 comes from the tree, so the names must be right from construction on, without a later
  // change of the value.
  build(VTree().set("ic_number/value", "2"));
  const std::vector<std::string> names = table.ordered_column_names.value.get();
  ASSERT_EQ(names.size(), 34u);
  EXPECT_EQ(names[0], "spot_no");
  EXPECT_EQ(names[1], "layer_id");
  EXPECT_EQ(names[2], "ic2_position_y_min");
  EXPECT_EQ(names[6], "ic2_dose_target");
  EXPECT_EQ(names[18], "map_checksum");
  EXPECT_EQ(names[27], "ic2_dose_target_convert_first");
  EXPECT_EQ(names[33], "ic2_point_time_integral");

  // Counts the rewrites of the list. An update with the same number must stay quiet, so whatever
  // listens to the names is not disturbed for nothing; changing the number to 3 must cause exactly
  // one rewrite, not one per name.
  int writes = 0;
  table.ordered_column_names.get(EVENT_VALUE_CHANGED).connect([&] { ++writes; });
  controller->updateColumnNames();
  EXPECT_EQ(writes, 0) << "an unchanged list is not rewritten";
  controller->ic_number.value.set(3u);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(table.ordered_column_names.value.get()[2], "ic3_position_y_min");
  EXPECT_EQ(table.ordered_column_names.value.get()[0], "spot_no");
}

TEST_F(DistributionTest, PointAdvancesEndTheSpotsBeforeThem) {
  build();
  loadSpots({SpotRow{}, SpotRow{}, SpotRow{}});
  std::vector<std::uint32_t> changed;
  // Records the first row of each reported change, which is how the test sees which spot's results
  // were stored and in what order.
  table.table.rowsChanged.connect([&](RowRange range) { changed.push_back(range.first); });
  // The firmware has finished the spots whose rows the controller stores.
  setWord<std::uint32_t>(0xF4, 3);
  startSession();

  ZEK6ADC& adc = product->adc;
  // A marker in the accumulators: it must survive the step from 0 to 1, which begins the first
  // spot, and be gone once the step to 2 ends that spot.
  adc.runningTotals[3] = 7.0f;
  feed(0);
  feed(1);
  EXPECT_TRUE(changed.empty()) << "the first spot's start ends nothing";
  EXPECT_EQ(adc.runningTotals[3], 7.0f);
  // The point interlocks at a spot's end: no strip dose is below the X minimum.
  controller->dose_strip_x_min_interlock.enabled.value.set(true);
  feed(1);
  EXPECT_FALSE(controller->dose_strip_x_min_interlock.isFault()) << "not on an ordinary sample";
  // Point number 2 means that the second spot has begun, so the charge and the 40 samples belong
  // to the first, row 0. 40 samples of 100 µs are 4 ms, the value expected in column 33.
  feed(2, 256 * 10, 40);
  ASSERT_EQ(changed, std::vector<std::uint32_t>({0}));
  EXPECT_FLOAT_EQ(cellFloat(0, 33), 4.0f) << "the row's results: 40 samples of 100 us";
  EXPECT_TRUE(controller->dose_strip_x_min_interlock.isFault());
  EXPECT_EQ(adc.runningTotals[3], 0.0f) << "the accumulators start again";
  // The fault stopped the session; the test keeps the firmware's command.
  setWord<std::uint16_t>(0x00, 1);
  // Point numbers count from 1 and row indexes from 0, so number 2 stands for index 1. The index
  // advances although the limits of that row were held back.
  EXPECT_EQ(controller->arm_point_index.value.get(), 1u);
  // The fault revoked the stopping permit: the next spot's limits stay out.
  EXPECT_TRUE(controller->stopping_permit.isRevoked());
  EXPECT_EQ(controller->lastLoadedIndex(), 0);
  feed(2);
  // The end of the second spot still stores its row while the permit is revoked: the revocation
  // holds back new limits, not the results of what was delivered. An ordinary sample in between
  // adds no row to the list.
  feed(3, 256 * 20, 30);
  EXPECT_EQ(changed, std::vector<std::uint32_t>({0, 1}));
  EXPECT_TRUE(controller->pru_synchronized.isTrue());
  EXPECT_EQ(controller->lastPointNumber(), 3u);
}

TEST_F(DistributionTest, AJumpOfTheSpotNumberDesynchronisesAndStopsTheSession) {
  build();
  startSession();
  // 1 and 2 follow one another; 4 leaves out 3. A step of more than one means that a spot's end
  // was not seen, so its results cannot be placed.
  feed(1);
  feed(2);
  feed(4);
  EXPECT_FALSE(controller->pru_synchronized.isTrue());
  // Disabled, the interlock leaves the session alone.
  cycle();
  EXPECT_FALSE(controller->pru_synchronized_interlock.isFault());

  // The flag was already false when the interlock was enabled. The pass of the loop evaluates it,
  // revokes the permit and so turns the session's command into a stop, 2.
  controller->pru_synchronized_interlock.enabled.value.set(true);
  cycle();
  EXPECT_TRUE(controller->pru_synchronized_interlock.isFault());
  EXPECT_TRUE(controller->stopping_permit.isRevoked());
  EXPECT_EQ(controller->pru_command_state.value.get(), 2u) << "the session is stopped";
  // Latched: a step back in line does not resynchronise.
  feed(5);
  cycle();
  EXPECT_TRUE(controller->pru_synchronized_interlock.isFault());
  EXPECT_FALSE(controller->pru_synchronized.isTrue());
  // With the interlock enabled the rest of an out-of-step sample is skipped.
  const std::uint32_t index = controller->arm_point_index.value.get();
  // The reset brings the last number back to 0, so the next session may begin with 1. A first
  // sample numbered 3 is again a jump, and as the interlock is still enabled the rest of that
  // sample is skipped: the index stays 0 where it would otherwise become 2.
  controller->resetController();
  EXPECT_TRUE(controller->pru_synchronized.isTrue());
  EXPECT_EQ(controller->lastPointNumber(), 0u);
  startSession();
  feed(3);
  EXPECT_EQ(controller->arm_point_index.value.get(), 0u) << "was " << index;
}

TEST_F(DistributionTest, AnOverrunDuringTheSessionDoesTheSame) {
  build();
  // Set before the start, because the start takes the count as its reference. The 4 overruns from
  // before the session must not count against it; the step to 5 during the session must.
  product->pruss.packet_inbox.overrun.value.set(static_cast<unsigned short>(4));
  startSession();
  feed(1);
  EXPECT_FALSE(controller->pru_buffer_overrun.isTrue()) << "the count at start is the reference";
  product->pruss.packet_inbox.overrun.value.set(static_cast<unsigned short>(5));
  controller->buffer_overrun_interlock.enabled.value.set(true);
  // The comparison with the reference is made on a sample, so one has to be fed after the overrun
  // count has moved. The loop's pass then lets the enabled interlock act on the flag.
  feed(1);
  EXPECT_TRUE(controller->pru_buffer_overrun.isTrue());
  cycle();
  EXPECT_TRUE(controller->buffer_overrun_interlock.isFault());
  EXPECT_TRUE(controller->stopping_permit.isRevoked());
  EXPECT_EQ(controller->pru_command_state.value.get(), 2u);
  controller->resetController();
  EXPECT_FALSE(controller->pru_buffer_overrun.isTrue());
}

TEST_F(DistributionTest, SpotLimitsComeFromTheRowOnceAndNotWhileStoppingIsRevoked) {
  build();
  SpotRow second;
  second.position_x_min = 31;
  second.dose_strip_x_max = 9e-9f;
  loadSpots({SpotRow{}, second});
  DistributionDoseController& c = *controller;
  // Called directly, without a session, so that the result depends on the row alone. Each range
  // interlock takes both ends from its own pair of columns.
  c.loadPointLimits(0, table);
  EXPECT_TRUE(c.interlock_input_valid.isTrue());
  EXPECT_EQ(c.position_x_interlock.lower_limit.value.get(), 30.0);
  EXPECT_EQ(c.position_x_interlock.upper_limit.value.get(), 40.0);
  EXPECT_EQ(c.position_y_interlock.lower_limit.value.get(), 10.0);
  EXPECT_EQ(c.position_y_interlock.upper_limit.value.get(), 20.0);
  EXPECT_EQ(c.sigma_x_interlock.lower_limit.value.get(), 3.0);
  EXPECT_EQ(c.sigma_x_interlock.upper_limit.value.get(), 4.0);
  EXPECT_EQ(c.sigma_y_interlock.lower_limit.value.get(), 1.0);
  EXPECT_EQ(c.sigma_y_interlock.upper_limit.value.get(), 2.0);
  // Strip doses are held in coulombs in the row and in nC at the interlock: 2e-9 becomes 2.0. The
  // comparison is loose because the factor is applied to a rounded float. The minimum interlocks
  // use just the lower limit and the maximum ones the upper.
  EXPECT_NEAR(c.dose_strip_x_min_interlock.lower_limit.value.get(), 2.0, 1e-6);
  EXPECT_NEAR(c.dose_strip_x_max_interlock.upper_limit.value.get(), 8.0, 1e-6);
  EXPECT_NEAR(c.dose_strip_y_min_interlock.lower_limit.value.get(), 1.0, 1e-6);
  EXPECT_NEAR(c.dose_strip_y_max_interlock.upper_limit.value.get(), 4.0, 1e-6);

  // A repeated index rewrites nothing.
  c.position_x_interlock.lower_limit.value.set(77.0);
  c.loadPointLimits(0, table);
  EXPECT_EQ(c.position_x_interlock.lower_limit.value.get(), 77.0);
  // Another index loads its row and so replaces the marker: 31 and 9 nC are the values that set
  // the second row apart from the first.
  c.loadPointLimits(1, table);
  EXPECT_EQ(c.position_x_interlock.lower_limit.value.get(), 31.0);
  EXPECT_NEAR(c.dose_strip_x_max_interlock.upper_limit.value.get(), 9.0, 1e-6);

  // Revoked: nothing loads and the inputs stay invalid after a reset.
  c.resetController();
  EXPECT_FALSE(c.interlock_input_valid.isTrue());
  c.pru_synchronized_interlock.enabled.value.set(true);
  startSession();
  // Clearing the flag must trip the enabled interlock by itself; no pass of the loop lies between
  // this and the check of the permit.
  c.pru_synchronized.value.set(false);
  ASSERT_TRUE(c.stopping_permit.isRevoked());
  // The reset has forgotten the last loaded index, so row 0 is not refused as a repeat; the
  // revoked permit is what holds it back. The limit staying at 31 instead of 30 shows that nothing
  // was loaded.
  c.loadPointLimits(0, table);
  EXPECT_FALSE(c.interlock_input_valid.isTrue());
  EXPECT_EQ(c.position_x_interlock.lower_limit.value.get(), 31.0);
}

TEST_F(DistributionTest, SampleInterlocksFollowTheFitsErrorCode) {
  build();
  loadSpots({SpotRow{}, SpotRow{}});
  DistributionDoseController& c = *controller;
  // With the fit scripted, the X mean stays at 500 in all cases and the outcome depends on the
  // error code and the beam flag alone. Latching is off so that one case's fault does not stand in
  // for the next.
  controller->scripted = true;
  controller->x_mean = 500.0f;  // outside [30, 40]
  c.gaussian_fit_sample.value.set(true);
  c.position_x_interlock.enabled.value.set(true);
  c.position_x_interlock.latching.value.set(false);
  startSession();
  // The first sample of a spot loads its limits and evaluates nothing. It has to be fed before the
  // cases, or the first of them would be spent on loading.
  feed(1);
  ASSERT_TRUE(c.interlock_input_valid.isTrue());
  struct Case {
    int code;
    bool beam;
    bool fault;
  };
  // Code 1 is the one that keeps the mean from being judged; 0, 2, 3 and 4 let the out-of-range
  // value fault. The last case repeats code 0 without beam, where the same value must not fault.
  for (const Case& k : {Case{1, true, false}, Case{0, true, true}, Case{2, true, true}, Case{3, true, true},
                        Case{4, true, true}, Case{0, false, false}}) {
    SCOPED_TRACE(k.code);
    c.position_x_interlock.clearFault();
    controller->x_code = k.code;
    // A fault stops the session; the test keeps it running.
    setWord<std::uint16_t>(0x00, 1);
    feed(1, 0, 0, k.beam);
    EXPECT_EQ(c.position_x_interlock.isFault(), k.fault);
  }

  // The strip maximum on every valid sample, fits or not: 8 nC at most.
  c.gaussian_fit_sample.value.set(false);
  c.dose_strip_x_max_interlock.enabled.value.set(true);
  // The lanes add up to 10000, which is 10 nC at a thousand to the nanocoulomb, above the row's
  // maximum of 8.
  product->adc.sumX = ZEK6ADC::Lanes{5000, 5000, 0, 0};  // 10 nC
  setWord<std::uint16_t>(0x00, 1);
  feed(1);
  EXPECT_TRUE(c.dose_strip_x_max_interlock.isFault());

  // The primary interlock's PRU state comes last, also without valid inputs.
  c.resetController();
  startSession();
  setWord<std::uint16_t>(0x00, 1);
  setWord<std::uint16_t>(0x210, 1);
  setWord<std::uint32_t>(0x210 + 12, 0);
  // Two samples again: the first one after the reset loads the limits, the second brings the
  // interlock's word from the block into "pru_state".
  feed(1);
  feed(1);
  EXPECT_EQ(c.dose_primary_limit_interlock.pru_state.value.get(), 1);
  setWord<std::uint16_t>(0x210, 0);
  c.evaluateSampleInterlocks(false);
  EXPECT_EQ(c.dose_primary_limit_interlock.pru_state.value.get(), 0);
}

TEST_F(DistributionTest, StripDoseIsInNanocoulombsAtTheSamplesTime) {
  build();
  // Four different lanes per axis, so a lane left out would change the result. X adds up to 10 and
  // Y to 26, which gives 0.010 and 0.026 nC.
  product->adc.sumX = ZEK6ADC::Lanes{1, 2, 3, 4};
  product->adc.sumY = ZEK6ADC::Lanes{5, 6, 7, 8};
  product->adc.sampleTime.store(123456789);
  startSession();
  int notified = 0;
  controller->point_dose_strip_x_accumulation.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  feed(1);
  EXPECT_EQ(notified, 0) << "a spot's first sample only loads its limits";
  feed(1);
  EXPECT_EQ(notified, 1);
  EXPECT_FLOAT_EQ(static_cast<float>(controller->point_dose_strip_x_accumulation.value.get()), 0.01f);
  EXPECT_FLOAT_EQ(static_cast<float>(controller->point_dose_strip_y_accumulation.value.get()), 0.026f);
  // The dose carries the board's sample time, not the time at which the controller handled the
  // sample, so it can be lined up with other values of the same sample.
  EXPECT_EQ(controller->point_dose_strip_x_accumulation.value.timestamp(), 123456789u);
  // The lanes have not moved, so this writes the same number again; the listener is still told, as
  // each sample counts as a new reading.
  controller->updateStripDose();
  EXPECT_EQ(notified, 2) << "notified also when unchanged";
}

TEST_F(DistributionTest, AFinishedSpotsResultsGoIntoItsRowOnce) {
  build();
  loadSpots({SpotRow{}, SpotRow{}, SpotRow{}});
  DistributionDoseController& c = *controller;
  ASSERT_NEAR(c.delta_time.value.get(), 100.0, 1e-9);
  // A scalar of one half makes the stored doses easy to follow: 40 raw become 20.
  c.pru_to_charge_scalar.value.set(0.5);
  c.gaussian_fit_sum.value.set(false);
  controller->scripted = true;
  controller->x_mean = 35.5f;
  controller->x_sigma = 3.25f;
  // One lane per axis, 1000 and 2000, gives strip doses of 1 and 2 nC, which end up in columns 25
  // and 26.
  product->adc.sumX = ZEK6ADC::Lanes{1000, 0, 0, 0};
  product->adc.sumY = ZEK6ADC::Lanes{0, 0, 0, 2000};
  startSession();
  feed(1);
  // An interim reading of the running spot. Its 30 raw would be stored as 15, a value that must
  // not appear in the row.
  feed(1, 30, 40);
  // A report of a row whose spot the ARM side has not seen end stores nothing.
  std::uint32_t row = 0;
  c.loadRangePoint(row, table);
  EXPECT_FLOAT_EQ(cellFloat(0, 19), 0.0f);
  // The hand-off: the next spot's number with the ended spot's raw dose and
  // duration. The firmware has counted the ended spot done by then: its
  // packet reaches the ARM side after the block's word.
  setWord<std::uint32_t>(0xF4, 1);
  // Column 19 receives the spot's own dose, 40 x 0.5 = 20, and column 20 the total so far, equal
  // to it after one spot.
  feed(2, 40, 50);
  EXPECT_FLOAT_EQ(cellFloat(0, 19), 20.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 20), 20.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 21), 35.5f);
  EXPECT_FLOAT_EQ(cellFloat(0, 22), 15.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 23), 3.25f);
  EXPECT_FLOAT_EQ(cellFloat(0, 24), 1.5f);
  EXPECT_FLOAT_EQ(cellFloat(0, 25), 1.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 26), 2.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 33), 5.0f) << "50 samples of 100 us";
  // An interim 10 raw for the second spot, worth 5. Adding it to the total as well would make 45
  // after that spot's end instead of 40.
  feed(2, 10, 1);
  EXPECT_FLOAT_EQ(cellFloat(1, 19), 0.0f) << "the running spot's row waits for its end";
  // The third spot ends with 40 raw again: the total counts the second once.
  setWord<std::uint32_t>(0xF4, 2);
  // The same 40 raw as the first spot, so the spot's dose repeats as 20 while the total grows to
  // 40. This tells the two columns apart.
  feed(3, 40, 50);
  EXPECT_FLOAT_EQ(cellFloat(1, 19), 20.0f);
  EXPECT_FLOAT_EQ(cellFloat(1, 20), 40.0f);
}

TEST_F(DistributionTest, ALaterReportOfAFinishedRowKeepsItsSpotsFits) {
  build();
  loadSpots({SpotRow{}, SpotRow{}});
  DistributionDoseController& c = *controller;
  c.pru_to_charge_scalar.value.set(0.5);
  c.gaussian_fit_sum.value.set(false);
  controller->scripted = true;
  controller->x_mean = 35.5f;
  startSession();
  feed(1);
  feed(1, 30, 40);
  feed(2, 40, 50);
  ASSERT_FLOAT_EQ(cellFloat(0, 21), 35.5f);
  // The next spot's samples move the fit and the charge; then the firmware
  // reports the finished row, as it does once its pending range is read.
  controller->x_mean = 12.0f;
  // Values chosen to be visible if the finished row were computed afresh: 90 raw would read 45
  // instead of 20, 7 samples would read 0.7 ms instead of 5, and the mean would read 12.
  feed(2, 90, 7);
  ASSERT_FLOAT_EQ(c.gaussian_fit_x.mean.value.get(), 12.0f);
  std::uint32_t row = 0;
  // Fills the row a second time and then announces it, the two steps of a report. The row must
  // keep what was stored when its spot ended.
  c.loadRangePoint(row, table);
  table.table.notifyRowChanged(0);
  EXPECT_FLOAT_EQ(cellFloat(0, 21), 35.5f);
  EXPECT_FLOAT_EQ(cellFloat(0, 19), 20.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 20), 20.0f);
  EXPECT_FLOAT_EQ(cellFloat(0, 33), 5.0f);
}

TEST_F(DistributionTest, ControlPointsGetThePRUChargesOfTargetMaximumAndMinimum) {
  build();
  SpotRow spot;
  spot.dose_target = 5e-9f;
  spot.dose_max = 6e-9f;
  spot.dose_min = 4e-9f;
  loadSpots({spot});
  DistributionDoseController& c = *controller;
  std::uint32_t row = 0;
  c.loadControlPoint(row, table);
  // loadSpots() left these cells at zero, so a value other than zero proves that the conversion
  // wrote them. Without this check the comparison after it could pass on two zeros.
  EXPECT_NE(cellInt64(0, 27), 0);
  EXPECT_EQ(cellInt64(0, 27), dose_registers::pru_charge(c.chargeToPRU(5e-9f)));
  EXPECT_EQ(cellInt64(0, 29), dose_registers::pru_charge(c.chargeToPRU(6e-9f)));
  EXPECT_EQ(cellInt64(0, 31), dose_registers::pru_charge(c.chargeToPRU(4e-9f)));
  EXPECT_EQ(table.table.cell(0, 10), std::bit_cast<std::uint32_t>(6e-9f)) << "the dose controller's columns stay";
  // The prescription is looked up by the current point's index, so that is set first. The row's
  // 5e-9 C come back as 5 nC.
  c.control_point_index.value.set(0u);
  EXPECT_NEAR(c.pointChargePrescription(), 5.0, 1e-6);
}

TEST_F(DistributionTest, TheSamplePeriodFollowsTheMezzanineAndSetsTheQPulseWidth) {
  build();
  DistributionDoseController& c = *controller;
  EXPECT_NEAR(c.delta_time.value.get(), 100.0, 1e-9);
  // The word holds a number of samples: 1000 µs divided by the period of 100 µs gives 10, and
  // 200000 µs gives 2000.
  c.q_pulse_min_width.value.set(1000.0);  // µs: 10 samples
  EXPECT_EQ(word<std::uint32_t>(0x16C), 10u);
  c.q_pulse_min_width.value.set(200000.0);
  EXPECT_EQ(word<std::uint32_t>(0x16C), 2000u) << "not capped";
  // 1000 conversions a second make the period 1000 µs. The unchanged width of 200000 µs is now 200
  // samples, so a change of the period alone must rewrite the word.
  product->mezzanine.conversion_frequency.value.set(1000.0);
  EXPECT_NEAR(c.delta_time.value.get(), 1000.0, 1e-9);
  EXPECT_EQ(word<std::uint32_t>(0x16C), 200u) << "in samples of the new period";
  // A width cannot be expressed in samples of no length. The word keeps its last value of 200
  // instead of taking the result of a division by zero.
  c.delta_time.value.set(0.0);
  c.q_pulse_min_width.value.set(5000.0);
  EXPECT_EQ(word<std::uint32_t>(0x16C), 200u) << "a zero period leaves the word";
}

TEST_F(DistributionTest, ThePrimaryInterlocksBlockAndLimits) {
  build();
  DistributionDoseController& c = *controller;
  // Already attached: the interlock is bound again at the block.
  c.dose_primary_limit_interlock.enabled.value.set(true);
  // Enabling has already had the chance to set this byte, so it is cleared by hand; finding 1
  // after the second attach then shows that binding writes the current setting.
  setWord<std::uint8_t>(0x218, 0);
  c.attachDistributionRegisters(bytes());
  EXPECT_EQ(word<std::uint8_t>(0x218), 1u) << "bound: the enable byte follows";

  // A pattern that cannot be mistaken for a cleared word, so the zero afterwards must come from
  // writeSettings().
  setWord<std::uint32_t>(0x21C, 0xDEADBEEF);
  c.writeSettings();
  EXPECT_EQ(word<std::uint32_t>(0x21C), 0u);

  c.pru_to_charge_scalar.value.set(0.25);
  // With a scalar of 0.25 the 400 raw become a lower limit of 100. The upper value, -4000000000,
  // does not fit into 32 bits, so reaching -1e9 takes both halves and the sign.
  setInt64(0x22C, 400);
  setInt64(0x224, -4000000000ll);
  // The limits travel from the block to the interlock during this call, so both words are written
  // before it.
  c.accumulateActiveTime();
  EXPECT_DOUBLE_EQ(c.dose_primary_limit_interlock.lower_limit.value.get(), 100.0);
  EXPECT_DOUBLE_EQ(c.dose_primary_limit_interlock.upper_limit.value.get(), -1e9);
}

TEST_F(DistributionTest, StartAndResetOfTheArmSide) {
  build();
  DistributionDoseController& c = *controller;
  // Values left over from before the session: the start must take the 9 as its reference, put the
  // sample count of 17 back to 0 and ask for the accumulators to be cleared.
  product->pruss.packet_inbox.overrun.value.set(static_cast<unsigned short>(9));
  product->runningDoseSamplesCount().value.set(17u);
  product->adc.runningTotals[2] = 5.0f;
  EXPECT_FALSE(c.isActive());
  c.start();
  EXPECT_EQ(product->runningDoseSamplesCount().value.get(), 0u);
  EXPECT_EQ(c.arm_state.value.get(), 1u);
  // Not the acquisition thread: the board clears before its next packet.
  EXPECT_TRUE(product->adc.clearPending());
  // The test takes the part of the acquisition side here. Until the request is honoured it is
  // merely pending, so the total is checked after this call.
  product->adc.honourClearRequest();
  EXPECT_EQ(product->adc.runningTotals[2], 0.0f);
  // Active on the ARM side whatever the firmware's state word says.
  setWord<std::uint16_t>(0xE0, 0);
  EXPECT_TRUE(c.isActive());
  feed(1);
  EXPECT_FALSE(c.pru_buffer_overrun.isTrue()) << "the overrun count was captured at start";

  // The firmware reports stopped: the ARM side follows on the next sample.
  setWord<std::uint16_t>(0xE0, 3);
  // A changed state word has no effect on its own; the ARM side reads it when a sample arrives and
  // then goes from active, 1, to stopped, 3.
  feed(1);
  EXPECT_EQ(c.arm_state.value.get(), 3u);
  EXPECT_FALSE(c.isActive());

  // Puts everything the reset is responsible for into a state other than its default, so that each
  // check below can fail if the reset leaves something out.
  c.interlock_input_valid.value.set(true);
  c.arm_point_index.value.set(4u);
  c.pru_synchronized.value.set(false);
  c.pru_buffer_overrun.value.set(true);
  for (RangeInterlockIO* interlock : {&c.position_x_interlock, &c.dose_strip_y_min_interlock,
                                      &c.dose_primary_limit_interlock}) {
    // Enabled first, then put under a test fault and evaluated, so that a real fault is standing
    // before the reset.
    interlock->enabled.value.set(true);
    interlock->testFault();
    interlock->evaluate(true);
  }
  ASSERT_TRUE(c.position_x_interlock.isFault());
  c.resetController();
  EXPECT_EQ(c.arm_state.value.get(), 0u);
  EXPECT_EQ(c.arm_point_index.value.get(), 0u);
  EXPECT_TRUE(c.pru_synchronized.isTrue());
  EXPECT_FALSE(c.pru_buffer_overrun.isTrue());
  EXPECT_FALSE(c.interlock_input_valid.isTrue());
  EXPECT_EQ(c.lastPointNumber(), 0u);
  // -1 stands for no row loaded. With 0 left here, the first spot of the next session would look
  // like a repeat and its limits would not be loaded.
  EXPECT_EQ(c.lastLoadedIndex(), -1);
  EXPECT_EQ(product->runningDoseSamplesCount().value.get(), 0u);
  EXPECT_FALSE(c.position_x_interlock.isFault());
  EXPECT_FALSE(c.dose_strip_y_min_interlock.isFault());
  EXPECT_FALSE(c.dose_primary_limit_interlock.isFault());
}

TEST_F(DistributionTest, TheDoseDetectionIsTheBoardsBeamFlag) {
  build();
  startSession();
  feed(1, 0, 0, true);
  // The detection is a step of its own: the sample leaves the flag in the status words and this
  // call turns it into "dose_detected". It must follow the flag in both directions, so it is not
  // latched.
  controller->updateDoseDetection();
  EXPECT_TRUE(controller->dose_detected.isTrue());
  EXPECT_FALSE(controller->dose_depositing.isTrue());
  feed(1, 0, 0, false);
  controller->updateDoseDetection();
  EXPECT_FALSE(controller->dose_detected.isTrue());
}

TEST_F(DistributionTest, ThePageAddsTheDistributionSection) {
  build();
  HTML element;
  controller->renderHook(element);
  // Checked fatally, since the fourth child is taken by its index next.
  ASSERT_EQ(element.childCount(), 4u) << "after the dose controller's three";
  const HTML& details = element.child(3);
  EXPECT_EQ(details.tag(), "details");
  const auto labels = test::all(details, "label");
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0]->text(), "Dose Distribution Control");
  const auto spans = test::all(details.child(0), "span");
  ASSERT_FALSE(spans.empty());
  EXPECT_NE(test::attr(*spans[0], "class").find("layout-sorted-clusters"), std::string::npos);
  const std::string path = controller->getPath();
  const std::vector<std::string> expected = {
      path + "/gaussian_fit_sample", path + "/gaussian_fit_sum", path + "/interlock_input_valid",
      path + "/point_dose_strip_x_accumulation", path + "/point_dose_strip_y_accumulation",
      path + "/timeslice_count"};
  // One more than the list of paths, because the first child of the section is its heading. The
  // loop therefore pairs path i with child i + 1.
  ASSERT_EQ(details.childCount(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HTML& preview = details.child(i + 1);
    std::vector<std::string> paths;
    // Collects the paths in the order of the markup; the first one identifies the element that the
    // preview shows.
    test::collect_paths(preview, paths);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], expected[i]);
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline compact"), std::string::npos);
  }
}

}  // namespace
