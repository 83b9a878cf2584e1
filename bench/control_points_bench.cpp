// Loading a control-points file of 100,000 rows into the control-point table.
// The load is a job of the control loop, so the tick that runs it is as long
// as the load: the counters give the table's own "load_duration" and the
// longest tick of a loop that runs the queued jobs one per tick, as the
// root's loop does. The iteration time is one whole load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>

#include "InlineRoot.h"
#include "core/table/ControlPointTable.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/xtime.h"

namespace {

constexpr int kPointRows = 100000;

// Posted work runs at once; jobs wait for the loop's next tick.
class PointsLoopRoot : public bench::InlineRoot {
 public:
  PointsLoopRoot() { install(); }
  ~PointsLoopRoot() override { uninstall(); }
  void queueJob(Job job) override { jobs.push_back(std::move(job)); }
  // One tick: the next job, if any; its length in milliseconds.
  double tick() {
    const auto start = std::chrono::steady_clock::now();
    if (!jobs.empty()) {
      Job job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::deque<Job> jobs;
};

struct PointsFixture {
  PointsFixture() {
    char pattern[] = "/tmp/qva-points-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
    device::set_root(dir);
    boost::filesystem::create_directories(dir + "/root/config/control");
    filesystem::write_file(dir + "/root/config/control/control_point_config.xml",
                           "<system><map><column name=\"spot_no\" type=\"integer\"/><column name=\"layer_id\" "
                           "type=\"integer\"/></map></system>",
                           false);
    // The firmware's two columns, then three that the map does not name.
    std::string csv = "spot_no,layer_id,x,y,weight\n";
    csv.reserve(std::size_t{kPointRows} * 40);
    for (int row = 0; row < kPointRows; ++row) {
      csv += std::to_string(row) + "," + std::to_string(row / 1000) + "," + std::to_string(row % 317) + ".25," +
             std::to_string(-(row % 211)) + ".5," + std::to_string(row % 97) + ".125\n";
    }
    filesystem::write_file(dir + "/root/config/control/control_points.csv", csv, false);
    root.init();
    points.readXMLMap();
    // As an upload leaves it: the target named by a write, not a default.
    points.points_upload.target.value.setAlways("/root/config/control/control_points.csv");
    if (points.configuration_load_state.value.get() != 2)
      throw std::runtime_error("the map did not load: state " + std::to_string(points.configuration_load_state.value.get()));
    root.jobs.clear();
  }
  ~PointsFixture() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  // Settings made while the cached clock reads 0 count as never set: the
  // clock runs before the nodes are made.
  bool clock_started = (xtime::cached_ns.store(1000), true);
  PointsLoopRoot root;
  ControlPointTable points{VTree(&root).set("name", "control_point_table")};
};

}  // namespace

static void BM_ControlPointsLoad(benchmark::State& state) {
  PointsFixture fixture;
  double longest_tick = 0;
  double load_duration = 0;
  for (auto _ : state) {
    fixture.points.loadPoints();
    const std::size_t queued = fixture.root.jobs.size();
    while (!fixture.root.jobs.empty()) longest_tick = std::max(longest_tick, fixture.root.tick());
    if (fixture.points.points_load_state.value.get() != 2) {
      const std::string why = "the points did not load: state " +
                              std::to_string(fixture.points.points_load_state.value.get()) + ", jobs " +
                              std::to_string(queued);
      state.SkipWithError(why.c_str());
      break;
    }
    load_duration = std::max(load_duration, fixture.points.load_duration.value.get());
  }
  state.counters["rows"] = kPointRows;
  state.counters["load_duration_ms"] = load_duration;
  state.counters["longest_tick_ms"] = longest_tick;
  state.SetItemsProcessed(state.iterations() * kPointRows);
}
BENCHMARK(BM_ControlPointsLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
