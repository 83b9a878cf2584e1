// The two-probe magnetometer's workspace node: the child "workspace" and its
// "Process Control" workspace that every RZ6 has, the default layout as the
// workspace file holds it after start-up (and a file already there kept),
// the configuration of the workspace through its own element, the node
// type that no configuration element names, and the node under a parent
// that is no RZ6.
#include "products/RZ6Workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProductUnderRoot.h"
#include "core/NodeFactory.h"
#include "formats/FormatXML.h"
#include "products/RZ6.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"

namespace {

constexpr const char* kRz6WorkspaceFile = "/root/config/workspaces/process_control_workspace.json";

struct Rz6WorkspaceTest : test::ProductUnderRoot<RZ6> {
  Rz6WorkspaceTest() : ProductUnderRoot("rz6", {"rz6_pru0", "zek5_pru1"}) {}

  // The configuration's elements below the root; the RZ6 it makes, started.
  void buildFromXml(const std::string& inner) {
    FormatXML format("<root>" + inner + "</root>");
    ASSERT_EQ(format.flushToVertex(root.get()), root.get());
    product.reset(dynamic_cast<RZ6*>(root->findChild("rz6")));
    ASSERT_NE(product, nullptr);
    product->init();
  }
  nlohmann::json layout() { return nlohmann::json::parse(device.read(kRz6WorkspaceFile))["nodes"]; }
};

void rz6_expect_leaf(const nlohmann::json& node, const Node& window) {
  EXPECT_EQ(node.value("url", ""), window.getURLPath()) << node.dump();
  EXPECT_EQ(node.value("title", ""), window.getLabel()) << node.dump();
  EXPECT_FALSE(node.contains("first") || node.contains("second")) << node.dump();
}

TEST_F(Rz6WorkspaceTest, EveryRz6HasTheProcessControlWorkspace) {
  startCountingPeriodChanges();
  RZ6Workspace& node = product->workspace;
  EXPECT_EQ(product->findChild("workspace"), &node);
  EXPECT_EQ(node.getPath(), "/rz6/workspace");
  EXPECT_EQ(node.label.get(), "Workspace");
  EXPECT_EQ(node.product(), product.get());

  const Workspace& process = node.process_control_workspace;
  EXPECT_EQ(node.findChild("process_control_workspace"), &process);
  EXPECT_EQ(process.label.get(), "Process Control");
  EXPECT_EQ(process.icon.get(), "code-block");
  EXPECT_EQ(process.url.value.get(), kRz6WorkspaceFile);
  EXPECT_TRUE(process.enabled.value.get());

  // The controller whose window the workspace shows comes before it.
  EXPECT_EQ(product->findChild("motion_controller"), &product->motion_controller);
  EXPECT_EQ(product->motion_controller.label.get(), "Motion Controller");
  EXPECT_EQ(&product->motion_controller.table(), &product->control_point_table);
  EXPECT_EQ(&product->motion_controller.admin(), &root->admin);
  const auto& children = product->children();
  const auto at = [&](const Vertex* child) { return std::find(children.begin(), children.end(), child); };
  EXPECT_LT(at(&product->motion_controller), at(&node));
}

// The controller's block at byte 808 of PRU shared RAM once the subsystem
// has mapped it; its tick one conversion, at 1000 Hz or more.
TEST_F(Rz6WorkspaceTest, TheMotionControllerSitsAt808AndTicksWithTheConversions) {
  startCountingPeriodChanges();
  MotionController& controller = product->motion_controller;
  ASSERT_TRUE(product->pruss.isSharedRAMMapped());
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(controller.registers()),
            product->pruss.shared_ram.load() + RZ6::kMotionControllerBlock);
  EXPECT_NEAR(controller.delta_time.value.get(), 1e6 / 30000.0, 1e-9);
  product->adc.conversion_frequency.value.set(20000.0);
  EXPECT_NEAR(controller.delta_time.value.get(), 50.0, 1e-9);
  product->adc.conversion_frequency.value.set(500.0);
  EXPECT_DOUBLE_EQ(product->adc.conversion_frequency.value.get(), 1000.0);
  EXPECT_NEAR(controller.delta_time.value.get(), 1000.0, 1e-9);
  EXPECT_LE(product->adc.sample_frequency.value.get(), 1000.0);
}

TEST_F(Rz6WorkspaceTest, TheDefaultLayoutInTheFile) {
  startCountingPeriodChanges();
  const nlohmann::json top = layout();
  EXPECT_EQ(top.value("direction", ""), "row");
  EXPECT_DOUBLE_EQ(top.value("scale", 0.0), 75.0);
  const nlohmann::json& column = top["first"];
  EXPECT_EQ(column.value("direction", ""), "column");
  EXPECT_DOUBLE_EQ(column.value("scale", 0.0), 50.0);
  rz6_expect_leaf(column["first"], product->table_line_chart_window);
  rz6_expect_leaf(column["second"], product->table_window);
  rz6_expect_leaf(top["second"], product->motion_controller.window);
  EXPECT_EQ(top["second"].value("url", ""), "/io/rz6/motion_controller/window");
  EXPECT_EQ(top["second"].value("title", ""), "Motion Controller");
}

TEST_F(Rz6WorkspaceTest, AFileAlreadyThereIsKept) {
  const std::string saved = R"({"nodes":{"url":"/io/rz6/table_window","title":"Table","icon":"th","hidden":false}})";
  device.write(kRz6WorkspaceFile, saved);
  startCountingPeriodChanges();
  EXPECT_EQ(device.read(kRz6WorkspaceFile), saved);
  // A reset of the workspaces writes the default over it.
  product->workspace.process_control_workspace.write(true);
  EXPECT_EQ(layout().value("direction", ""), "row");
}

TEST_F(Rz6WorkspaceTest, TheWorkspacesOwnElementSetsItsFields) {
  buildFromXml(R"(<rz6 name="rz6">
    <workspace label="Magnet Work" icon="grid-view">
      <process_control_workspace label="Scans"><order value="3"/></process_control_workspace>
    </workspace>
  </rz6>)");
  const RZ6Workspace& node = product->workspace;
  EXPECT_EQ(node.label.get(), "Magnet Work");
  EXPECT_EQ(node.icon.get(), "grid-view");
  const Workspace& process = node.process_control_workspace;
  EXPECT_EQ(process.label.get(), "Scans");
  EXPECT_EQ(process.order.value.get(), 3);
  // The workspace element's own attributes stay with it.
  EXPECT_EQ(process.icon.get(), "code-block");
  EXPECT_TRUE(process.enabled.value.get());
  EXPECT_EQ(layout().value("direction", ""), "row");
}

TEST_F(Rz6WorkspaceTest, NoElementMakesTheWorkspaceNode) {
  EXPECT_TRUE(NodeFactory::has("rz6"));
  EXPECT_TRUE(NodeFactory::has("RZ6"));
  test::CapturedOutput out;
  buildFromXml(R"(<rz6 name="rz6"><rz6_workspace name="extra"/></rz6><RZ6Workspace name="other"/>)");
  const std::vector<std::string> messages = out.messages();
  for (const char* line : {"Error: No registered class for type name 'rz6_workspace'",
                           "Error: No registered class for type name 'RZ6Workspace'"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  EXPECT_EQ(product->findChild("extra"), nullptr);
  EXPECT_EQ(root->findChild("other"), nullptr);
}

TEST_F(Rz6WorkspaceTest, UnderAnotherParentNoProductAndNoLayout) {
  Component host(VTree().set("name", "host"));
  auto node = std::make_unique<RZ6Workspace>(VTree(&host).set("name", "workspace"));
  host.init();
  EXPECT_EQ(node->product(), nullptr);
  EXPECT_EQ(node->process_control_workspace.label.get(), "Process Control");
  EXPECT_FALSE(filesystem::exists(device.path(kRz6WorkspaceFile)));
  host.stop();
}

}  // namespace
