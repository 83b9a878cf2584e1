// The workspace list of the beam-range product: its four workspaces beside
// the device's two, the fixed order and the relabelled home workspace, the
// default layouts as the workspace files hold them after the start (the
// admin workspace's, which needs the real root, is checked in the browser), a
// configuration's own texts kept, and the database tables that the
// product's nodes make as they start.
#include "products/gql/GQLWorkspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "GqlBoard.h"
#include "sql/SqliteWrapper.h"

namespace {

using test::GqlBoard;

// The same string is used to read a workspace's file and to compare with its url, so the two
// checks cannot drift apart.
std::string gql_workspace_file(const char* name) { return std::string(Workspace::kFolder) + "/" + name + ".json"; }

// A leaf names one window by url and title and has no children. The "" defaults turn a missing key
// into a failed comparison that prints the node, while a node that is not an object makes value()
// throw and ends the test.
void gql_expect_leaf(const nlohmann::json& node, const Node& window) {
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel()) << node.dump();
  EXPECT_FALSE(node.contains("first") || node.contains("second")) << node.dump();
}

// A split has a direction, a scale and both children. The 0.0 default makes a missing scale fail
// against the 50 and 70 that the tests expect.
void gql_expect_split(const nlohmann::json& node, const char* direction, double scale) {
  EXPECT_EQ(node.value("direction", ""), direction) << node.dump();
  EXPECT_DOUBLE_EQ(node.value("scale", 0.0), scale) << node.dump();
  EXPECT_TRUE(node.contains("first") && node.contains("second")) << node.dump();
}

struct GqlWorkspace : GqlBoard {
  // Parses the file again at each call, so it shows what is on disk at that moment. A file without
  // "nodes" yields a null value, on which the value() calls of the checks throw.
  nlohmann::json layout(const char* name) {
    return nlohmann::json::parse(device.read(gql_workspace_file(name)))["nodes"];
  }
  // The six workspaces by their order, each with its label.
  std::vector<std::string> labelsInOrder() {
    // The list starts out of order on purpose: by default its order values read 1, 6, 5, 4, 3, 2,
    // so the expected sequence can only come from the sort.
    std::vector<const Workspace*> all = {&product->home_workspace,
                                         &product->admin_workspace,
                                         &product->workspace.settings_workspace,
                                         &product->workspace.database_workspace,
                                         &product->workspace.run_preset_workspace,
                                         &product->workspace.results_workspace};
    // Sorts by the order value alone. Workspaces with equal values would keep their places in the
    // list above, and a disabled workspace is not left out.
    std::stable_sort(all.begin(), all.end(),
                     [](const Workspace* a, const Workspace* b) { return a->order.value.get() < b->order.value.get(); });
    std::vector<std::string> labels;
    for (const Workspace* w : all) labels.push_back(w->label.get());
    return labels;
  }
};

TEST_F(GqlWorkspace, TheFourWorkspacesAndTheOrderOfAllSix) {
  make();
  GQLWorkspace& node = product->workspace;
  EXPECT_EQ(node.product(), product.get());
  EXPECT_EQ(node.getPath(), "/gql/workspace");
  // Each row pairs a member with the name it must be found under. The pointer comparison below
  // proves that the child of that name is this very member and not a second node.
  const std::vector<std::tuple<Workspace*, const char*, const char*, const char*, int>> table = {
      {&node.settings_workspace, "settings_workspace", "Settings", "settings", 5},
      {&node.database_workspace, "database_workspace", "Database", "database", 4},
      {&node.run_preset_workspace, "run_preset_workspace", "Run Preset", "walk", 3},
      {&node.results_workspace, "results_workspace", "Results", "paste-variable", 2},
  };
  for (const auto& [workspace, name, label, icon, order] : table) {
    EXPECT_EQ(node.findChild(name), workspace) << name;
    EXPECT_EQ(workspace->label.get(), label) << name;
    EXPECT_EQ(workspace->icon.get(), icon) << name;
    EXPECT_EQ(workspace->url.value.get(), gql_workspace_file(name)) << name;
    EXPECT_TRUE(workspace->enabled.value.get()) << name;
    EXPECT_EQ(workspace->order.value.get(), order) << name;
  }
  EXPECT_EQ(product->home_workspace.label.get(), "Beam Plot");
  EXPECT_EQ(product->home_workspace.order.value.get(), 1);
  EXPECT_EQ(product->admin_workspace.order.value.get(), 6);
  EXPECT_EQ(labelsInOrder(),
            (std::vector<std::string>{"Beam Plot", "Results", "Run Preset", "Database", "Settings", "Admin"}));
}

TEST_F(GqlWorkspace, TheDefaultLayoutsInTheFiles) {
  make();
  // The table holds addresses inside the product, so it can be built only after make(). In each
  // row the first window belongs in the split's "first" and the other in its "second".
  const std::vector<std::tuple<const char*, const Node*, const Node*>> pairs = {
      {"home_workspace", &product->beam_plot.histogram_window, &product->beam_plot.overview_window},
      {"results_workspace", &product->results.histogram_window, &product->results.overview_window},
      {"run_preset_workspace", &product->run_preset.histogram_window, &product->run_preset.overview_window},
      {"database_workspace", &product->database_workspace.histogram_window,
       &product->database_workspace.overview_window},
  };
  for (const auto& [name, first, second] : pairs) {
    SCOPED_TRACE(name);
    const nlohmann::json top = layout(name);
    gql_expect_split(top, "row", 70.0);
    gql_expect_leaf(top["first"], *first);
    gql_expect_leaf(top["second"], *second);
  }
  // The checks above take the expected url from getURLPath() itself. This literal pins the real
  // path, "/io" prefix included, so a change in that method does not go unnoticed.
  EXPECT_EQ(layout("home_workspace")["first"].value("url", ""), "/io/gql/beam_plot/histogram_window");

  const nlohmann::json settings = layout("settings_workspace");
  // Three windows need two nested splits: the outer "first" is itself a split holding the detector
  // and tolerance windows, and the outer "second" is the setting window.
  gql_expect_split(settings, "row", 70.0);
  gql_expect_split(settings["first"], "row", 50.0);
  gql_expect_leaf(settings["first"]["first"], *product->setting.detector_window);
  gql_expect_leaf(settings["first"]["second"], *product->setting.user_tolerance_window);
  gql_expect_leaf(settings["second"], *product->setting.gql_setting_window);
}

TEST_F(GqlWorkspace, AConfigurationsLabelAndSwitchAreKept) {
  // The paths are relative to the product's node and the values are given as text; "false" must
  // arrive as a boolean. The order of 5 equals the default, so the settings workspace keeps its
  // place.
  make(VTree()
           .set("workspace/results_workspace/label", "Last Beams")
           .set("workspace/database_workspace/enabled/value", "false")
           .set("workspace/settings_workspace/order/value", "5")
           .set("home_workspace/label", "Start"));
  EXPECT_EQ(product->workspace.results_workspace.label.get(), "Last Beams");
  // Defaults fill in text by text: a configured label does not stop the icon from getting its
  // default, and a configured switch leaves the default label in place.
  EXPECT_EQ(product->workspace.results_workspace.icon.get(), "paste-variable");
  EXPECT_FALSE(product->workspace.database_workspace.enabled.value.get());
  EXPECT_EQ(product->workspace.database_workspace.label.get(), "Database");
  // The home workspace is the beam plot whatever the configuration calls it.
  EXPECT_EQ(product->home_workspace.label.get(), "Beam Plot");
  // Relabelling moves nothing, and the switched-off database workspace is still listed, since the
  // helper reads only order and label.
  EXPECT_EQ(labelsInOrder(),
            (std::vector<std::string>{"Beam Plot", "Last Beams", "Run Preset", "Database", "Settings", "Admin"}));
}

TEST_F(GqlWorkspace, AfterTheStartTheDatabaseHoldsTheEightTables) {
  make();
  SqliteWrapper db(GQL::kDatabasePath);
  std::vector<std::string> names;
  for (const SqliteWrapper::Row& row : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"))
    names.push_back(SqliteWrapper::cellText(row, "name"));
  // Only the presence of these tables is required, so a further table in the database does not
  // break the test. The failure text names the one that is absent.
  for (const char* table : {"gql_detector", "detector_manager", "gql_main", "gql_main_data", "gql_beam_detector",
                            "run_preset", "run_preset_rule", "DailyCounter"})
    EXPECT_NE(std::find(names.begin(), names.end(), table), names.end()) << table;
}

TEST(GqlWorkspaceAlone, UnderAnotherParentNoProductAndNoLayout) {
  test::DeviceRoot device;
  Component host(VTree().set("name", "host"));
  // The node hangs under a plain Component instead of the product. It is declared after the host
  // and so is destroyed before it, once host.stop() has run.
  auto node = std::make_unique<GQLWorkspace>(VTree(&host).set("name", "workspace"));
  host.init();
  // Without the product as parent, product() gives null. The label default does not depend on it,
  // but the layout does, so no file may appear after init().
  EXPECT_EQ(node->product(), nullptr);
  EXPECT_EQ(node->results_workspace.label.get(), "Results");
  EXPECT_FALSE(filesystem::exists(device.path(gql_workspace_file("results_workspace"))));
  host.stop();
}

}  // namespace
