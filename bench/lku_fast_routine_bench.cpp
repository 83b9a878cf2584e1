// The room control interface's 1 ms routine: the four GPIO banks read from
// the simulated registers, the controller's control point followed in a
// loaded table of 1000 points (its limits taken from the row) and the LKU
// output line driven. It runs every millisecond at priority 255, so its
// share of the period is what the counter "period_share" gives, as a
// fraction with an SI suffix ("716u" is 0.07 %).
// Run: build/bench_lku_fast_routine_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "InlineRoot.h"
#include "core/AdminManager.h"
#include "core/ExpressionManager.h"
#include "products/LKU.h"
#include "sim/Machine.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

constexpr int kLkuPoints = 1000;

class LkuBenchRoot : public bench::InlineRoot {
 public:
  LkuBenchRoot() { install(); }
  ~LkuBenchRoot() override { uninstall(); }
  AdminManager admin{VTree(this).set("name", "admin")};
  ExpressionManager expressions{VTree(this).set("name", "expressions")};
};

// The room's control points as the LKU loads them at its start: the 53
// float columns, the points giving the command limits in columns 14 and 15.
std::string lku_bench_device_root() {
  char pattern[] = "/tmp/qva-lku-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  const std::string dir = pattern;
  boost::filesystem::create_directories(dir + "/root/config/control");
  std::string map = "<system device=\"lku\"><map>";
  for (const std::string& name : LKUController::columnNames()) map += "<column name=\"" + name + "\" type=\"float\"/>";
  filesystem::write_file(dir + "/root/config/control/control_point_config.xml", map + "</map></system>", false);
  std::string csv;
  for (std::size_t i = 0; i <= LKUController::kLowCommandColumn; ++i)
    csv += (i ? "," : "") + LKUController::columnNames()[i];
  csv += "\n";
  for (int row = 0; row < kLkuPoints; ++row)
    csv += std::to_string(row + 1) + ",1,0,0,0,0,0,0,0,0,0,0,0,0,3.0,2.001\n";
  filesystem::write_file(dir + "/root/config/control/control_points.csv", csv, false);
  return dir;
}

struct LkuFastRoutineBench {
  sim::MachineScope scope{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::string dir = lku_bench_device_root();
  bool root_set = (device::set_root(dir), true);
  bool clock_started = (xtime::cached_ns.store(1000), true);
  LkuBenchRoot root;
  std::unique_ptr<LKU> product;

  LkuFastRoutineBench() {
    VTree tree(&root);
    tree.set("name", "lku");
    for (const char* name : {"device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
                             "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client",
                             "device_nz8_client", "device_rz6_client"})
      tree.set(std::string("map_manager/") + name + "/enabled/value", "false");
    product = std::make_unique<LKU>(tree);
    root.init();
    // The map and the points again, as their uploads do: the controller's
    // columns, set at its start, reload the table after its start-up load.
    product->control_point_table.readXMLMap();
    product->control_point_table.points_upload.target.value.setAlways("/root/config/control/control_points.csv");
    product->control_point_table.loadPoints();
    if (product->control_point_table.table.rowCount() != kLkuPoints)
      throw std::runtime_error("the points did not load: state " +
                               std::to_string(product->control_point_table.configuration_load_state.value.get()) + " " +
                               std::to_string(product->control_point_table.table.rowCount()));
    if (!product->lku_controller.registers()) throw std::runtime_error("the controller has no block");
  }
  ~LkuFastRoutineBench() {
    product.reset();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

void BM_LkuFastRoutine(benchmark::State& state) {
  LkuFastRoutineBench fixture;
  LKU& lku = *fixture.product;
  for (auto _ : state) {
    lku.fastRoutine();
    xtime::cached_ns.fetch_add(1000000);
  }
  benchmark::DoNotOptimize(lku.lku_controller.low_current_command_voltage.value.get());
  state.counters["low_limit_volts"] = lku.lku_controller.low_current_command_voltage.value.get();
  // The routine's time over its 1 ms period.
  state.counters["period_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3, benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LkuFastRoutine);

}  // namespace

BENCHMARK_MAIN();
