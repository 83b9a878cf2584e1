#include "DoseControllerFixture.h"

#include "sim/Firmware.h"
#include "sim/PruContract.h"
#include "support/StubFirmware.h"

namespace test {

namespace {

// Position carries meaning here: dose_integer_column() and loadRows() go by index, so a name
// inserted before index 10 would shift the integer ranges 10 to 15 and 19 to 23 onto the wrong
// columns.
constexpr const char* kDoseColumns[] = {
    "spot_no",         "layer_id",        "charge",           "c3",
    "low_cmd",         "high_cmd",        "high_est",         "shutoff_est",
    "c8",              "c9",              "low_counts",       "high_counts",
    "high_target_lo",  "high_target_hi",  "shutoff_target_lo", "shutoff_target_hi",
    "c16",             "measured_charge", "duration_ms",      "duration_samples",
    "target_lo",       "target_hi",       "raw_lo",           "raw_hi"};

// The 32-bit words the controller and the firmware fill, not floats.
bool dose_integer_column(int index) { return (index >= 10 && index <= 15) || index >= 19; }

std::string dose_column_list() {
  std::string list;
  for (const char* name : kDoseColumns) list += (list.empty() ? "" : ",") + std::string(name);
  return list;
}

// The block's offset in shared RAM, as the fixture attaches it.
constexpr std::uint32_t kDoseBlockOffset = 0x110;

std::atomic<sim::DoseControllerFirmware*> running_dose_firmware{nullptr};

class DoseSessionFirmware : public sim::FirmwareModel {
 public:
  ~DoseSessionFirmware() override {
    sim::DoseControllerFirmware* mine = firmware_.get();
    running_dose_firmware.compare_exchange_strong(mine, nullptr);
  }
  void start(const sim::FirmwareSite& site) override {
    firmware_ = std::make_unique<sim::DoseControllerFirmware>(
        *site.machine, site.subsystem + sim::pru::kSharedRamOffset + kDoseBlockOffset, 100'000);
    running_dose_firmware = firmware_.get();
  }
  void tick(std::uint64_t dt_ns) override {
    if (firmware_) firmware_->tick(dt_ns);
  }

 private:
  std::unique_ptr<sim::DoseControllerFirmware> firmware_;
};
sim::FirmwareRegistration<DoseSessionFirmware> dose_session_registration("dose_session_pru0");

}  // namespace

DoseControllerTest::DoseControllerTest()
    : table(named(&root, "control_point_table").set("ordered_column_names/value", dose_column_list())) {}

void DoseControllerTest::TearDown() {
  // The controller goes before the subsystem and the inputs, since it holds a register address
  // inside the subsystem's shared RAM and was built on references to both inputs.
  board->stopRealTime();
  stop_and_destroy(controller);
  stop_and_destroy(pruss);
  stop_and_destroy(observed);
  stop_and_destroy(scale);
  TimerClockedTest::TearDown();
}

sim::DoseControllerFirmware& DoseControllerTest::firmware() { return *running_dose_firmware.load(); }

void DoseControllerTest::build(VTree config, bool fixed_point, bool attach) {
  install_stub_firmware(device, {kImage});
  VTree scale_tree = named(&root, "scale");
  scale_tree.set("units", "nA")
      .set("lut_units/value", "nA")
      .set("fixed_point_enabled/value", fixed_point ? "true" : "false")
      .set("voltage_max/value", "3276.7");  // 0.1 nA a code
  scale = std::make_unique<AnalogInIO>(scale_tree);
  observed = std::make_unique<AnalogInIO>(named(&root, "observed").set("units", "nA"));

  if (attach) {
    VTree pru_tree(&root);
    pru_tree.set("name", "pruss").set("register_offset/value", kPruss).set("pru0/install/value", kImage);
    pruss = std::make_unique<PRUICSS>(pru_tree);
  }
  config.setParent(&root);
  controller = makeController(config);
  // The handler has to be connected before root.init(): the event comes during the start passes,
  // and the assertion on registers() right after them relies on it.
  if (pruss)
    pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] {
      if (pruss->isSharedRAMMapped()) controller->attachRegisters(pruss->shared_ram.load() + kBlockOffset);
    });
  root.init();
  root.take();
  if (!attach) return;
  ASSERT_NE(controller->registers(), nullptr);
  ASSERT_NE(running_dose_firmware.load(), nullptr);
  controller->delta_time.value.set(100.0);

  auto* table_word = reinterpret_cast<std::uint32_t*>(pruss->shared_ram.load() + kTableWordOffset);
  scale->lookupTable(*table_word);
  scale->refreshLookupTable();
  firmware().setScaleChannel(kPruss + sim::pru::kSharedRamOffset + kTableWordOffset, 16,
                             [this] { return code.load(); });
}

std::unique_ptr<DoseController> DoseControllerTest::makeController(const VTree& config) {
  return std::make_unique<DoseController>(config, root.admin, table, *scale, *observed);
}

void DoseControllerTest::cycle() {
  board->advance(1);
  step(0.001);
  root.evaluate();
  root.updateOutputs();
  root.evaluateSlow();
}

bool DoseControllerTest::cycleUntil(const std::function<bool()>& condition, int limit) {
  // The condition is tested before each cycle and once after the last, so one that already holds
  // costs no cycle and a limit of 0 still tests it.
  for (int i = 0; i < limit; ++i) {
    if (condition()) return true;
    cycle();
  }
  return condition();
}

void DoseControllerTest::loadRows(const std::string& rows) {
  std::string map = "<system><map>";
  for (int i = 0; i < 24; ++i) {
    map += std::string("<column name=\"") + kDoseColumns[i] + "\"";
    if (dose_integer_column(i)) map += " type=\"integer\"";
    map += "/>";
  }
  map += "</map></system>";
  device.write("/root/config/control/control_point_config.xml", map);
  table.loadFileXML();
  // The points are read through the map's columns, so a map that failed to load ends the helper
  // here. ASSERT leaves just this function; the calling test runs on.
  ASSERT_EQ(table.configuration_load_state.value.get(), 2);
  device.write("/root/config/control/control_points.csv", dose_column_list() + "\n" + rows);
  table.loadPoints();
  ASSERT_TRUE(table.hasRows());
}

}  // namespace test
