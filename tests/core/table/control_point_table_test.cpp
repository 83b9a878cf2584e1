// The control-point table: its XML map and CSV points files, the load states,
// the timeslice follower and the volumetric slice paths.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/table/ControlPointTable.h"
#include "devices/Device.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using test::named;

constexpr const char* kMapPath = "/root/config/control/control_point_config.xml";
constexpr const char* kPointsPath = "/root/config/control/control_points.csv";

// A root whose general context runs posted functions only when asked, as the
// real one runs them later on its own thread.
class DeferredRoot : public test::TestRoot {
 public:
  void post(std::function<void()> function) override { posted.push_back(std::move(function)); }
  void runPosted() {
    // The list is moved out before anything runs, so a function that posts another one adds it to
    // the emptied list, where it waits for the next call instead of growing the vector under the
    // loop.
    auto functions = std::move(posted);
    posted.clear();
    for (auto& function : functions) function();
  }
  std::vector<std::function<void()>> posted;
};

// layer_id has no type and is read as a float, which is why the cases below can load 2.5 into it.
const char* kGoodMap = R"(<system><map><column name="spot_no" type="integer"/><column name="layer_id"/></map></system>)";

// Drives one table whose files live in the device root. cpt is declared after root because it is
// named under it, and so it is destroyed first. loads and reloads count the events seen since
// start().
class ControlPointTest : public test::ClockedTest {
 protected:
  // init posts the map load, so it is run here before the counters are connected; what happens
  // during startup is not counted.
  void start() {
    root.init();
    root.runPosted();
    cpt.get(ControlPointTable::kPointsLoaded).connect([this] { ++loads; });
    cpt.get(ControlPointTable::kReloaded).connect([this] { ++reloads; });
  }
  void loadMap(const std::string& xml) {
    device.write(kMapPath, xml);
    cpt.loadFileXML();
    root.runPosted();
  }
  void loadPoints(const std::string& csv) {
    device.write(kPointsPath, csv);
    cpt.loadPoints();
  }
  // Writes rows 0 to count - 1, both included: 2 gives RowRange{0, 1}. count must be at least 1,
  // since 0 - 1 wraps to 4294967295.
  std::string rows(std::uint32_t count) {
    std::string out;
    cpt.table.writeRowJSON(out, RowRange{0, count - 1});
    return out;
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  DeferredRoot root;
  ControlPointTable cpt{named(&root, "control_point_table")};
  int loads = 0;
  int reloads = 0;
};

TEST_F(ControlPointTest, MapNamesTheColumnsInTheFirmwareOrder) {
  start();
  loadMap(R"(<system><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 2);
  EXPECT_EQ(cpt.configuration_load_state.color.get(), "green");
  EXPECT_EQ(cpt.table.config.column_types.value.get(), (std::vector<int>{Float32, Float32}));
  EXPECT_EQ(cpt.table.config.column_format.value.get(), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(cpt.table.created.value.get());
  EXPECT_GT(cpt.load_duration.value.get(), 0.0);

  struct Case {
    const char* name;
    const char* xml;
    std::vector<std::string> lines;
  };
  // The columns must match the expected order by index: x stands at index 1, where layer_id
  // belongs. An XML comment is compared like a column, takes index 0 and so fails there. The
  // unreadable text has no lines listed, because only the start of its message is checked.
  const std::vector<Case> failures = {
      {"order", R"(<system><map><column name="spot_no"/><column name="x"/></map></system>)",
       {"Error: Column index: 1 ca: layer_id cb: x"}},
      {"comment", R"(<system><map><!-- note --><column name="spot_no"/><column name="layer_id"/></map></system>)",
       {"Error: Column index: 0 ca: spot_no cb: "}},
      {"unreadable", "<system><map>", {}},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    test::CapturedOutput out;
    // The first load left a positive duration; -1 makes sure that the value checked below was
    // written by the failed load.
    cpt.load_duration.value.set(-1.0);
    loadMap(c.xml);
    EXPECT_EQ(cpt.configuration_load_state.value.get(), 1);
    EXPECT_EQ(cpt.configuration_load_state.color.get(), "red");
    EXPECT_GE(cpt.load_duration.value.get(), 0.0);
    const auto messages = out.messages();
    if (c.lines.empty()) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].rfind("Error: Read XML exception: ", 0), 0u);
    } else {
      EXPECT_TRUE(test::in_order(messages, c.lines));
    }
  }
}

TEST_F(ControlPointTest, MapDeviceMustBeTheMainDevice) {
  Device dev(named(&root, "dev"));
  start();
  test::CapturedOutput out;
  // The device attribute is compared with the name of the main device, here dev. The second load
  // below carries the right name and succeeds, so a refusal does not last.
  loadMap(R"(<system device="other"><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 1);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Map XML: invalid device, expect: dev xml:other"});
  loadMap(R"(<system device="dev"><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 2);
}

TEST_F(ControlPointTest, TimesliceAndItsCommitTimeout) {
  start();
  // The attribute is divided by 1000 and the rest dropped: 2500 gives 2 and 999 gives 0.
  loadMap(R"(<system timeslice="2500"><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
  EXPECT_EQ(cpt.timeslice.value.get(), 2u);
  loadMap(R"(<system timeslice="999"><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
  EXPECT_EQ(cpt.timeslice.value.get(), 0u);
  // The timeout is the timeslice cut down to whole thousands plus 10: 5 gives 0 + 10, 1500 gives
  // 1000 + 10 and 2999 gives 2000 + 10.
  for (auto [timeslice, timeout] : {std::pair{5u, 10.0}, {1500u, 1010.0}, {2999u, 2010.0}}) {
    cpt.timeslice.value.set(timeslice);
    EXPECT_NEAR(cpt.timeslice_table.store_commit_timeout.value.get(), timeout, 1e-6) << timeslice;
  }
}

TEST_F(ControlPointTest, DrawXMakesChannels) {
  IO<float> dose(named(&root, "dose"));
  start();
  loadMap(R"(<system><map>
      <column name="spot_no" type="integer"/>
      <column name="layer_id" type="analog" color="red" draw_x="spot_no"/>
      <column name="extra" draw_x="nothing"/>
    </map><timeslicedatabase>
      <column name="t_dose" io="/dose" draw_x="layer_id"/>
      <column name="t_free"/>
    </timeslicedatabase></system>)");
  TableConfig& config = cpt.table.config;
  EXPECT_EQ(config.column_format.value.get()[1], ".4f");
  // Columns with a draw_x are listed by their own index, here layer_id at 1 and extra at 2; extra
  // is listed even though its draw_x finds no column.
  EXPECT_EQ(config.column_channel_y.value.get(), (std::vector<int>{1, 2}));
  EXPECT_EQ(config.column_channel_colors.value.get(), (std::vector<std::string>{"red", ""}));
  // spot_no for layer_id, layer_id for the timeslice's dose; "nothing" names no column.
  EXPECT_EQ(config.column_channel_x.value.get(), (std::vector<int>{0, 1}));
  TableConfig& slices = cpt.timeslice_table.config;
  EXPECT_EQ(slices.column_channel_y.value.get(), (std::vector<int>{0}));
  EXPECT_TRUE(slices.column_channel_x.value.get().empty());
  EXPECT_EQ(slices.column_field_paths.value.get(), (std::vector<std::string>{"/dose/value", ""}));
  // t_free names no io, so it has no field to read and is hidden.
  EXPECT_EQ(slices.column_hiddens.value.get(), (std::vector<bool>{false, true}));
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 1);  // three map columns against two ordered
}

TEST_F(ControlPointTest, PointsLoadThroughTheHeader) {
  start();
  loadMap(kGoodMap);
  struct Case {
    const char* name;
    const char* csv;
    int state;
    // Expected rows as JSON, each as its index followed by its cells, with null for a cell that
    // got no value.
    const char* rows;
    unsigned int count;
  };
  // A header name is matched exactly: the blank before layer_id makes it an unknown name, so the
  // column stays null. Unknown columns are skipped without failing the load, and each data line,
  // even an empty one inside the file, makes a row.
  const std::vector<Case> cases = {
      {"third name no column", "spot_no,layer_id,other\n1,2.5,9\n3,4,9\n", 2, "[0,[1,2.5]],[1,[3,4]]", 2},
      {"blank after comma", "spot_no, layer_id\n1,2\n", 2, "[0,[1,null]]", 1},
      {"no column named", "a,b\n1,2\n3,4\n", 2, "[0,[null,null]],[1,[null,null]]", 2},
      {"empty line inside", "spot_no,layer_id\n1,2\n\n3,4\n", 2, "[0,[1,2]],[1,[null,null]],[2,[3,4]]", 3},
      {"last columns missing", "spot_no\n7\n", 2, "[0,[7,null]]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadPoints(c.csv);
    EXPECT_EQ(cpt.points_load_state.value.get(), c.state);
    // The counts run 2, 1, 2, 3, 1, so each load replaces the rows of the one before.
    EXPECT_EQ(cpt.table.rowCount(), c.count);
    EXPECT_EQ(rows(c.count), c.rows);
  }
  EXPECT_EQ(loads, 5);
  EXPECT_EQ(cpt.points_load_state.color.get(), "green");

  test::CapturedOutput out;
  // A known name at the wrong index refuses the file, unlike an unknown name, and no kPointsLoaded
  // follows: loads stays at 5.
  loadPoints("layer_id,spot_no\n1,2\n");
  EXPECT_EQ(cpt.points_load_state.value.get(), 1);
  EXPECT_TRUE(test::in_order(out.messages(), {"Error: Column index: 0 ca: spot_no cb: layer_id",
                                              "Error: Columns in CSV and Code not compatible",
                                              "Error: Read CSV Map file failed"}));
  EXPECT_EQ(loads, 5);

  // Lines past the row capacity are refused; the rows that fit stay.
  cpt.table.config.row_capacity.value.set(2u);
  test::CapturedOutput capacity;
  // The first two lines fit and the third is refused; the state shows a failure although two rows
  // are in the table.
  loadPoints("spot_no,layer_id\n1,1\n2,2\n3,3\n");
  EXPECT_EQ(cpt.points_load_state.value.get(), 1);
  EXPECT_EQ(cpt.table.rowCount(), 2u);
  EXPECT_TRUE(capacity.contains("Error: Read CSV exception : "));
  EXPECT_TRUE(capacity.contains("1 lines refused"));

  // A cleared table sets the points state back and is announced.
  reloads = 0;
  cpt.table.clear_button.value.set(true);
  EXPECT_EQ(cpt.points_load_state.value.get(), 0);
  EXPECT_EQ(reloads, 1);
}

TEST_F(ControlPointTest, PointsWaitForTheMap) {
  device.write(kMapPath, kGoodMap);
  device.write(kPointsPath, "spot_no,layer_id\n1,2\n");
  root.init();
  // The map load is still posted: the points load was refused.
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 0);
  EXPECT_EQ(cpt.table.rowCount(), 0u);
  root.runPosted();
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 2);
  cpt.loadPoints();
  EXPECT_EQ(cpt.points_load_state.value.get(), 2);
  EXPECT_EQ(cpt.table.rowCount(), 1u);

  // A failed map keeps points away.
  loadMap(R"(<system><map><column name="x"/></map></system>)");
  EXPECT_EQ(cpt.configuration_load_state.value.get(), 1);
  // Emptied by hand, so that a row count of 0 afterwards means that loadPoints added nothing.
  cpt.table.config.row_count.value.set(0u);
  cpt.loadPoints();
  EXPECT_EQ(cpt.table.rowCount(), 0u);
}

TEST_F(ControlPointTest, VolumetricPathsAndTheirRemoval) {
  start();
  cpt.volumetric_directory_name.value.set("slices");
  // The file system reads the doubled slash as one, so the files written below with a single slash
  // lie in the same directory.
  EXPECT_EQ(cpt.volumetric_directory_path.value.get(), "/root/config/archive//slices");
  EXPECT_EQ(cpt.volumetric_slice_file_path.value.get(), "/root/config/archive//slices/layer-0/LKU_map.csv");

  device.write("/root/config/archive/slices/layer-0/LKU_map.csv", "spot_no,layer_id\n");
  device.write("/root/config/archive/volumetric_slices.tar.gz", "archive");
  device.write("/root/config/keep.txt", "keep");
  // This name leads out of the archive directory to /root/config, so the removal must leave it
  // alone; keep.txt would go otherwise.
  cpt.volumetric_directory_name.value.set("../");
  cpt.removeVolumetricDirectory();
  EXPECT_EQ(device.read("/root/config/keep.txt"), "keep");
  cpt.volumetric_directory_name.value.set("");
  cpt.removeVolumetricDirectory();
  EXPECT_EQ(device.read("/root/config/archive/volumetric_slices.tar.gz"), "archive");
  // A plain name is removed together with the layer directory inside it, while the archive file
  // next to it stays.
  cpt.volumetric_directory_name.value.set("slices");
  cpt.removeVolumetricDirectory();
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/archive/slices")));
  EXPECT_EQ(device.read("/root/config/archive/volumetric_slices.tar.gz"), "archive");
}

TEST_F(ControlPointTest, ReloadTablesHighlightsFromTheTop) {
  start();
  // Four rows first, so that the 0 below is the work of reloadTables.
  cpt.table.config.row_count.value.set(4u);
  cpt.reloadTables();
  EXPECT_EQ(cpt.table.rowCount(), 0u);
  EXPECT_TRUE(cpt.table.config.highlight_enabled.value.get());
  EXPECT_FALSE(cpt.hasRows());
  EXPECT_FALSE(cpt.canCaptureTimeslice());
}

}  // namespace
