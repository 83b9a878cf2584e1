#include "core/Node.h"

#include <algorithm>

#include <cctype>
#include <mutex>
#include <optional>

#include "core/FieldBase.h"
#include "core/FilesWatcher.h"
#include "core/IOBase.h"
#include "core/NodeAddressScope.h"
#include "core/NodeFactory.h"
#include "core/RootServices.h"
#include "core/TimeProfiler.h"
#include "core/alias.h"
#include "formats/markdown.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/platform/ethernet.h"
#include "std/x2x.h"

Event<StringView> Node::NewNodeEvent;

namespace {
NodeFactory::Registration<Node> node_registration("node");
}

Node::Node(const VTree& tree) {
  logMissingName(tree);
  configure(tree);
}

Node::Node(VTree&& tree) {
  logMissingName(tree);
  configure(std::move(tree));
}

void Node::logMissingName(const VTree& tree) const {
  if (!tree.parent() || tree.has("name")) return;
  LOG("Error: ", "Node with no name! on ", tree.parent()->getPath());
  for (const auto& [key, value] : tree.attributes()) LOG("Error: ", "\t", key, ": ", value);
}

Node::~Node() {
  alias::remove(this);
  if (Vertex* parent = getParent()) {
    parent->removeChild(this);
    // The parent's start passes walk the nodes it collected: a node destroyed
    // before its parent must leave that list too. Children die in reverse
    // order of construction, so the search from the back is short.
    if (Node* node = parent->asNode()) {
      auto& list = node->childNodes_;
      auto found = std::find(list.rbegin(), list.rend(), this);
      if (found != list.rend()) list.erase(std::next(found).base());
    }
  }
}

// --- labels and addresses -------------------------------------------------------

std::string Node::getLabel() const {
  if (label.timestamp() != 0) return label.get();
  std::string text = name.get();
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  for (char& ch : text)
    if (ch == '_') ch = ' ';
  return text;
}

std::string Node::getAlias() const { return alias.timestamp() != 0 ? alias.get() : getPath(); }

std::string Node::getURLPath() const { return "/io" + getPath(); }

namespace {
thread_local NodeAddressScope* address_scope = nullptr;
}  // namespace

NodeAddressScope::NodeAddressScope() : outer_(address_scope) {
  if (outer_) address_ = outer_->address_;
  address_scope = this;
}

NodeAddressScope::NodeAddressScope(std::string address) : outer_(address_scope), address_(std::move(address)) {
  address_scope = this;
}

NodeAddressScope::~NodeAddressScope() { address_scope = outer_; }

NodeAddressScope* NodeAddressScope::current() { return address_scope; }

std::string NodeAddressScope::deviceAddress() {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static std::string address;
  static std::optional<Clock::time_point> asked;
  std::lock_guard<std::mutex> lock(mutex);
  const Clock::time_point now = Clock::now();
  if (!asked || now - *asked >= kAddressRefresh) {
    address = network::get_ip_address(ethernet::interface());
    asked = now;
  }
  return address;
}

std::string Node::getURL() const {
  const auto find = [] { return NodeAddressScope::deviceAddress(); };
  NodeAddressScope* scope = NodeAddressScope::current();
  return "http://" + (scope ? scope->address(find) : find()) + getURLPath();
}

std::string Node::getTooltip() const {
  std::string text = getLabel();
  if (detail.timestamp() != 0) text.append("\n").append(detail.get());
  text.append("\n").append(getPath());
  if (alias.timestamp() != 0) text.append("\n").append(alias.get());
  return text;
}

// --- configuration ----------------------------------------------------------------

void Node::configure(const VTree& tree) {
  enter(tree);
  vtree_.merge(tree);
  vtree_.trim();
}

void Node::configure(VTree&& tree) {
  enter(tree);
  vtree_.merge(std::move(tree));
  vtree_.trim();
}

void Node::enter(const VTree& tree) {
  // A node that moves leaves its old parent under the name it had there.
  if (tree.parent() != getParent()) setParent(nullptr);
  const std::string* text = tree.find("name");
  const StringView raw = text ? StringView(*text) : StringView();
  if (raw.find('\\') == StringView::npos) {
    name.set(raw);
  } else {
    std::string decoded;
    x2x::unescape(raw, decoded);
    name.set(StringView(decoded));
  }
  setParent(tree.parent());
}

void Node::applyVTree() {
  for (const auto& [key, value] : vtree_.attributes()) {
    Vertex* target = findPath(key);
    // A key that names a child IO sets that child's value.
    if (Node* node = target ? target->asNode() : nullptr)
      target = node->isIO() ? static_cast<IOBase*>(node)->valueField() : nullptr;
    if (target && target->asField()) {
      target->setFromText(value);
    } else {
      LOG("Error: ", "Field not found '", key, "' on ", getPath());
    }
  }
  appendCopies(vtree_.events());
  setParent(vtree_.parent());
  // Applied once, at the first start pass: nothing reads the texts again, and
  // thousands of nodes would otherwise keep them for their whole life.
  vtree_ = VTree(vtree_.parent());
}

// --- passes -----------------------------------------------------------------------

void Node::init() {
  init0();
  init1();
  init2();
  init3();
}

void Node::stop() {
  stop0();
  stop1();
  stop2();
  stop3();
}

void Node::init0() {
  // The child nodes are collected first: a child's first pass may enter
  // vertices into this map, and those are not started here.
  const std::size_t first = childNodes_.size();
  for (Vertex* child : children())
    if (Node* node = child ? child->asNode() : nullptr) childNodes_.push_back(node);
  for (std::size_t i = first; i < childNodes_.size(); ++i) childNodes_[i]->init0();
  applyVTree();
}

void Node::init1() {
  for (Node* child : childNodes_) child->init1();
}

void Node::init2() {
  for (Node* child : childNodes_) child->init2();
}

void Node::init3() {
  for (Node* child : childNodes_) child->init3();
  initialized_.store(true, std::memory_order_release);
  started();
  emit(EVENT_NODE_INITIALIZED);
  // Most trees start with nobody listening: no path is made for nobody.
  if (NewNodeEvent.empty()) return;
  const std::string path = getPath();
  NewNodeEvent.emit(StringView(path));
}

void Node::stop0() {
  emit(EVENT_NODE_STOPPING);
  for (Node* child : childNodes_) child->stop0();
}

void Node::stop1() {
  for (Node* child : childNodes_) child->stop1();
}

void Node::stop2() {
  for (Node* child : childNodes_) child->stop2();
}

void Node::stop3() {
  for (Node* child : childNodes_) child->stop3();
}

// --- services -----------------------------------------------------------------------

void Node::addRoutine(std::uint16_t period_ms, Function routine, int priority) {
  if (auto* root = dynamic_cast<RootServices*>(getRoot())) root->addRoutine(period_ms, std::move(routine), priority);
}

void Node::watchFile(const std::string& path, int mask, WatchCallback callback) {
  auto* root = dynamic_cast<RootServices*>(getRoot());
  if (!root) return;
  if (FilesWatcher* watcher = root->filesWatcher()) watcher->watchFile(path, mask, std::move(callback));
}

void Node::post(Function function) {
  RootServices::Hold root;
  if (root) root->post(std::move(function));
}

void Node::setTimeout(std::uint64_t delay_ms, Function function) {
  RootServices::Hold root;
  if (root) root->setTimeout(delay_ms, std::move(function));
}

void Node::queueJob(Function job) {
  RootServices::Hold root;
  if (root) root->queueJob(std::move(job));
}

void Node::profileBegin(const Vertex* owner, StringView section) {
  RootServices::Hold root;
  if (!root) return;
  if (TimeProfiler* profiler = root->timeProfiler()) profiler->begin(owner, section);
}

void Node::profileEnd(const Vertex* owner, StringView section) {
  RootServices::Hold root;
  if (!root) return;
  if (TimeProfiler* profiler = root->timeProfiler()) profiler->end(owner, section);
}

void Node::markAllNotificationsRead() {
  RootServices::Hold root;
  if (root) root->readAllMessages();
}

void Node::clearAllNotifications() {
  RootServices::Hold root;
  if (root) root->clearAllMessages();
}

void Node::logEvent(StringView message, StringView category) const {
  RootServices::Hold root;
  if (!root) return;
  markdown::Document doc;
  if (isIO()) {
    if (const auto* parent = dynamic_cast<const Node*>(getParent())) {
      if (parent->isIO()) {
        if (const auto* grandparent = dynamic_cast<const Node*>(parent->getParent())) {
          markdown::nodeLink(doc, *grandparent);
          doc.append(" / ");
        }
      }
      markdown::nodeLink(doc, *parent);
      doc.append(" / ");
    }
  }
  markdown::nodeLink(doc, *this);
  doc.append(" ").append(message);
  root->postMessage(doc.str(), category);
  if (category == "fault") {
    LOG("Error: ", doc.str());
  } else {
    LOG(doc.str());
  }
}

// --- operation mode -------------------------------------------------------------------

namespace {

// 1 when the mode is `wanted`, 0 when it is set to another, -1 without one.
int mode_is(StringView wanted) {
  RootServices::Hold root;
  if (!root) return -1;
  std::string mode;
  if (!root->operationMode(mode)) return -1;
  return mode == wanted ? 1 : 0;
}

}  // namespace

bool Node::isDevelopMode() { return mode_is("develop") == 1; }
bool Node::isNotDevelopMode() { return mode_is("develop") == 0; }
bool Node::isProductMode() { return mode_is("product") == 1; }
bool Node::isNotProductMode() { return mode_is("product") == 0; }
bool Node::isMedicalMode() { return mode_is("medical") == 1; }
bool Node::isNotMedicalMode() { return mode_is("medical") == 0; }
