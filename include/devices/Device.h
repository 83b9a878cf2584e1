#pragma once
// The base of every board and instrument node: the node that stands for the
// instrument itself. It gives the instrument its page (documentation tabs, a
// configuration tab, a process tab for its controllers, the network and
// administration panels), its support links, a hidden state message, one
// offset-correction IO that gathers every combined zero below the device, and
// the "Home" and "Admin" workspaces with the default layout of the latter.
// Products override the hooks to add their configuration panel, table views,
// local-display page and workspace layout.
//
// A device lives below the root and takes the root's system children at
// construction. Built elsewhere (a test tree, a configuration whose top is a
// device) it logs an error and keeps them null; its renderings then leave out
// what needs them. Below a root made for tests it takes that root's
// administration node, which its controllers need.
//
// Threads: built and initialised on the start thread; the controller and table
// lists are written once there, before any page can be rendered, and only
// read afterwards (pages on the web server's thread, renderScreen on the
// display's render thread). No lock.

#include <string>
#include <vector>

#include "core/Component.h"
#include "core/StringIO.h"
#include "core/ZeroCombinedCombinedIO.h"
#include "web/Workspace.h"

class AdminManager;
class Browser;
class ControllerBase;
class HTML;
class Inbox;
class LogIO;
class NetworkManager;
class Root;
class ScreenGUI;
class Table;
class TestSuite;

class Device : public Component {
 public:
  // Where support requests go unless the configuration names another portal.
  static constexpr const char* kSupportPortal = "https://support.qva.example";

  explicit Device(const VTree& tree);
  ~Device() override;

  // --- hooks of the products ------------------------------------------------------
  // The product's configuration panel; the base adds nothing.
  virtual HTML& renderConfigurationHTML(HTML& element) const;
  // An "x-table" holding the data source of every table below the device;
  // returns the "x-table".
  virtual HTML& renderTableSourcesHTML(HTML& element) const;
  // One tab per visible table below the device.
  virtual HTML& renderTablesHTML(HTML& element) const;
  virtual HTML& renderExtraHTML(HTML& element) const;
  // The device's page on the local display, drawn with the frame's GUI
  // context; the base draws nothing.
  virtual void renderScreen(ScreenGUI& gui);
  // Gives the administration workspace its default layout. Overrides call
  // the base first and then change the layout.
  virtual void createDefaultWorkspace();

  // --- page -------------------------------------------------------------------------
  HTML& renderHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderFooterHTML(HTML& element) const override;
  // The documentation tabs, as every node has them.
  HTML& renderLinksHTML(HTML& element) const override;

  // The support portal's request form, pre-filled with the device type and
  // the serial number.
  std::string supportRequestURL() const;
  // Appends the toolbar's "Support" button; returns the element.
  virtual HTML& renderSupportButton(HTML& element) const;
  // Whether the name addresses this device: its host name, primary IP or MAC
  // address, or serial number; exact and case-sensitive.
  bool matchesName(const std::string& name) const;

  const std::vector<ControllerBase*>& controllers() const { return controllers_; }
  const std::vector<Table*>& tables() const { return tables_; }

 private:
  // Declared before the children, so that the children go first.
  std::vector<ControllerBase*> controllers_;
  std::vector<Table*> tables_;

 protected:
  // The root's system children; null when the device is not below the root.
  Root* root = nullptr;
  NetworkManager* net = nullptr;
  AdminManager* admin = nullptr;
  Browser* browser = nullptr;
  TestSuite* test_suite = nullptr;
  Inbox* notifications = nullptr;
  LogIO* log_io = nullptr;

 public:
  StringIO state_message;
  StringIO support_url;
  StringIO support_group_general;
  StringIO support_group_software;
  StringIO support_group_hardware;
  StringIO support_group_documentation;
  StringIO support_group_feature;
  ZeroCombinedCombinedIO offset_correction;
  Workspace home_workspace;
  Workspace admin_workspace;

 private:
  void onInitialized();
  void collectTables(Node& node);
};
