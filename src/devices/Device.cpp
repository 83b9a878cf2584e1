/*
 * Forms the base of a device component: it finds the services of the root above it, gathers its
 * controllers and tables, and builds the page, footer and support links. The service pointers are
 * looked up once, during construction, and may be null, so the code that uses them tests them
 * first. The controller and table lists are filled when the node is initialized, and the render
 * methods walk those lists instead of searching the tree again. Some of the render hooks add
 * nothing here and just hand back their element.
 */
#include "devices/Device.h"

#include "core/NodeFactory.h"
#include "core/PageFrame.h"
#include "core/Root.h"
#include "core/member.h"
#include "core/table/Table.h"
#include "formats/HTML.h"
#include "products/controls/ControllerBase.h"
#include "std/logging.h"
#include "std/uri.h"
#include "web/WindowNode.h"

namespace {

// The registration object is built during static initialization, which makes the type known to the
// factory under "device" before main runs, provided this object is linked in.
NodeFactory::Registration<Device> Device_registration("device");

VTree device_defaults(const VTree& tree) { return VTree().set("icon", "cube").merge(tree); }

// The root's administration node; a root made for tests carries one as its
// child "admin" too. Null outside a root.
AdminManager* find_admin(Root* root, Vertex* top) {
  // A real root answers from its own member. Any other top node must offer RootServices before its
  // child is looked up, and the last cast gives null for a child of another type.
  if (root) return &root->admin;
  if (!dynamic_cast<RootServices*>(top)) return nullptr;
  return dynamic_cast<AdminManager*>(top->findChild("admin"));
}

// A support link: hidden, and writable so that a configuration can point it
// at another portal.
VTree device_support_link(Vertex* device, const char* name, const char* label, const std::string& value) {
  return member::tree(device, name, label).set("value", value).set("hidden", "true");
}

VTree device_workspace(Vertex* device, const char* name, const char* label, const char* icon, const char* url) {
  return member::tree(device, name, label).set("icon", icon).set("url/value", url).set("enabled/value", "true");
}

}  // namespace

// Members are initialized in the order of their declaration, so root must be declared ahead of the
// pointers taken from it, and admin ahead of test_suite. Under a test root, admin can be set while
// root and net are null; one pointer therefore says nothing about another.
Device::Device(const VTree& tree)
    : Component(device_defaults(tree)),
      root(dynamic_cast<Root*>(getRoot())),
      net(root ? &root->net : nullptr),
      admin(find_admin(root, getRoot())),
      browser(root ? &root->browser : nullptr),
      test_suite(admin ? &admin->test : nullptr),
      notifications(root ? &root->notifications : nullptr),
      log_io(root ? &root->log : nullptr),
      state_message(member::tree(this, "state_message", nullptr, "The latest state message.")
                        .set("value", "")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      support_url(device_support_link(this, "support_url", "Support",
                                     std::string(kSupportPortal) + "/servicedesk/customer/portal/1")),
      support_group_general(
          device_support_link(this, "support_group_general", "General Support", "/group/1/create/1")),
      support_group_software(
          device_support_link(this, "support_group_software", "Software Bug", "/group/1/create/118")),
      support_group_hardware(
          device_support_link(this, "support_group_hardware", "Hardware Failure", "/group/1/create/120")),
      support_group_documentation(device_support_link(this, "support_group_documentation", "Documentation Issue",
                                                     "/group/1/create/121")),
      support_group_feature(
          device_support_link(this, "support_group_feature", "Feature Request", "/group/1/create/119")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction",
                                     "A combination of all the offset correction components.")),
      home_workspace(device_workspace(this, "home_workspace", "Home", "home",
                                      "/root/config/workspaces/home_workspace.json")),
      admin_workspace(device_workspace(this, "admin_workspace", "Admin", "badge",
                                       "/root/config/workspaces/admin_workspace.json")) {
  // The missing root is reported but does not stop construction, so a device can also be built on
  // its own.
  if (!root) LOG("Error: device ", getPath(), " is not below the root; it has no network, administration or log");
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

Device::~Device() = default;

// Both lists are appended to and not cleared first, so a second run would enter each controller
// and table twice.
void Device::onInitialized() {
  for (ControllerBase* controller : childrenByIndex<ControllerBase>()) controllers_.push_back(controller);
  collectTables(*this);
  createDefaultWorkspace();
}

// A node comes before its children, which gives the tables the order of the tree. The search goes
// on below a table it has found, so nested tables are listed too.
void Device::collectTables(Node& node) {
  if (auto* table = dynamic_cast<Table*>(&node)) tables_.push_back(table);
  for (Node* child : node.childrenByIndex<Node>()) collectTables(*child);
}

// --- hooks ------------------------------------------------------------------------------

HTML& Device::renderConfigurationHTML(HTML& element) const { return element; }

// Hidden tables are included here, whereas renderTablesHTML leaves them out. The return value is
// the new x-table, not the element passed in.
HTML& Device::renderTableSourcesHTML(HTML& element) const {
  HTML& sources = element.addChild("x-table");
  for (const Table* table : tables_) table->renderDataSourceHTML(sources);
  return sources;
}

HTML& Device::renderTablesHTML(HTML& element) const {
  for (const Table* table : tables_)
    if (!table->hidden.get()) table->renderPanelHTML(element);
  return element;
}

HTML& Device::renderExtraHTML(HTML& element) const { return element; }

void Device::renderScreen(ScreenGUI&) {}

void Device::createDefaultWorkspace() {
  // Root is the pointer to test: notifications, log and network come only with it, and a root also
  // guarantees admin, while admin alone guarantees none of the others.
  if (!root) return;
  using workspace::NodeFirst;
  using workspace::NodeSecond;
  // The layout is a row of two columns, split at 75. Notifications and log share the left one,
  // administration and network the right one, each split at 50.
  auto left = std::make_shared<NodeFirst>("column", 50.0, std::make_shared<NodeFirst>(notifications->window),
                                          std::make_shared<NodeSecond>(log_io->window));
  auto right = std::make_shared<NodeSecond>("column", 50.0, std::make_shared<NodeFirst>(admin->window),
                                            std::make_shared<NodeSecond>(net->window));
  admin_workspace.setDefaultLayout(std::make_shared<workspace::WindowNode>("row", 75.0, left, right));
}

// --- page -------------------------------------------------------------------------------

HTML& Device::renderHTML(HTML& element) const {
  // The device's content brings its own tabs, each scrolling by itself, so the
  // column gets no scroll box of its own.
  HTML& side = render_page_frame(*this, element);
  renderContentHTML(side);
  renderFieldsHTML(side);
  return element;
}

// The Configuration tab is present on each page, while the Process tab needs at least one
// controller. Network and administration add their own panels to the same tabs when they exist.
HTML& Device::renderContentHTML(HTML& element) const {
  HTML& tabs = element.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1");
  const std::string path = getPath();

  HTML& configuration = tabs.addChild("div");
  configuration.setAttribute("path", path).setAttribute("icon", "cog").setAttribute("label", "Configuration");
  renderConfigurationHTML(configuration.addColumn("scroll").addColumn("gaps"));

  if (!controllers_.empty()) {
    HTML& process = tabs.addChild("div");
    process.setAttribute("path", path + "/process").setAttribute("icon", "code-block").setAttribute("label", "Process");
    HTML& column = process.addColumn("gaps height-100");
    // The values go into the outer column, ahead of the scroll box, so they stay in view while the
    // controllers' longer content scrolls below them.
    for (const ControllerBase* controller : controllers_) controller->renderValueHTML(column);
    HTML& inner = column.addColumn("scroll").addColumn("gaps grow-1");
    for (const ControllerBase* controller : controllers_) controller->renderContentHTML(inner);
  }

  if (net) net->renderPanelHTML(tabs);
  if (admin) admin->renderPanelHTML(tabs);
  return element;
}

HTML& Device::renderFooterHTML(HTML& element) const {
  HTML& footer = element.addDiv("card-footer row wrap justify-center gaps full-width");
  if (net) net->renderLinkHTML(footer);
  if (admin) admin->renderLinkHTML(footer);
  // The named target lets repeated clicks reuse one support window; the button from
  // renderSupportButton uses "_blank" and opens a new one each time.
  footer.addChild("a")
      .setAttribute("href", supportRequestURL())
      .setAttribute("target", "support")
      .setAttribute("style", "margin-left: 0.2em")
      .setText("Support");
  return footer;
}

HTML& Device::renderLinksHTML(HTML& element) const { return Node::renderLinksHTML(element); }

// --- support and names ------------------------------------------------------------------

std::string Device::supportRequestURL() const {
  // The device type and the serial are user-writable: encoded, an "&", "#" or
  // blank in them cannot add to or cut the portal's query.
  std::string url = support_url.value.get() + support_group_general.value.get() + "?";
  // The field names are added even without an administration node, so the query then carries both
  // fields with empty values. A device type of "A&B" is sent as "A%26B".
  url += "&customfield_10300=";
  if (admin) uri::append_percent_encoded(url, admin->device_type.value.get());
  url += "&customfield_10392=";
  if (admin) uri::append_percent_encoded(url, admin->serial.value.get());
  return url;
}

HTML& Device::renderSupportButton(HTML& element) const {
  element.addChild("a")
      .setAttribute("class", "bp5-button bp5-minimal bp5-intent-primary bp5-icon-lifesaver")
      .setAttribute("href", supportRequestURL())
      .setAttribute("target", "_blank")
      .setText("Support");
  return element;
}

// A device answers to its host name, its primary IP or MAC address, and its serial. The comparison
// is exact, so a difference in case or a trailing blank is no match.
bool Device::matchesName(const std::string& name) const {
  // An empty value is no name (the addresses are empty while no interface is
  // connected): it must not make every empty name address this device.
  if (name.empty()) return false;
  if (net) {
    if (name == net->hostname.value.get()) return true;
    if (name == net->primaryIpAddress()) return true;
    if (name == net->primaryMacAddress()) return true;
  }
  // The serial is compared even when there is no network, and without an administration node the
  // answer is false.
  return admin && name == admin->serial.value.get();
}
