#pragma once
// The room control interface under the program's root on the simulated
// board, its controller's block at shared-RAM byte 0x108 (attached by the
// LKU at its start) played by the "lku_pru0" stand-in on manual time. The map manager's device clients stay
// off: the tests set the combined permits themselves.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ProductUnderRoot.h"
#include "core/table/ControlPointTable.h"
#include "products/LKU.h"
#include "sim/GpioBank.h"
#include "sim/LkuFirmware.h"
#include "sim/PruSubsystem.h"
#include "support/WaitUntil.h"

namespace test {

struct LkuControllerBoard : ProductUnderRoot<LKU> {
  static constexpr std::uint32_t kBlockOffset = 0x108;
  static constexpr const char* kMapPath = "/root/config/control/control_point_config.xml";
  static constexpr const char* kPointsPath = "/root/config/control/control_points.csv";

  LkuControllerBoard() : ProductUnderRoot("lku", {"lku_pru0", "lku_pru1"}) {}

  void SetUp() override {
    ProductUnderRoot::SetUp();
    VTree configuration;
    for (const char* name : {"device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
                             "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client",
                             "device_nz8_client", "device_rz6_client"})
      configuration.set(std::string("map_manager/") + name + "/enabled/value", "false");
    startCountingPeriodChanges(configuration);
    // The table reads its files on the root's context.
    root->async.runContext();
    // The trigger line high: the stand-in keeps the gate open.
    setBank2Line(11, true);
  }
  void TearDown() override {
    // The root's context ends before the product goes: its posted work uses the product.
    stop_and_destroy(product, &root->async);
    ProductUnderRoot::TearDown();
  }

  LKUController& controller() { return product->lku_controller; }
  ControlPointTable& table() { return product->control_point_table; }
  std::uint8_t* block() { return product->pruss.shared_ram.load() + kBlockOffset; }
  // The LKU attached the block at its start, before a test loads its
  // points: this binds the loaded table and its count again and commands a
  // reset, as that first attachment did.
  void attach() {
    controller().attachRegisters(block());
    table().attachSharedHeader(reinterpret_cast<TableSharedHeader*>(block() + 4));
    controller().syncControlPointCount();
    controller().pru_command_state.value.setAlways(LKUController::kReset);
  }

  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block() + offset)).load();
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block() + offset)).store(value);
  }
  std::uint16_t half(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block() + offset)).load();
  }
  void setHalf(std::uint32_t offset, std::uint16_t value) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block() + offset)).store(value);
  }

  sim::LkuFirmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::LkuFirmware>(pruss->firmware(0));
  }
  // The external level of a line of the simulated GPIO bank 2.
  void setBank2Line(unsigned line, bool level) {
    sim::gpio_line(simulated.machine(), "gpio2/0").bank->setInput(line, level);
  }
  bool bank2Output(unsigned line) {
    return (sim::gpio_line(simulated.machine(), "gpio2/0").bank->dataOut() >> line) & 1u;
  }

  // The 53 columns as floats; rows of (high, low) command limits in columns
  // 14 and 15. Unless `accepted` is false, the controller must take them.
  void loadPoints(const std::vector<std::pair<float, float>>& limits, bool accepted = true) {
    std::string map = "<system device=\"lku\"><map>";
    for (const std::string& name : LKUController::columnNames())
      map += "<column name=\"" + name + "\" type=\"float\"/>";
    device.write(kMapPath, map + "</map></system>");
    table().loadFileXML();
    ASSERT_TRUE(wait_until([this] { return table().configuration_load_state.value.get() == 2; }));
    // The file's columns follow the table's from the first: 0 to 15.
    std::string csv;
    for (std::size_t i = 0; i <= LKUController::kLowCommandColumn; ++i)
      csv += (i ? "," : "") + LKUController::columnNames()[i];
    csv += "\n";
    int spot = 1;
    for (const auto& [high, low] : limits) {
      char line[160];
      std::snprintf(line, sizeof line, "%d,0,0,0,0,0,0,0,0,0,0,0,0,0,%g,%g\n", spot++, static_cast<double>(high),
                    static_cast<double>(low));
      csv += line;
    }
    device.write(kPointsPath, csv);
    table().loadPoints();
    // The load is a job of the control loop's.
    while (root->queuedJobs() > 0) root->runJob();
    if (!accepted) return;
    ASSERT_EQ(table().table.rowCount(), limits.size());
    ASSERT_TRUE(controller().points_valid.isTrue());
  }
  float cellFloat(std::uint32_t row, std::uint32_t column) {
    return std::bit_cast<float>(table().table.cell(row, column));
  }
  void setCellFloat(std::uint32_t row, std::uint32_t column, float value) {
    table().table.setCell(row, column, std::bit_cast<std::uint32_t>(value));
  }

  // The room's combined permits as the map manager publishes them.
  void grantRoom(bool start, bool stop) {
    product->map_manager.combined_start_permit.value.set(start);
    product->map_manager.combined_stop_permit.value.set(stop);
  }
  // One millisecond of the machine, then the control loop's slow work, its
  // evaluation and its output update.
  void cycle(int ms = 1) {
    for (int i = 0; i < ms; ++i) {
      simulated->advance(1);
      controller().emit(EVENT_COMPONENT_EVALUATE_SLOW);
      controller().evaluate();
      controller().updateOutputs();
    }
  }
  // Attached, the room granting, started, and the stand-in active.
  void activate() {
    attach();
    grantRoom(true, true);
    cycle();
    controller().start();
    cycle();
    ASSERT_TRUE(controller().isActive()) << controller().stateText();
  }
};

}  // namespace test
