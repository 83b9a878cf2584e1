// The room control interface product on the simulated AM335x: its children,
// the start pass in the write log, the fibre ring descriptor and the
// controller's block in PRU shared RAM (and what happens without them), the
// VL70 slave's channels and the two routines, the PRU1 period, the fibre
// loop to the accelerator's simulated interface, and the pages and windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/LKU.h"
#include "sim/GpioBank.h"
#include "std/filesystem.h"
#include "sim/LkuPru1Firmware.h"
#include "sim/PhysicalMemory.h"
#include "sim/PruSubsystem.h"
#include "sim/VL70Instrument.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/ProductBoard.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/VectorTable.h"
#include "support/WaitUntil.h"

namespace {

using LkuWrite = sim::PhysicalMemory::Write;

constexpr std::uint64_t kLkuPruss = 0x4A300000;

struct LkuProduct : test::ProductBoard<LKU> {
  LkuProduct() : ProductBoard("lku", {"lku_pru0", "lku_pru1"}) {}
  // Construction and the configuration only; a test runs the other passes.
  // The room's device clients stay off: no test here talks to a device.
  void build(VTree tree = VTree()) {
    for (const char* name : {"device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
                             "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client",
                             "device_nz8_client", "device_rz6_client"})
      tree.set(std::string("map_manager/") + name + "/enabled/value", "false");
    construct(std::move(tree));
    product->init0();
  }
  void make(VTree tree = VTree()) {
    build(std::move(tree));
    product->init1();
    product->init2();
    product->init3();
  }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).store(value);
  }
  std::shared_ptr<sim::LkuPru1Firmware> pru1() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return std::dynamic_pointer_cast<sim::LkuPru1Firmware>(pruss->firmware(1));
  }
  // One millisecond of the machine, with the 1 ms routine, and the 5 ms
  // routine every fifth.
  void cycle(int ms = 1) {
    for (int i = 0; i < ms; ++i) {
      simulated->advance(1);
      product->fastRoutine();
      if (++ticks_ % 5 == 0) product->slowRoutine();
    }
  }

 private:
  int ticks_ = 0;
};

TEST_F(LkuProduct, ChildrenInTheirOrderWithTheirDefaults) {
  make();
  LKU& p = *product;
  std::vector<std::string> names;
  for (const Node* child : p.childrenByIndex<Node>()) names.push_back(child->getName());
  const std::vector<std::string> own = {"map_manager", "xdisplay",      "loop",
                                        "control_point_table", "lku_controller", "pru1_period",
                                        "run_digital_in", "trigger_digital_in", "table_window",
                                        "table_line_chart_window", "map_window", "workspace"};
  const auto first = std::find(names.begin(), names.end(), "map_manager");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(std::vector<std::string>(first, names.end()), own);

  EXPECT_EQ(p.getLabel(), "LKU");
  EXPECT_EQ(p.detail.get(), "LKU Read status devices");
  EXPECT_EQ(p.pruss.pru0.install.value.get(), "lku_pru0");
  EXPECT_EQ(p.pruss.pru1.install.value.get(), "lku_pru1");
  EXPECT_TRUE(p.xdisplay.hidden.get());
  EXPECT_EQ(p.loop.getLabel(), "Fiber Loop");
  EXPECT_EQ(p.tku_vl70.getParent(), &p.loop);
  EXPECT_EQ(p.tku_vl70.getLabel(), "TKU VL70");
  EXPECT_EQ(p.tku_vl70.address.value.get(), 1);
  EXPECT_EQ(p.control_point_table.getLabel(), "Control Point Table");
  EXPECT_EQ(p.lku_controller.getLabel(), "LKU Controller");
  EXPECT_EQ(p.pru1_period.getLabel(), "PRU1 Period");
  EXPECT_EQ(p.pru1_period.units.get(), "\u00b5s");
  EXPECT_TRUE(p.pru1_period.readonly.get());

  const struct {
    HardDigitalInIO* pin;
    PinConfig* pad;
    const char* label;
    GPIOModule::Channel* line;
    const char* signal;
    std::uint32_t pad_register;
  } pins[] = {{&p.run_digital_in, &p.run_digital_in_pin, "Run Digital In", &p.gpio_2[9], "in_point_start", 0x44E108A8},
              {&p.trigger_digital_in, &p.trigger_digital_in_pin, "Trigger Digital In", &p.gpio_2[11], "in_gate",
               0x44E108B0}};
  for (const auto& pin : pins) {
    SCOPED_TRACE(pin.label);
    EXPECT_EQ(pin.pin->getLabel(), pin.label);
    EXPECT_EQ(&pin.pin->channel(), pin.line);
    EXPECT_EQ(pin.pin->pru_gpio_index.value.get(), 0);
    EXPECT_EQ(pin.pin->process_signal.value.get(), pin.signal);
    EXPECT_EQ(pin.pin->mode.value.get(), "pru_input");
    EXPECT_TRUE(pin.pin->isProcessSignal(pin.signal));
    EXPECT_EQ(pin.pad->getParent(), pin.pin);
    EXPECT_EQ(pin.pad->register_offset.value.get(), pin.pad_register);
  }

  EXPECT_EQ(p.table_window.getLabel(), "Table");
  EXPECT_EQ(p.table_window.icon.get(), "th");
  EXPECT_EQ(p.table_line_chart_window.getLabel(), "Table Line Chart");
  EXPECT_EQ(p.table_line_chart_window.icon.get(), "series-filtered");
  EXPECT_EQ(&p.map_window.node(), &p.map_manager);
  EXPECT_EQ(p.workspace.getLabel(), "Workspace");
  EXPECT_EQ(p.workspace.product(), &p);
  const Workspace& process = p.workspace.process_control_workspace;
  EXPECT_EQ(process.getLabel(), "Process Control");
  EXPECT_EQ(process.icon.get(), "code-block");
  EXPECT_EQ(process.url.value.get(), "/root/config/workspaces/process_control_workspace.json");
  EXPECT_TRUE(process.enabled.value.get());

  // The fifteen lines, in member order.
  const GPIOModule::Channel* lines[] = {&p.move_input,          &p.trigger_input,       &p.run_input,
                                        &p.gate_input,          &p.dose_enable_input_1, &p.dose_enable_input_2,
                                        &p.dose_enable_input_3, &p.dose_enable_input_4, &p.dose_enable_input_5,
                                        &p.dose_enable_input_6, &p.lku_output,          &p.out_output,
                                        &p.spare_line_1,        &p.spare_line_2,        &p.spare_line_3};
  const GPIOModule::Channel* expected[] = {&p.gpio_2[10], &p.gpio_2[11], &p.gpio_2[9],  &p.gpio_2[12], &p.gpio_2[2],
                                           &p.gpio_0[28], &p.gpio_2[14], &p.gpio_1[29], &p.gpio_1[17], &p.gpio_2[26],
                                           &p.gpio_2[8],  &p.gpio_2[13], &p.gpio_1[16], &p.gpio_0[16], &p.gpio_0[15]};
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

// Configured without a label or an icon, the map window shows the map
// manager's; a label the configuration gives the manager goes with it.
// The table reads its map before the controller's start pass may have run:
// it must accept the shipped map from construction on, or the points are
// never loaded.
TEST_F(LkuProduct, TheShippedMapIsAcceptedBeforeTheControllerStarts) {
  const std::string shipped = std::string(QVA_SOURCE_DIR) + "/config/lku.control/control_point_config.xml";
  std::string map;
  ASSERT_TRUE(filesystem::read_file(shipped, map)) << shipped;
  device.write("/root/config/control/control_point_config.xml", map);
  build();
  ControlPointTable& table = product->control_point_table;
  EXPECT_EQ(table.ordered_column_names.value.get(), LKUController::columnNames());
  table.readXMLMap();
  EXPECT_EQ(table.configuration_load_state.value.get(), 2);
  EXPECT_EQ(table.table.columnCount(), LKUController::columnNames().size());
}

TEST_F(LkuProduct, TheMapWindowTakesTheMapManagersLabelAndIcon) {
  make();
  EXPECT_EQ(product->map_window.getLabel(), "Controller Manager");
  const std::string icon = product->map_manager.icon.get();
  EXPECT_EQ(product->map_window.icon.get(), icon.empty() ? "modal" : icon);

  make(VTree().set("map_manager/label", "Room 2 Devices").set("map_manager/icon", "layers"));
  EXPECT_EQ(product->map_window.getLabel(), "Room 2 Devices");
  EXPECT_EQ(product->map_window.icon.get(), "layers");

  make(VTree().set("map_window/label", "Devices"));
  EXPECT_EQ(product->map_window.getLabel(), "Devices");
}

TEST_F(LkuProduct, TheStartPassWritesThePadsThenTheOutputEnables) {
  build();
  LKU& p = *product;
  std::vector<std::string> changes;
  for (GPIOModule::Channel* line :
       {&p.move_input, &p.trigger_input, &p.run_input, &p.gate_input, &p.dose_enable_input_1, &p.dose_enable_input_2,
        &p.dose_enable_input_3, &p.dose_enable_input_4, &p.dose_enable_input_5, &p.dose_enable_input_6, &p.lku_output,
        &p.out_output, &p.spare_line_1, &p.spare_line_2, &p.spare_line_3})
    line->output_enable.value.get(EVENT_VALUE_CHANGED).connect([&changes, line] {
      changes.push_back(line->getPath() + (line->output_enable.value.get() ? " on" : " off"));
    });
  simulated->memory().clearWriteLog();
  p.init1();

  std::vector<LkuWrite> expected;
  auto append = [&expected](std::initializer_list<std::uint32_t> offsets, std::uint32_t value) {
    for (std::uint32_t offset : offsets) expected.push_back({0x44E10000u + offset, 4, value});
  };
  append({0x8B0, 0x8B4, 0x8A8, 0x8AC}, 0x2F);
  append({0x88C}, 0x27);
  append({0x82C, 0x8BC, 0x878, 0x840, 0x8EC, 0x8B8, 0x8A4, 0x83C}, 0x2F);
  append({0x99C, 0x990}, 0x4D);
  append({0x994}, 0x36);
  append({0x998}, 0x0D);
  append({0x984, 0x980}, 0x2F);
  std::vector<LkuWrite> pads;
  for (const LkuWrite& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // The product's own writes come last: the pins' pads go before them.
  ASSERT_GE(pads.size(), expected.size());
  EXPECT_EQ(std::vector<LkuWrite>(pads.end() - static_cast<std::ptrdiff_t>(expected.size()), pads.end()), expected);

  // Every line's driver in the product's order; the run and trigger lines'
  // pins made them inputs already, so those two are not written again, and
  // line 12 is left as it was.
  EXPECT_EQ(changes, (std::vector<std::string>{"/lku/gpio_0/28 off", "/lku/gpio_0/16 on", "/lku/gpio_0/15 off",
                                               "/lku/gpio_1/29 off", "/lku/gpio_1/17 off", "/lku/gpio_2/26 off",
                                               "/lku/gpio_1/16 off", "/lku/gpio_2/12 off", "/lku/gpio_2/10 off",
                                               "/lku/gpio_2/2 off", "/lku/gpio_2/14 off", "/lku/gpio_2/8 off"}));
  EXPECT_TRUE(p.out_output.output_enable.value.isUnset());
  for (const GPIOModule::Channel* line :
       {&p.gpio_0[28], &p.gpio_0[15], &p.gpio_1[29], &p.gpio_1[17], &p.gpio_2[26], &p.gpio_1[16], &p.gpio_2[11],
        &p.gpio_2[12], &p.gpio_2[9], &p.gpio_2[10], &p.gpio_2[2], &p.gpio_2[14], &p.gpio_2[8]})
    EXPECT_FALSE(line->output_enable.value.get()) << line->getPath();
  EXPECT_TRUE(p.gpio_0[16].output_enable.value.get());
  const bool out_before = p.out_output.output_enable.value.get();

  // Once the banks are mapped, the simulated GPIO_OE says the same. Bank 1
  // channel 29 (line 8) is also a line of the hidden front-panel display,
  // whose start-up job on its own thread makes it an output: the LKU makes
  // it an input again right after that job. A job queued behind both marks
  // their end.
  p.init2();
  p.init3();
  std::atomic<bool> display_done{false};
  p.xdisplay.queue([&display_done] { display_done = true; });
  ASSERT_TRUE(test::wait_until([&] { return display_done.load(); }, std::chrono::milliseconds(60000)));
  EXPECT_TRUE(bank("gpio0").outputEnabled(16));
  for (unsigned line : {28u, 15u}) EXPECT_FALSE(bank("gpio0").outputEnabled(line)) << line;
  for (unsigned line : {29u, 17u, 16u}) EXPECT_FALSE(bank("gpio1").outputEnabled(line)) << line;
  EXPECT_FALSE(p.gpio_1[29].output_enable.value.get());
  for (unsigned line : {26u, 11u, 12u, 9u, 10u, 2u, 14u, 8u}) EXPECT_FALSE(bank("gpio2").outputEnabled(line)) << line;
  EXPECT_EQ(bank("gpio2").outputEnabled(13), out_before);
  EXPECT_EQ(p.out_output.output_enable.value.get(), out_before);
}

TEST_F(LkuProduct, TheRingDescriptorAndTheControllersBlock) {
  make();
  const std::uint8_t length[] = {0xFF, 0xFF, 0x00, 0x00};
  EXPECT_TRUE(std::equal(length, length + 4, shared() + 0xE4));
  std::set<std::uint32_t> addresses;
  for (std::uint32_t at : {0xE8u, 0xECu, 0xF8u, 0xFCu}) {
    EXPECT_NE(word(at), 0u) << at;
    addresses.insert(word(at));
  }
  EXPECT_EQ(addresses.size(), 4u);
  for (std::uint32_t at : {0xF0u, 0xF4u, 0x100u, 0x104u}) EXPECT_EQ(word(at) & 0xFFFF, 0u) << at;
  EXPECT_EQ(product->loop.pru_index.value.get(), 0);
  EXPECT_TRUE(product->loop.attached());
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(product->lku_controller.registers()), shared() + 0x108);
}

// The pool has room for two ring buffers: no address and no length reach
// the firmware, one error names the loop, and the controller's block is
// attached all the same.
TEST_F(LkuProduct, ARefusedRingAllocationLeavesTheDescriptorEmpty) {
  build();
  product->init1();
  simulated->memory().setPoolCapacity(simulated->memory().poolInUse() + 2 * 65536);
  std::vector<std::string> errors;
  {
    test::CapturedOutput output;
    product->init2();
    for (const std::string& line : output.messages())
      if (line.rfind("Error: ", 0) == 0 && line.find("fiber") != std::string::npos) errors.push_back(line);
  }
  simulated->memory().setPoolCapacity(sim::PhysicalMemory::kDefaultPoolCapacity);
  product->init3();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/lku fiber loop 0 \"loop\""), std::string::npos) << errors[0];
  for (std::uint32_t at : {0xE4u, 0xE8u, 0xECu, 0xF8u, 0xFCu}) EXPECT_EQ(word(at), 0u) << at;
  EXPECT_FALSE(product->loop.attached());
  const std::uint8_t payload[] = {242, 0};
  EXPECT_FALSE(product->loop.send(1, false, false, payload, sizeof payload));
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(product->lku_controller.registers()), shared() + 0x108);
}

TEST_F(LkuProduct, TheSlavesChannelsAndTheTwoRoutines) {
  make();
  VL70Slave& vl70 = product->tku_vl70;
  const struct {
    const Node* channel;
    const char* label;
    const char* colour;
  } named[] = {{&vl70.analog_in[0], "Current Readback", "blue"},   {&vl70.analog_in[1], "Charge Remaining", "red"},
               {&vl70.analog_in[3], "Current Compliance", "green"}, {&vl70.analog_out[0], "Current Command", nullptr},
               {&vl70.digital_in[0], "Beam Enable", nullptr},       {&vl70.digital_in[1], "Beam OK", nullptr},
               {&vl70.digital_in[2], "Beam Energy Frequency", nullptr},
               {&vl70.digital_in[3], "Beam Stop In", nullptr},      {&vl70.digital_in[4], "Beam Stop Out", nullptr},
               {&vl70.digital_in[5], "Room Selected", nullptr},     {&vl70.digital_in[6], "Soft Fault", nullptr},
               {&vl70.digital_in[7], "Hard Fault", nullptr},        {&vl70.digital_out[0], "Beam Stop Command", nullptr}};
  for (const auto& n : named) {
    EXPECT_EQ(n.channel->getLabel(), n.label);
    if (n.colour) EXPECT_EQ(n.channel->color.get(), n.colour) << n.label;
    EXPECT_FALSE(n.channel->hidden.get()) << n.label;
  }
  EXPECT_TRUE(vl70.analog_out[0].readonly.get());
  std::vector<const Node*> hidden = {&vl70.analog_in[2]};
  for (std::size_t k = 4; k < 8; ++k) hidden.push_back(&vl70.analog_in[k]);
  for (std::size_t k = 1; k < 8; ++k) {
    hidden.push_back(&vl70.analog_out[k]);
    hidden.push_back(&vl70.digital_out[k]);
  }
  for (const Node* channel : hidden) EXPECT_TRUE(channel->hidden.get()) << channel->getPath();

  // The LKU's two, last: the 1 ms one at 255, the 5 ms one at 80.
  ASSERT_GE(root.routines.size(), 2u);
  const std::size_t n = root.routines.size();
  EXPECT_EQ(root.routine_periods[n - 2], 1);
  EXPECT_EQ(root.routine_priorities[n - 2], 255);
  EXPECT_EQ(root.routine_periods[n - 1], 5);
  EXPECT_EQ(root.routine_priorities[n - 1], 80);
}

TEST_F(LkuProduct, ThePru1PeriodIsItsCounterInMicroseconds) {
  make();
  int changes = 0;
  product->pru1_period.value.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  setWord(0x258, 200000);
  product->slowRoutine();
  EXPECT_EQ(product->pru1_period.value.get(), 1000.0);
  EXPECT_EQ(changes, 1);
  tick();
  product->slowRoutine();
  EXPECT_EQ(changes, 1);
  setWord(0x258, 100000);
  tick();
  product->slowRoutine();
  EXPECT_DOUBLE_EQ(product->pru1_period.value.get(), 500.0);
  EXPECT_EQ(changes, 2);
}

// The PRU subsystem cannot be mapped: the LKU builds, renders and runs its
// routines; the loop is silent, the period untouched and the controller
// stopped.
TEST_F(LkuProduct, WithoutSharedRamTheLkuStillRuns) {
  simulated->memory().failMappingsOf(kLkuPruss, EIO);
  make();
  ASSERT_FALSE(product->pruss.isSharedRAMMapped());
  LKUController& c = product->lku_controller;
  EXPECT_FALSE(product->loop.attached());
  EXPECT_EQ(c.registers(), nullptr);
  product->map_manager.combined_start_permit.value.set(true);
  product->map_manager.combined_stop_permit.value.set(true);
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_TRUE(product->pru1_period.value.isUnset());
  EXPECT_EQ(product->loop.tx_head_count.value.get(), 0u);
  c.evaluate();
  EXPECT_EQ(c.stateText(), "stopped");
  EXPECT_EQ(c.state.color.get(), "red");
  // No point followed, the LKU line driven low, the command disabled.
  EXPECT_EQ(c.lastPointIndex(), -1);
  EXPECT_TRUE(product->lku_output.output_enable.value.get());
  EXPECT_FALSE(product->lku_output.command.value.get());
  EXPECT_DOUBLE_EQ(c.command_output.value.get(), 0.0);
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  EXPECT_TRUE(c.in_gate.current_state.isUnset());
  HTML page;
  product->renderValueHTML(page);
  product->renderContentHTML(page);
  product->renderLinksHTML(page);
  const std::string text = test::written(page);
  EXPECT_NE(text.find("Loop Control"), std::string::npos);
  EXPECT_NE(text.find("/lku/lku_controller"), std::string::npos);
}

// The status panel: two rows of indicators, each a centred column of
// 3 rem holding its label and the line's readback; "OUT" after a spacer at
// the end of the second row, lines 13 to 15 nowhere.
TEST_F(LkuProduct, TheStatusPanelShowsTwelveLines) {
  make();
  LKU& p = *product;
  HTML element;
  EXPECT_EQ(&p.renderValueHTML(element), &element);
  ASSERT_EQ(element.childCount(), 2u);
  const std::vector<std::vector<std::pair<std::string, const GPIOModule::Channel*>>> rows = {
      {{"Move", &p.gpio_2[10]}, {"Trigger", &p.gpio_2[11]}, {"Run", &p.gpio_2[9]}, {"Gate", &p.gpio_2[12]}, {"", nullptr}},
      {{"NZ8", &p.gpio_2[2]},
       {"RZ6A", &p.gpio_0[28]},
       {"RZ6B", &p.gpio_2[14]},
       {"EY730A", &p.gpio_1[29]},
       {"EY730B", &p.gpio_1[17]},
       {"YZ3", &p.gpio_2[26]},
       {"LKU", &p.gpio_2[8]},
       {"", nullptr},
       {"OUT", &p.gpio_2[13]}}};
  for (std::size_t r = 0; r < 2; ++r) {
    const HTML& row = element.child(r);
    EXPECT_EQ(test::attr(row, "class"), "row gaps align-center justify-between");
    ASSERT_EQ(row.childCount(), rows[r].size()) << r;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const HTML& cell = row.child(i);
      const auto& [text, line] = rows[r][i];
      if (!line) {
        EXPECT_EQ(test::attr(cell, "class"), "grow-1");
        EXPECT_EQ(cell.childCount(), 0u);
        continue;
      }
      SCOPED_TRACE(text);
      EXPECT_EQ(test::attr(cell, "class"), "column center");
      EXPECT_EQ(test::attr(cell, "style"), "width: 3rem;");
      ASSERT_EQ(cell.childCount(), 1u);
      const HTML& label = cell.child(0);
      EXPECT_EQ(label.tag(), "label");
      EXPECT_EQ(label.text(), text);
      EXPECT_EQ(test::paths_of(label), std::vector<std::string>{line->readback.getPath()});
    }
  }
  const std::vector<std::string> paths = test::paths_of(element);
  for (const GPIOModule::Channel* spare : {&p.gpio_1[16], &p.gpio_0[16], &p.gpio_0[15]})
    EXPECT_EQ(std::find(paths.begin(), paths.end(), spare->readback.getPath()), paths.end());
}

TEST_F(LkuProduct, ThePrimaryTableListsTheTablesOfTheWholeTree) {
  test::VectorTable other(test::named(&root, "room_log"));
  make();
  HTML element;
  HTML& table = product->renderPrimaryTableHTML(element);
  EXPECT_EQ(table.tag(), "x-table");
  EXPECT_EQ(&table.parent(), &element);
  const std::vector<std::string> paths = test::paths_of(table);
  for (const std::string& expected : {std::string("/room_log"), product->control_point_table.table.getPath()})
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
  // One data source a table, each right in the "x-table".
  EXPECT_EQ(test::all(table, "x-data-source").size(), table.childCount());
  for (std::size_t i = 0; i < table.childCount(); ++i) EXPECT_EQ(table.child(i).tag(), "x-data-source");
  // The device's own table window lists only what is below the device.
  HTML window;
  product->table_window.renderWindowHTML(window);
  const std::vector<std::string> own = test::paths_of(window);
  EXPECT_EQ(std::find(own.begin(), own.end(), "/room_log"), own.end());
  EXPECT_NE(std::find(own.begin(), own.end(), product->control_point_table.table.getPath()), own.end());
  ASSERT_EQ(window.childCount(), 1u);
  EXPECT_EQ(window.child(0).tag(), "x-table");
}

TEST_F(LkuProduct, TheLineChartWindowsFigure) {
  make();
  HTML element;
  product->table_line_chart_window.renderWindowHTML(element);
  const std::vector<const HTML*> figures = test::all(element, "x-table-figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  const std::pair<const char*, const char*> attributes[] = {
      {"class", "column grow-1"},
      {"style", "width: inherit; height: 100%;"},
      {"line-settings-area", "false"},
      {"bottom-axis-domain-mode", "fixed_soft"},
      {"bottom-axis-rounded", "true"},
      {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "10"},
      {"right-axis-format", "0.4f"},
      {"right-axis-domain-mode", "fixed_soft"},
      {"right-axis-padding", "80"},
      {"right-axis-domain-min", "-1"},
      {"right-axis-domain-max", "1"},
      {"window-path", "/io/lku/table_line_chart_window"}};
  for (const auto& [name, value] : attributes) EXPECT_EQ(test::attr(figure, name), value) << name;
}

TEST_F(LkuProduct, TheLinksAndTheConfigurationPanel) {
  make();
  HTML links;
  product->renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& control = links.child(0);
  EXPECT_EQ(test::attr(control, "path"), "/lku/loop");
  EXPECT_EQ(test::attr(control, "icon"), "reset");
  EXPECT_EQ(test::attr(control, "label"), "Loop Control");
  EXPECT_GT(control.childCount(), 0u);
  const std::vector<std::string> paths = test::paths_of(control);
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                          [](const std::string& path) { return path.rfind("/lku/loop/", 0) == 0; }));

  HTML configuration;
  product->renderConfigurationHTML(configuration);
  ASSERT_EQ(configuration.childCount(), 2u);
  EXPECT_EQ(test::paths_of(configuration.child(0)).front(), "/lku/pru1_period");
  EXPECT_NE(test::attr(configuration.child(0), "class").find("bp5-inline"), std::string::npos);
  const HTML& details = configuration.child(1);
  EXPECT_EQ(details.tag(), "details");
  EXPECT_EQ(test::attr(details, "open"), "true");
  EXPECT_EQ(details.child(0).tag(), "summary");
  EXPECT_EQ(details.child(0).text(), "Digital Pin");
  const std::vector<std::string> pins = test::paths_of(details);
  const auto run = std::find(pins.begin(), pins.end(), "/lku/run_digital_in");
  const auto trigger = std::find(pins.begin(), pins.end(), "/lku/trigger_digital_in");
  ASSERT_NE(run, pins.end());
  ASSERT_NE(trigger, pins.end());
  EXPECT_LT(run, trigger);
}

// The loop's line carries the accelerator's simulated VL70 at address 1:
// the slave runs, its command reaches the instrument, the beam current
// follows with a lag and comes back as the readback, and the status lines
// come from their sources.
TEST_F(LkuProduct, TheLoopReachesTheAcceleratorsInterface) {
  simulated->analog().setSource("accelerator/beam_enable", std::make_shared<sim::ConstantSource>(3.3));
  simulated->analog().setSource("accelerator/hard_fault", std::make_shared<sim::ConstantSource>(0.0));
  make();
  ASSERT_NE(pru1(), nullptr);
  VL70Slave& vl70 = product->tku_vl70;
  for (int i = 0; i < 3000 && vl70.state.value.get() != "running"; ++i) cycle();
  ASSERT_EQ(vl70.state.value.get(), "running");
  // The controller owns the command: idle, it holds its disabled voltage.
  product->lku_controller.disabled_current_command_voltage.value.set(2.5);
  sim::VL70Instrument* instrument = pru1()->instrument();
  ASSERT_NE(instrument, nullptr);
  for (int i = 0; i < 3000 && instrument->analogOut(0) != 2.5f; ++i) cycle();
  ASSERT_EQ(instrument->analogOut(0), 2.5f);
  // Lagging: well below the command shortly after, at it a second later.
  cycle(20);
  EXPECT_LT(pru1()->beamCurrent(), 1.0);
  cycle(1500);
  EXPECT_NEAR(pru1()->beamCurrent(), 2.5, 0.01);
  EXPECT_NEAR(vl70.analog_in[0].value.get(), 2.5, 0.05);
  EXPECT_NEAR(vl70.analog_in[3].value.get(), 3.0, 0.06);
  EXPECT_LT(vl70.analog_in[1].value.get(), 10.0);
  EXPECT_TRUE(vl70.digital_in[0].value.get());
  EXPECT_FALSE(vl70.digital_in[7].value.get());
  // The command back at 0: the charge is full again.
  product->lku_controller.disabled_current_command_voltage.value.set(0.0);
  for (int i = 0; i < 3000 && instrument->analogOut(0) != 0.0f; ++i) cycle();
  cycle(100);
  EXPECT_DOUBLE_EQ(pru1()->chargeRemaining(), 10.0);
  // The PRU1 stand-in's period word: 1000 us.
  EXPECT_EQ(product->pru1_period.value.get(), 1000.0);
}

}  // namespace
