/*
 * Checks the device node at the top of a product: its support link, its pages and tabs, the names
 * it answers to, and the workspace files it writes. Most tests place a device below a real root
 * and run the start passes on the device's subtree, after init0 and in order, since the default
 * workspace is written on the way. Controllers and overrides that render marker tags show where
 * each part lands without depending on real markup. The last two tests take the root away, or swap
 * it for a test root, to show what the device leaves out then.
 */
#include "devices/Device.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/table/ControlPointTable.h"
#include "core/net/NetworkInterface.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "products/controls/ControllerBase.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/VectorTable.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

using test::attr;

std::unique_ptr<Root> make_device_root(const std::string& xml) {
  FormatXML format(xml);
  // The caller must check for null: the cast gives null when the XML describes something other
  // than a Root. On success the returned pointer owns the root and, with it, the device named in
  // the XML.
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  if (root) root->init0();
  return root;
}

// The start passes after the first, on the device's subtree only: the root's
// own threads stay down.
void start_device(Node& device) {
  // The passes build on init0, which must have run before: make_device_root does it for devices in
  // the XML, and tests that build a device below a running root call it themselves.
  device.init1();
  device.init2();
  device.init3();
}

// A controller that marks where its value and content were rendered.
class MarkedController : public ControllerBase {
 public:
  // Passes on the root's administration node and the table as references, so both must outlive the
  // controller.
  MarkedController(const VTree& tree, Root& root, ControlPointTable& table) : ControllerBase(tree, root.admin, table) {}
  HTML& renderValueHTML(HTML& element) const override {
    // The tag exists for these tests alone, and the name attribute tells the controllers apart
    // when test::all gathers the tags in page order.
    element.addChild("x-value").setAttribute("name", getName());
    return element;
  }
  HTML& renderContentHTML(HTML& element) const override {
    element.addChild("x-content").setAttribute("name", getName());
    return element;
  }
};

// A device with marked value and fields renderings, built below the root by
// the test.
class MarkedDevice : public Device {
 public:
  using Device::Device;
  // Replaces the value rendering with a single marker, which keeps the page's column to three
  // children that can be checked by tag.
  HTML& renderValueHTML(HTML& element) const override {
    element.addChild("x-device-value");
    return element;
  }
  HTML& renderFieldsHTML(HTML& element) const override {
    element.addChild("x-device-fields");
    return element;
  }
};

// Starts from a device that the root built from XML. The pointer to it is a plain view: the root
// owns the device and destroys it.
struct DeviceTest : test::ClockedTest {
  test::DeviceRoot device_root;
  std::unique_ptr<Root> root;
  Device* device = nullptr;

  void SetUp() override {
    ClockedTest::SetUp();
    root = make_device_root("<root><device name=\"dev\"/></root>");
    ASSERT_NE(root, nullptr);
    // Both the lookup and the cast can give null, and the assertion after them keeps the start
    // passes from running on nothing.
    device = dynamic_cast<Device*>(root->findChild("dev"));
    ASSERT_NE(device, nullptr);
    start_device(*device);
  }
};

// --- support link and button ------------------------------------------------------------

TEST_F(DeviceTest, SupportLinkCarriesTheGeneralGroupTypeAndSerial) {
  root->admin.device_type.value.set("QVA-7");
  root->admin.serial.value.set("SN_0042");
  const std::string portal = std::string(Device::kSupportPortal) + "/servicedesk/customer/portal/1";
  EXPECT_EQ(device->support_url.value.get(), portal);
  // The link is the portal, the path of the general group, and a query with type and serial.
  // Hyphen and underscore pass through the encoding unchanged.
  const std::string expected = portal + "/group/1/create/1?&customfield_10300=QVA-7&customfield_10392=SN_0042";
  EXPECT_EQ(device->supportRequestURL(), expected);

  // The other groups are for the browser only.
  for (StringIO* group : {&device->support_group_software, &device->support_group_hardware,
                          &device->support_group_documentation, &device->support_group_feature})
    group->value.set("/group/9/create/9");
  // Had one of the four other groups been used, /group/9/create/9 would show up here.
  EXPECT_EQ(device->supportRequestURL(), expected);

  device->support_group_general.value.set("/group/2/create/5");
  // The link is put together from the current values at each call, so a changed group shows at
  // once.
  EXPECT_EQ(device->supportRequestURL(), portal + "/group/2/create/5?&customfield_10300=QVA-7&customfield_10392=SN_0042");
}

TEST_F(DeviceTest, SupportLinkEncodesWhatCouldBreakItsQuery) {
  struct Case {
    const char* type;
    const char* serial;
    const char* tail;
  };
  // An "&" would start a new field, a "#" would cut the query off, and "=" or "?" would blur its
  // structure, so they become %26, %23, %3D and %3F. Letters, digits and "-", ".", "_", "~" stay
  // as they are. The two bytes C3 A9 are one letter in UTF-8 and are encoded byte by byte; the
  // case also catches bytes above 127 being handled as negative numbers. Empty values keep their
  // fields.
  for (const Case& c : std::vector<Case>{
           {"", "", "?&customfield_10300=&customfield_10392="},
           {"QVA", "A&B #1", "?&customfield_10300=QVA&customfield_10392=A%26B%20%231"},
           {"x=y?z", "a.b-c_d~e", "?&customfield_10300=x%3Dy%3Fz&customfield_10392=a.b-c_d~e"},
           {"\xC3\xA9", "/..", "?&customfield_10300=%C3%A9&customfield_10392=%2F.."},
       }) {
    root->admin.device_type.value.set(c.type);
    root->admin.serial.value.set(c.serial);
    const std::string url = device->supportRequestURL();
    const std::string tail = c.tail;
    // Guards the subtraction below: sizes are unsigned, so a link shorter than the tail would wrap
    // around to a huge position and make substr throw.
    ASSERT_GE(url.size(), tail.size());
    EXPECT_EQ(url.substr(url.size() - tail.size()), tail) << c.serial;
  }
}

TEST_F(DeviceTest, RootToolbarStartsWithTheSupportButton) {
  root->admin.serial.value.set("S1");
  // The toolbar takes its support button from the main device, so the root must have found this
  // one first.
  EXPECT_EQ(root->getMainDevice(), device);

  HTML toolbar;
  root->renderToolbarItems(toolbar);
  // Asserted because the lines below reach into the children by index.
  ASSERT_EQ(toolbar.childCount(), 3u);
  const HTML& button = toolbar.child(0);
  EXPECT_EQ(button.tag(), "a");
  EXPECT_EQ(attr(button, "class"), "bp5-button bp5-minimal bp5-intent-primary bp5-icon-lifesaver");
  EXPECT_EQ(attr(button, "href"), device->supportRequestURL());
  EXPECT_EQ(attr(button, "target"), "_blank");
  EXPECT_EQ(button.text(), "Support");
  EXPECT_NE(attr(toolbar.child(1), "path").find("interlocks"), std::string::npos);

  // The button goes into the element given, which is returned.
  HTML element;
  // Compares addresses: the same element has to come back, not a copy.
  EXPECT_EQ(&device->renderSupportButton(element), &element);
  EXPECT_EQ(element.childCount(), 1u);
}

TEST_F(DeviceTest, FactoryKnowsTheDeviceAndItsDefaults) {
  // Both spellings are registered, so XML may use either.
  EXPECT_TRUE(NodeFactory::has("device"));
  EXPECT_TRUE(NodeFactory::has("Device"));
  EXPECT_EQ(device->icon.get(), "cube");

  // An empty label means that the label is not checked, as for state_message.
  struct Child {
    const Node* node;
    const char* name;
    const char* label;
    bool hidden;
  };
  const std::vector<Child> children = {
      {&device->state_message, "state_message", "", true},
      {&device->support_url, "support_url", "Support", true},
      {&device->support_group_general, "support_group_general", "General Support", true},
      {&device->support_group_software, "support_group_software", "Software Bug", true},
      {&device->support_group_hardware, "support_group_hardware", "Hardware Failure", true},
      {&device->support_group_documentation, "support_group_documentation", "Documentation Issue", true},
      {&device->support_group_feature, "support_group_feature", "Feature Request", true},
      {&device->offset_correction, "offset_correction", "Offset Correction", false},
      {&device->home_workspace, "home_workspace", "Home", true},
      {&device->admin_workspace, "admin_workspace", "Admin", true},
  };
  // Starts below the first possible index. Each child must then have a larger index than the one
  // before, which fixes the order of the children as well as their presence.
  int previous = -1;
  for (const Child& c : children) {
    EXPECT_EQ(std::string(c.node->getName()), c.name);
    if (*c.label) {
      EXPECT_EQ(c.node->getLabel(), c.label) << c.name;
    }
    EXPECT_EQ(c.node->hidden.get(), c.hidden) << c.name;
    EXPECT_GT(c.node->getIndex(), previous) << c.name;
    previous = c.node->getIndex();
  }
  EXPECT_TRUE(device->state_message.readonly.get());
  // The link's parts stay editable, unlike the state message.
  EXPECT_FALSE(device->support_url.readonly.get());
  EXPECT_EQ(device->support_group_software.value.get(), "/group/1/create/118");
  EXPECT_EQ(device->support_group_hardware.value.get(), "/group/1/create/120");
  EXPECT_EQ(device->support_group_documentation.value.get(), "/group/1/create/121");
  EXPECT_EQ(device->support_group_feature.value.get(), "/group/1/create/119");
  EXPECT_EQ(device->home_workspace.icon.get(), "home");
  // The address is also the path of the layout file on the device; the workspace tests below read
  // their JSON from there.
  EXPECT_EQ(device->home_workspace.url.value.get(), "/root/config/workspaces/home_workspace.json");
  EXPECT_EQ(device->admin_workspace.icon.get(), "badge");
  EXPECT_EQ(device->admin_workspace.url.value.get(), "/root/config/workspaces/admin_workspace.json");
  EXPECT_TRUE(device->home_workspace.enabled.value.get());
  EXPECT_TRUE(device->admin_workspace.enabled.value.get());
}

// --- page, content and footer -------------------------------------------------------------

struct MarkedDeviceTest : test::ClockedTest {
  test::DeviceRoot device_root;
  std::unique_ptr<Root> root;

  void SetUp() override {
    ClockedTest::SetUp();
    root = make_device_root("<root/>");
    ASSERT_NE(root, nullptr);
  }
};

TEST_F(MarkedDeviceTest, PageHoldsTheToolbarTheDocsAndTheRightHandColumn) {
  MarkedDevice device(test::named(root.get(), "dev"));
  // The root's own init0 ran before this device existed, so the device has to catch up on that
  // pass before the others.
  device.init0();
  start_device(device);

  HTML page("main");
  EXPECT_EQ(&device.renderHTML(page), &page);
  // Looks for the one class among others; the rest of the attribute is left open.
  EXPECT_NE(attr(page, "class").find("background-n3"), std::string::npos);
  ASSERT_GE(page.childCount(), 2u);
  EXPECT_EQ(attr(page.child(0), "class"), "toolbar");

  // Gathered in page order, so the docs come first and the tabs of the content second.
  std::vector<const HTML*> tabs = test::all(page, "x-tabs");
  ASSERT_EQ(tabs.size(), 2u);
  const HTML& docs = *tabs[0];
  EXPECT_EQ(attr(docs, "class"), "grow-1 padding-05 background-n2");
  ASSERT_EQ(docs.childCount(), 2u);
  EXPECT_EQ(attr(docs.child(0), "path"), device.getPath() + "/user_docs");
  EXPECT_EQ(attr(docs.child(1), "path"), device.getPath() + "/programmer_docs");

  // The column beside the docs: value, content and fields, in that order.
  const HTML& row = page.child(1).child(0).child(0);
  ASSERT_EQ(row.childCount(), 2u);
  // The same object, not just an equal one: the docs found above are the left part of this row.
  EXPECT_EQ(&row.child(0), &docs);
  const HTML& side = row.child(1);
  EXPECT_EQ(attr(side, "style"), "flex-basis: 32rem; flex-shrink: 0;");
  ASSERT_EQ(side.childCount(), 3u);
  EXPECT_EQ(side.child(0).tag(), "x-device-value");
  EXPECT_EQ(side.child(1).tag(), "x-tabs");
  EXPECT_EQ(attr(side.child(1), "class"), "grow-1");
  EXPECT_EQ(side.child(2).tag(), "x-device-fields");
}

// The tabs of the content: their labels, and the controllers named on the
// "Process" tab.
TEST_F(MarkedDeviceTest, ContentListsDirectControllersInDeclarationOrder) {
  struct Case {
    std::vector<const char*> controllers;  // direct children, in declaration order
    bool nested;                           // one more below a plain child
    std::vector<std::string> labels;
    std::vector<std::string> listed;
  };
  // The second case has a controller below a plain child and no direct one, and must give no
  // "Process" tab. In the third the nested one must stay off the list. The names are in no
  // alphabetical order, so a sorted list would fail.
  const std::vector<Case> cases = {
      {{}, false, {"Configuration", "net", "admin"}, {}},
      {{}, true, {"Configuration", "net", "admin"}, {}},
      {{"zeta", "alpha", "mid"}, true, {"Configuration", "Process", "net", "admin"}, {"zeta", "alpha", "mid"}},
  };
  for (const Case& c : cases) {
    // Everything in the loop body is local and destroyed in reverse order: the controllers go
    // before the device and the table they refer to, and the root is empty again for the next
    // case.
    ControlPointTable points(test::named(root.get(), "points"));
    MarkedDevice device(test::named(root.get(), "dev"));
    std::vector<std::unique_ptr<MarkedController>> controllers;
    for (const char* name : c.controllers)
      controllers.push_back(std::make_unique<MarkedController>(test::named(&device, name), *root, points));
    // A plain node between the device and the nested controller; it is what makes that controller
    // an indirect child.
    Node group(test::named(&device, "group"));
    std::unique_ptr<MarkedController> nested;
    if (c.nested) nested = std::make_unique<MarkedController>(test::named(&group, "nested"), *root, points);
    // Comes after the controllers are built, so the passes reach them as part of the device's
    // subtree.
    device.init0();
    start_device(device);

    HTML element;
    EXPECT_EQ(&device.renderContentHTML(element), &element);
    ASSERT_EQ(element.childCount(), 1u);
    const HTML& tabs = element.child(0);
    EXPECT_EQ(tabs.tag(), "x-tabs");
    EXPECT_EQ(attr(tabs, "class"), "grow-1");
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < tabs.childCount(); ++i) {
      const std::string label = attr(tabs.child(i), "label");
      // The panels of the network and administration nodes carry their paths.
      const std::string path = attr(tabs.child(i), "path");
      // The two panels are known by path instead of label, so "/net" is noted as "net" and the
      // expected lists can treat the tabs alike.
      labels.push_back(path == "/net" || path == "/admin" ? path.substr(1) : label);
    }
    EXPECT_EQ(labels, c.labels);

    const HTML& configuration = tabs.child(0);
    EXPECT_EQ(configuration.tag(), "div");
    // "<absent>" is what the helper gives for an attribute that is not there, as opposed to one
    // that is empty.
    EXPECT_EQ(attr(configuration, "class"), "<absent>");
    EXPECT_EQ(attr(configuration, "path"), device.getPath());
    EXPECT_EQ(attr(configuration, "icon"), "cog");

    std::vector<std::string> values, contents;
    for (const HTML* value : test::all(tabs, "x-value")) values.push_back(attr(*value, "name"));
    for (const HTML* content : test::all(tabs, "x-content")) contents.push_back(attr(*content, "name"));
    // Value and content are compared separately, so a controller that renders one of them twice or
    // leaves one out is noticed.
    EXPECT_EQ(values, c.listed);
    EXPECT_EQ(contents, c.listed);
    EXPECT_EQ(device.controllers().size(), c.listed.size());
    if (!c.listed.empty()) {
      // With controllers present, their tab takes the second place and pushes the network and
      // administration panels back.
      const HTML& process = tabs.child(1);
      EXPECT_EQ(attr(process, "path"), device.getPath() + "/process");
      EXPECT_EQ(attr(process, "icon"), "code-block");
    }
  }
}

TEST_F(DeviceTest, FooterLinksNetworkAdministrationAndSupport) {
  HTML element;
  HTML& footer = device->renderFooterHTML(element);
  // The footer itself is returned, not the element it was added to, so that a caller can go on
  // filling it.
  EXPECT_EQ(&footer, &element.child(0));
  EXPECT_EQ(attr(footer, "class"), "card-footer row wrap justify-center gaps full-width");
  ASSERT_EQ(footer.childCount(), 3u);
  EXPECT_EQ(attr(footer.child(0), "href"), root->net.getURLPath());
  EXPECT_EQ(attr(footer.child(1), "href"), root->admin.getURLPath());
  const HTML& support = footer.child(2);
  EXPECT_EQ(support.tag(), "a");
  EXPECT_EQ(attr(support, "href"), device->supportRequestURL());
  // A named target, where the toolbar's button uses "_blank": repeated clicks reuse the same
  // browser window.
  EXPECT_EQ(attr(support, "target"), "support");
  EXPECT_EQ(attr(support, "style"), "margin-left: 0.2em");
  EXPECT_EQ(support.text(), "Support");
}

// --- tables -------------------------------------------------------------------------------

// Tables in declaration order, several levels down; names sort differently.
class TableDevice : public Device {
 public:
  using Device::Device;
  // Members are built in declaration order and attach to their parent as they are built, so a
  // parent must stand above its children here. Moving a line changes the order that the test
  // expects.
  Node group{test::named(this, "m_group")};
  test::VectorTable z_first{test::named(&group, "z_first")};
  Node inner{test::named(&group, "b_inner")};
  test::VectorTable y_deep{test::named(&inner, "y_deep")};
  // Hidden from the start through its tree, so no start pass sees it visible.
  test::VectorTable x_hidden{test::named(this, "x_hidden").set("hidden", "true")};
  test::VectorTable a_last{test::named(this, "a_last")};
};

TEST_F(MarkedDeviceTest, TablesAreFoundInPreOrderAndHiddenOnesKeepTheirSource) {
  TableDevice device(test::named(root.get(), "dev"));
  device.init0();
  start_device(device);

  std::vector<std::string> found;
  for (const Table* table : device.tables()) found.push_back(table->getName());
  // A parent's subtree is finished before its next sibling: z_first, then y_deep inside b_inner,
  // then back up to x_hidden and a_last. The first letters run backwards, so sorting by name would
  // give the reverse.
  EXPECT_EQ(found, (std::vector<std::string>{"z_first", "y_deep", "x_hidden", "a_last"}));

  HTML tabs("x-tabs");
  EXPECT_EQ(&device.renderTablesHTML(tabs), &tabs);
  std::vector<std::string> panels;
  for (std::size_t i = 0; i < tabs.childCount(); ++i) panels.push_back(attr(tabs.child(i), "path"));
  // The hidden table has no panel, although tables() does list it.
  EXPECT_EQ(panels, (std::vector<std::string>{device.z_first.getPath(), device.y_deep.getPath(), device.a_last.getPath()}));

  HTML element;
  HTML& sources = device.renderTableSourcesHTML(element);
  EXPECT_EQ(sources.tag(), "x-table");
  EXPECT_EQ(&sources, &element.child(0));
  // A source is written for the hidden table too, in its usual third place; it is marked hidden
  // instead of left out.
  ASSERT_EQ(sources.childCount(), 4u);
  EXPECT_EQ(attr(sources.child(2), "path"), device.x_hidden.getPath());
  // Presence is what counts here, whatever the attribute's value.
  EXPECT_NE(attr(sources.child(2), "hidden"), "<absent>");
}

// --- names --------------------------------------------------------------------------------

TEST_F(MarkedDeviceTest, NamesAddressTheDeviceExactly) {
  // A root whose network manager holds a primary interface from its start.
  root.reset();
  // The fixture's root is replaced because its init0 has already run, and the interface must be
  // there before that pass.
  FormatXML format("<root><device name=\"dev\"/></root>");
  root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  ASSERT_NE(root, nullptr);
  // Declared in the test body, so it is destroyed before the root that the fixture holds, whose
  // network manager it refers to.
  NetworkInterface interface(test::named(&root->net, "eth_test").set("primary_interface/value", "true"), root->net);
  root->init0();
  // Runs this pass for the network manager alone; the rest of the root stays down.
  root->net.init2();
  auto* device = dynamic_cast<Device*>(root->findChild("dev"));
  ASSERT_NE(device, nullptr);
  // Before any address is known (no interface connected, no name, no
  // serial) an empty name must not address the device.
  root->net.hostname.value.set("");
  root->admin.serial.value.set("");
  // Makes sure the empty-name check below means something: with an address already known, it would
  // no longer cover the case of an empty name against empty values.
  ASSERT_EQ(root->net.primaryIpAddress(), "");
  ASSERT_EQ(root->net.primaryMacAddress(), "");
  // A plain comparison would match here, since the empty name equals the empty host name, so an
  // empty name has to be refused in its own right.
  EXPECT_FALSE(device->matchesName(""));
  root->net.hostname.value.set("qva-lab");
  interface.ip_address_v4.value.set("192.0.2.17");
  interface.mac_address.value.set("00:1a:2b:3c:4d:5e");
  root->admin.serial.value.set("SN77");
  ASSERT_EQ(root->net.primaryIpAddress(), "192.0.2.17");

  struct Case {
    const char* name;
    bool matches;
  };
  // Host name, primary IP address, MAC address and serial each address the device, compared letter
  // by letter: other case or a trailing space does not match. The node's own name "dev" is no
  // address.
  for (const Case& c : std::vector<Case>{{"qva-lab", true},
                                         {"192.0.2.17", true},
                                         {"00:1a:2b:3c:4d:5e", true},
                                         {"SN77", true},
                                         {"QVA-LAB", false},
                                         {"00:1A:2B:3C:4D:5E", false},
                                         {"sn77", false},
                                         {"qva-lab ", false},
                                         {"dev", false},
                                         {"", false}})
    EXPECT_EQ(device->matchesName(c.name), c.matches) << c.name;
}

// --- workspaces ---------------------------------------------------------------------------

nlohmann::json read_layout(const test::DeviceRoot& device_root, const char* file) {
  // Reads below the simulated device root. Text that is missing or is no JSON makes parse throw,
  // which fails the test.
  return nlohmann::json::parse(device_root.read(std::string("/root/config/workspaces/") + file));
}

// The fallback text makes a pane without an address show up as a readable mismatch instead of an
// exception.
std::string window_url(const nlohmann::json& node) { return node.value("url", std::string("<none>")); }

// The layout is a tree of splits: a row whose two halves are columns, each with two windows. The
// windows are compared by address, so swapping two of them fails.
void expect_four_windows(const nlohmann::json& nodes, Root& root) {
  EXPECT_EQ(nodes["direction"], "row");
  EXPECT_EQ(nodes["scale"], 75.0);
  const auto& left = nodes["first"];
  const auto& right = nodes["second"];
  EXPECT_EQ(left["direction"], "column");
  EXPECT_EQ(left["scale"], 50.0);
  EXPECT_EQ(window_url(left["first"]), root.notifications.window.getURLPath());
  EXPECT_EQ(window_url(left["second"]), root.log.window.getURLPath());
  EXPECT_EQ(right["direction"], "column");
  EXPECT_EQ(right["scale"], 50.0);
  EXPECT_EQ(window_url(right["first"]), root.admin.window.getURLPath());
  EXPECT_EQ(window_url(right["second"]), root.net.window.getURLPath());
}

TEST_F(DeviceTest, AdminWorkspaceGetsTheFourWindowLayout) {
  // Nothing is written by the test itself; the file comes from the start passes in SetUp.
  expect_four_windows(read_layout(device_root, "admin_workspace.json")["nodes"], *root);
  // The home workspace has no layout of its own.
  device->home_workspace.write(true);
  // The file is written all the same, with null where the tree of windows would be.
  EXPECT_TRUE(read_layout(device_root, "home_workspace.json")["nodes"].is_null());
}

// A product that changes the base layout after building it.
class ProductDevice : public Device {
 public:
  using Device::Device;
  void createDefaultWorkspace() override {
    // Has to run first: the base class builds the layout and writes the file that is read next.
    Device::createDefaultWorkspace();
    // Taken before the file is replaced below, as the test compares both stages. device::path
    // turns the workspace's address into the path below the simulated root.
    base_layout = filesystem::read_file(device::path(admin_workspace.url.value.get()));
    admin_workspace.setDefaultLayout(std::make_shared<workspace::WindowNode>(
        "column", 30.0, std::make_shared<workspace::NodeFirst>(*this), std::make_shared<workspace::NodeSecond>(*this)));
    // The new layout is set on the workspace object; this write is what replaces the base version
    // in the file.
    admin_workspace.write(true);
  }
  std::string base_layout;
};

TEST_F(MarkedDeviceTest, ProductOverrideStartsFromTheBaseLayout) {
  ProductDevice device(test::named(root.get(), "product"));
  device.init0();
  start_device(device);
  // An empty text means that the start passes did not reach the override or that the base class
  // wrote no file, and parsing it would only hide that behind an exception.
  ASSERT_FALSE(device.base_layout.empty());
  expect_four_windows(nlohmann::json::parse(device.base_layout)["nodes"], *root);
  // By now the file holds the product's own layout, a column where the base layout had a row.
  const auto nodes = read_layout(device_root, "admin_workspace.json")["nodes"];
  EXPECT_EQ(nodes["direction"], "column");
  EXPECT_EQ(window_url(nodes["first"]), device.getURLPath());
}

// --- outside the root ---------------------------------------------------------------------

TEST(DeviceOutsideRoot, LogsOnceAndLeavesOutWhatNeedsTheRoot) {
  test::DeviceRoot device_root;
  // Opened before the device is built, so that an error logged by the constructor would count too.
  test::CapturedOutput output;
  Device device(VTree().set("name", "lone"));
  device.init0();
  start_device(device);
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) ++errors;
  // Several parts of the device need the root, yet its absence is reported a single time over
  // construction and all four passes.
  EXPECT_EQ(errors, 1);

  // With no administration node to ask, type and serial are empty, but the link keeps its shape.
  EXPECT_TRUE(device.supportRequestURL().ends_with("?&customfield_10300=&customfield_10392="));
  // The node's name does not address the device here either.
  EXPECT_FALSE(device.matchesName("lone"));
  HTML element;
  device.renderContentHTML(element);
  EXPECT_EQ(element.child(0).childCount(), 1u);  // the configuration tab alone
  HTML footer_parent;
  EXPECT_EQ(device.renderFooterHTML(footer_parent).childCount(), 1u);  // the support link alone
  // The layout shows windows of the root's nodes, so without a root no file is written.
  EXPECT_FALSE(filesystem::exists(device_root.path("/root/config/workspaces/admin_workspace.json")));
}

// Below a root made for tests the device takes that root's administration
// node (its controllers need it), and only that.
TEST(DeviceUnderTestRoot, TakesTheAdministrationNode) {
  test::DeviceRoot device_root;
  test::CapturedOutput output;
  test::TestRoot root;
  Device device(test::named(&root, "dev"));
  device.init0();
  start_device(device);
  HTML element;
  device.renderContentHTML(element);
  const HTML& tabs = element.child(0);
  // One tab fewer than under the real root: the network panel is missing, because this root
  // supplies just the administration node.
  ASSERT_EQ(tabs.childCount(), 2u);  // the configuration tab and the administration panel
  EXPECT_EQ(attr(tabs.child(1), "path"), "/admin");
}

}  // namespace
