#include "core/Vertex.h"

#include <atomic>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <boost/type_index.hpp>

#include "core/alias.h"
#include "core/type_key.h"
#include "formats/Format.h"
#include "std/json_scan.h"

namespace {
std::atomic<std::uint32_t> serial_counter{0};
}

std::uint32_t Vertex::nextSerial() { return serial_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

Vertex::Vertex(Vertex* parent) : serial_(nextSerial()) {
  if (parent) {
    parent_ = parent;
    parent->addChild(this);
  }
}

Vertex::~Vertex() { alias::remove(this); }

// --- children ---------------------------------------------------------------------

namespace {

// Entries from which a map is searched through its index.
constexpr std::size_t kIndexFrom = 16;

}  // namespace

std::uint32_t VertexChildren::position(StringView name) const {
  if (entries_.size() < kIndexFrom) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (StringView(entries_[i].first) == name) return static_cast<std::uint32_t>(i);
    return kNone;
  }
  if (index_.empty()) buildIndex();
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = NameHash()(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == 0) return kNone;
    if (StringView(entries_[entry - 1].first) == name) return entry - 1;
  }
}

void VertexChildren::buildIndex() const {
  std::size_t slots = 32;
  while (slots < entries_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) indexInsert(static_cast<std::uint32_t>(i));
}

void VertexChildren::indexInsert(std::uint32_t position) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = NameHash()(StringView(entries_[position].first)) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = position + 1;
}

Vertex* VertexChildren::find(StringView name) const {
  const std::uint32_t at = position(name);
  return at == kNone ? nullptr : entries_[at].second;
}

void VertexChildren::assign(StringView name, Vertex* child) {
  const std::uint32_t at = position(name);
  if (at != kNone) {
    if (!entries_[at].second) ++live_;
    entries_[at].second = child;
    return;
  }
  entries_.emplace_back(name.str(), child);
  ++live_;
  if (index_.empty()) return;
  if (entries_.size() * 2 > index_.size())
    buildIndex();
  else
    indexInsert(static_cast<std::uint32_t>(entries_.size() - 1));
}

void VertexChildren::remove(StringView name, const Vertex* child) {
  const std::uint32_t at = position(name);
  if (at == kNone || entries_[at].second != child) return;
  entries_[at].second = nullptr;
  --live_;
  compact();
}

void VertexChildren::compact() {
  if (entries_.size() < kIndexFrom || entries_.size() - live_ <= live_) return;
  std::erase_if(entries_, [](const Entry& entry) { return entry.second == nullptr; });
  index_.clear();
}

const Vertex::ChildMap& Vertex::children() const {
  static const ChildMap none;
  return children_ ? *children_ : none;
}

void Vertex::deleteDynamicChildren() {
  if (!children_) return;
  for (auto& entry : *children_)
    if (entry.second) entry.second->deleteDynamicChildren();
  // Collected first: each removal may compact the map.
  std::vector<std::pair<std::string, Vertex*>> dynamic;
  for (const auto& entry : *children_)
    if (entry.second && entry.second->isDynamic()) dynamic.push_back(entry);
  for (auto& [key, child] : dynamic) {
    children_->remove(StringView(key), child);
    delete child;
  }
}

std::string Vertex::typeName() const {
  // Demangling costs more than writing the element it names: once per class.
  static std::mutex mutex;
  static std::unordered_map<std::type_index, std::string> names;
  const std::type_index key(typeid(*this));
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names.find(key);
    if (it != names.end()) return it->second;
  }
  std::string name = type_key(boost::typeindex::type_id_runtime(*this).pretty_name());
  std::lock_guard<std::mutex> lock(mutex);
  return names.try_emplace(key, std::move(name)).first->second;
}

bool Vertex::isType(StringView name) const { return typeName() == name; }

bool Vertex::hasContent(bool all, StringView text) const {
  for (const auto& entry : children())
    if (entry.second && entry.second->hasContent(all, text)) return true;
  return false;
}

void Vertex::appendText(std::string&) const {}

void Vertex::setFromText(StringView) {}

void Vertex::writeJSON(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, child] : children()) {
    if (!child || !child->hasContent(false, StringView())) continue;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);
    out.append("\":");
    child->writeJSON(out);
  }
  out.push_back('}');
}

void Vertex::fromJSON(StringView json) {
  x2x::json_object_for_each(json, [this](StringView key, StringView value) {
    if (Vertex* child = findChild(key)) child->fromJSON(value);
  });
}

void Vertex::visitGet(Format& format) const {
  for (const auto& [name, child] : children()) {
    if (!child || child->isUnset()) continue;
    format.memberName(name);
    child->visitGet(format);
  }
  format.endMembers();
}

void Vertex::visitSet(Format&) {}

HTML& Vertex::renderHTML(HTML& element) const { return element; }

HTML& Vertex::renderPreviewHTML(HTML& element) const { return element; }

markdown::Document& Vertex::describe(markdown::Document& doc) const { return doc; }

markdown::Document& Vertex::describeValue(markdown::Document& doc) const { return doc; }

void Vertex::setParent(Vertex* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->removeChild(this);
  parent_ = parent;
  if (parent_) parent_->addChild(this);
}

void Vertex::addChild(Vertex* child) {
  if (!children_) {
    // A node's own attribute fields and an IO's come to a dozen or more:
    // room for them at once instead of a regrowth per doubling.
    children_ = std::make_unique<ChildMap>();
    children_->reserve(12);
  }
  children_->assign(StringView(child->getName()), child);
  child->index_ = static_cast<std::int32_t>(children_->size()) - 1;
}

void Vertex::removeChild(Vertex* child) {
  // A later child of the same name may have taken the entry; it keeps it.
  if (children_) children_->remove(StringView(child->getName()), child);
}

Vertex* Vertex::getRoot() {
  Vertex* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

const Vertex* Vertex::getRoot() const { return const_cast<Vertex*>(this)->getRoot(); }

std::string Vertex::getPath() const {
  if (!parent_) return "/";
  std::string path = parent_->getPath();
  if (parent_->parent_) path.push_back('/');
  path.append(getName());
  return path;
}

std::string Vertex::getRelativePath(const Vertex* ancestor) const {
  if (this == ancestor) return std::string();
  if (!parent_ || parent_ == ancestor) return getNameString();
  std::string path = parent_->getRelativePath(ancestor);
  path.push_back('/');
  path.append(getName());
  return path;
}

Vertex* Vertex::findChild(StringView name) { return children_ ? children_->find(name) : nullptr; }

const Vertex* Vertex::findChild(StringView name) const { return const_cast<Vertex*>(this)->findChild(name); }

Vertex* Vertex::findPath(StringView path) {
  if (path.empty()) return nullptr;
  if (Vertex* aliased = alias::find(path)) return aliased;
  Vertex* current = path.front() == '/' || path.front() == ':' || path.front() == '.' ? getRoot() : this;
  std::size_t start = 0;
  const std::size_t n = path.size();
  auto separator = [](char ch) { return ch == '/' || ch == ':' || ch == '.'; };
  while (start < n) {
    while (start < n && separator(path[start])) ++start;
    if (start >= n) break;
    std::size_t end = start;
    while (end < n && !separator(path[end])) ++end;
    current = current->findChild(path.substr(start, end - start));
    if (!current) return nullptr;
    start = end;
  }
  return current;
}

const Vertex* Vertex::findPath(StringView path) const { return const_cast<Vertex*>(this)->findPath(path); }

void Vertex::forEachChild(const std::function<void(Vertex*)>& function) {
  if (!children_) return;
  for (auto& entry : *children_)
    if (entry.second) function(entry.second);
}

void Vertex::forEachChild(const std::function<void(const Vertex*)>& function) const {
  for (const auto& entry : children())
    if (entry.second) function(entry.second);
}

std::string Vertex::toText() const {
  std::string out;
  appendText(out);
  return out;
}

std::string& Vertex::toText(std::string& out) const {
  out.clear();
  appendText(out);
  return out;
}

std::string Vertex::toJSON() const {
  std::string out;
  writeJSON(out);
  return out;
}

std::string& Vertex::toJSON(std::string& out) const {
  out.clear();
  writeJSON(out);
  return out;
}
