#pragma once
// The named, configurable element of the tree from which every component, IO,
// service and device derives. A node keeps its own configuration attribute
// tree, carries the nine attribute fields of every node, runs the four start
// passes and four stop passes that bring the tree up and down, announces
// itself when started, and offers the services through which nodes reach the
// running system.
//
// Configuration is applied bottom-up: init0 starts the children first and
// then applies the node's own tree, so a parent's key for a child attribute
// ("rate/value") wins over the child's own default, and a parent overriding
// init0 sees its children's configured values after calling the base.
//
// Services. addRoutine and watchFile act only when the top of this node's tree
// is the root; post, setTimeout, queueJob, the profiler, the notifications and
// the mode tests act only while a root is installed (core/RootServices.h).
// Otherwise they do nothing, or answer false, without a message.
//
// Threads: the start and stop passes run on the thread that calls init or
// stop; a tree is built and configured by one thread. The services may be
// called from any thread. Nodes take no lock of their own; their fields follow
// the rules of core/Field.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/AttributeFields.h"
#include "core/Event.h"
#include "core/VTree.h"
#include "core/Vertex.h"
#include "std/StringView.h"

class Component;
class IOBase;
class LVO;

class Node : public Vertex {
 public:
  using Function = std::function<void()>;
  using WatchCallback = std::function<void(std::uint32_t mask)>;

  // `tree` is the configuration already merged over the subclass defaults; a
  // temporary one (the usual defaults function's result) is moved in.
  explicit Node(const VTree& tree);
  explicit Node(VTree&& tree);
  // Leaves the alias registry first, so that no other thread can still find
  // a node that is half destroyed, then leaves the parent's child map. It
  // deletes no children: dynamic ones go through deleteDynamicChildren first.
  ~Node() override;

  // --- Vertex operations ------------------------------------------------------
  bool isInitialized() const override { return initialized_.load(std::memory_order_acquire); }
  Node* asNode() override { return this; }
  const Node* asNode() const override { return this; }
  bool isDynamic() const override { return dynamic.get(); }
  const char* getName() const override { return name.ownerValue().c_str(); }

  // --- virtual operations -----------------------------------------------------
  // The label when set, else the name with its first character upper-cased
  // and every "_" shown as a blank ("evaluate_period" gives "Evaluate period").
  virtual std::string getLabel() const;
  // The alias when set, else the path.
  virtual std::string getAlias() const;
  // "/io" and the path ("/io/" for the top node).
  virtual std::string getURLPath() const;
  // "http://", the IPv4 address of the device's Ethernet interface (empty
  // when it has none), and getURLPath.
  virtual std::string getURL() const;
  virtual void init0();
  virtual void init1();
  virtual void init2();
  virtual void init3();
  virtual void stop0();
  virtual void stop1();
  virtual void stop2();
  virtual void stop3();
  // Sets an attribute for every set field of the node (its own "dynamic",
  // "hidden" and "type" left out) from the field's plain text, then "path"
  // and "label". The browser finds the node again through "path".
  virtual HTML& renderFieldAttributes(HTML& element) const;
  // The label; the detail when set; the path; the alias when set; one per line.
  virtual std::string getTooltip() const;

  // --- pages (core/NodePages.cpp) -----------------------------------------------
  // Each appends to the element given and returns what it created, or the
  // element given where it creates nothing. Texts and attribute values are
  // escaped by the builder, so labels and details cannot inject markup.
  //
  // A reversed row of links from this node up to the top, each after a "/".
  virtual void renderBreadcrumbHTML(HTML& element) const;
  virtual HTML& renderLinkHTML(HTML& element) const;
  virtual HTML& renderLegendHTML(HTML& element) const;
  // The breadcrumb, a spacer and, in the live tree, the root's additions.
  virtual HTML& renderToolbarHTML(HTML& element) const;
  virtual HTML& renderValueHTML(HTML& element) const;
  // The detail, the previews of the visible child IOs (consecutive buttons
  // share a row) and the details of the visible child components.
  virtual HTML& renderContentHTML(HTML& element) const;
  virtual HTML& renderFieldsHTML(HTML& element) const;
  virtual HTML& renderFooterHTML(HTML& element) const;
  virtual HTML& renderDialogHTML(HTML& element) const;
  virtual HTML& renderSummaryHTML(HTML& element, StringView label) const;
  virtual HTML& renderSummaryHTML(HTML& element) const;
  virtual HTML& renderDetailsHTML(HTML& element) const;
  virtual HTML& renderPanelHTML(HTML& element) const;
  // The "User Docs" and "Programmer Docs" tabs.
  virtual HTML& renderLinksHTML(HTML& element) const;
  virtual HTML& renderInlineHTML(HTML& element) const;
  virtual HTML& renderFormGroupHTML(HTML& element, StringView label) const;
  virtual HTML& renderDrawerHTML(HTML& element) const;
  virtual markdown::Document& describeClass(markdown::Document& doc) const;
  virtual markdown::Document& describeDetails(markdown::Document& doc) const;
  virtual markdown::Document& describeType(markdown::Document& doc) const;
  virtual markdown::Document& describeHeading(markdown::Document& doc) const;
  virtual markdown::Document& describeExamples(markdown::Document& doc) const;
  // A label with the node's label; returns the label.
  virtual LVO& renderLVO(LVO& lvo) const;

  // --- Vertex operations: pages -------------------------------------------------
  // The full page, into the skeleton's "main" element.
  HTML& renderHTML(HTML& element) const override;
  HTML& renderPreviewHTML(HTML& element) const override;
  // The user documentation (label, details, child IOs, child components).
  markdown::Document& describe(markdown::Document& doc) const override;
  // The programmer documentation (paths, set fields, child IOs, examples).
  markdown::Document& describeValue(markdown::Document& doc) const override;

  // Children of class IOBase that are not hidden, by index.
  std::vector<const IOBase*> getVisibleChildIOs() const;
  // Children of class Component, by index; all, or those not hidden.
  std::vector<const Component*> getChildComponents() const;
  std::vector<const Component*> getVisibleChildComponents() const;
  // Whether this node is an IO: IOs answer true, so that notifications name
  // the nodes that own them.
  virtual bool isIO() const { return false; }

  // --- configuration and passes -----------------------------------------------
  // Name (decoded), parent and a merge into the node's own tree. The name is
  // set and announced only when it changes (or was never set).
  void configure(const VTree& tree);
  void configure(VTree&& tree);
  // Sets every field that a key of the own tree reaches (an unknown key is
  // logged and skipped), attaches the tree's event subscriptions after the
  // node's own, and enters the tree's parent. The tree is then emptied: its
  // texts and subscriptions have been handed on.
  void applyVTree();
  // init0 to init3, and stop0 to stop3, on this node.
  void init();
  void stop();
  // The configuration merged so far; empty once applied.
  const VTree& getVTree() const { return vtree_; }

  // The child nodes collected by init0, in collection order (none before it).
  const std::vector<Node*>& childNodes() const { return childNodes_; }
  void forEachChildNode(const std::function<void(Node*)>& function) const {
    for (Node* child : childNodes_) function(child);
  }
  template <typename T, typename F>
  void forEachChildNode(F&& function) const {
    for (Node* child : childNodes_)
      if (T* typed = dynamic_cast<T*>(child)) function(typed);
  }
  // This node when of class T, then the child nodes' subtrees the same way.
  template <typename T, typename F>
  void forEachChildNodeRecursive(F&& function) {
    if (T* self = dynamic_cast<T*>(this)) function(self);
    for (Node* child : childNodes_) child->forEachChildNodeRecursive<T>(function);
  }

  // --- services -----------------------------------------------------------------
  // Runs the routine every `period_ms` on the service worker.
  void addRoutine(std::uint16_t period_ms, Function routine, int priority);
  // Calls back on the files watcher's thread for changes of the file that
  // match the inotify mask.
  void watchFile(const std::string& path, int mask, WatchCallback callback);
  // Runs the function once on the root's general context.
  static void post(Function function);
  // Runs the function once on that context after the delay; a context that
  // stops first never runs it. Cannot be cancelled.
  static void setTimeout(std::uint64_t delay_ms, Function function);
  // Hands the job to the control loop, which runs jobs in order between two
  // evaluations.
  static void queueJob(Function job);
  // Begin and end of a timed section in the root's time profiler.
  static void profileBegin(const Vertex* owner, StringView section);
  static void profileEnd(const Vertex* owner, StringView section);
  static void markAllNotificationsRead();
  static void clearAllNotifications();
  // A notification with links to this node (and to the nodes that own it, for
  // an IO); also logged, as an error for the category "fault".
  void logEvent(StringView message, StringView category) const;

  // The operation mode of the root; all false while there is no root or no
  // mode has been set.
  static bool isDevelopMode();
  static bool isNotDevelopMode();
  static bool isProductMode();
  static bool isNotProductMode();
  static bool isMedicalMode();
  static bool isNotMedicalMode();

  // Run by init3 once the node is marked initialised, before its initialised
  // event (16) fires: what a class does when it starts, without a
  // subscription of its own on every instance. Overrides call the base first.
  virtual void started() {}

  // Called with the path of every node that finishes its last start pass, on
  // the thread that runs the passes. A node that refers to another by path and
  // cannot find it yet subscribes here.
  static Event<StringView> NewNodeEvent;

 private:
  // Name and parent of configure, before the tree is merged.
  void enter(const VTree& tree);
  void logMissingName(const VTree& tree) const;
  ChildMap* childStorage(bool) final { return &children_; }

  // Before the fields, which enter it as they are made.
  ChildMap children_;
  VTree vtree_;
  std::vector<Node*> childNodes_;

 public:
  // The attribute fields; attached in this order, they take the indices 0 to 8.
  NameField name{this};
  LabelField label{this};
  DetailField detail{this};
  IconField icon{this};
  ColorField color{this};
  DynamicField dynamic{this};
  HiddenField hidden{this};
  TypeField type{this};
  AliasField alias{this};

 private:
  // Last, so that a subclass's small members fill the padding after it.
  std::atomic<bool> initialized_{false};
};
