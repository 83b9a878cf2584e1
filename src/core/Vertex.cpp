#include "core/Vertex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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

// The child maps of vertices that are neither nodes nor fields: bare vertices
// and small vertex classes, which only tests and tools make.
struct BareChildren {
  std::mutex mutex;
  // Node-based: a map stays where it is while others come and go.
  std::unordered_map<const Vertex*, VertexChildren> maps;
  // Lets the destructor of every vertex skip the lock while no map exists.
  std::atomic<std::size_t> count{0};
};

// Never destroyed: vertices with static storage may be destroyed after any
// other static object, and their destructors still reach the table.
BareChildren& bare_children() {
  static BareChildren* table = new BareChildren();
  return *table;
}

}  // namespace

std::uint32_t Vertex::nextSerial() { return serial_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

Vertex::Vertex(Vertex* parent) : serial_(nextSerial()) {
  if (parent) {
    parent_ = parent;
    parent->addChild(this);
  }
}

Vertex::~Vertex() {
  alias::remove(this);
  BareChildren& table = bare_children();
  if (table.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.maps.erase(this) != 0) table.count.fetch_sub(1, std::memory_order_relaxed);
}

Vertex::ChildMap* Vertex::childStorage(bool create) {
  BareChildren& table = bare_children();
  if (!create && table.count.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.maps.find(this);
  if (found != table.maps.end()) return &found->second;
  if (!create) return nullptr;
  table.count.fetch_add(1, std::memory_order_relaxed);
  return &table.maps.try_emplace(this).first->second;
}

// --- children ---------------------------------------------------------------------

namespace {

// Entries from which a map is searched through its index: an IO's own fields
// (nineteen) are scanned, so that they need no index.
constexpr std::size_t kIndexFrom = 32;
constexpr std::size_t kFirstRoom = 19;

bool has_name(const Vertex* vertex, StringView name) {
  if (!vertex) return false;
  const char* own = vertex->getName();
  if (name.empty()) return own[0] == '\0';
  // Sibling names mostly differ in their first character.
  return own[0] == name[0] && std::strncmp(own, name.data(), name.size()) == 0 && own[name.size()] == '\0';
}

}  // namespace

std::uint32_t VertexChildren::position(StringView name) const {
  if (entries_.size() < kIndexFrom) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (has_name(entries_[i], name)) return static_cast<std::uint32_t>(i);
    return kNone;
  }
  if (slots_ == 0) buildIndex();
  const std::size_t mask = slots_ - 1;
  for (std::size_t slot = NameHash()(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == 0) return kNone;
    if (has_name(entries_[entry - 1], name)) return entry - 1;
  }
}

void VertexChildren::buildIndex() const {
  std::size_t slots = 2 * kIndexFrom;
  while (slots < entries_.size() * 2) slots *= 2;
  index_ = std::make_unique<std::uint32_t[]>(slots);
  slots_ = static_cast<std::uint32_t>(slots);
  for (std::size_t i = 0; i < entries_.size(); ++i) indexInsert(static_cast<std::uint32_t>(i));
}

// Null entries get no slot: a removed child's name may come back, and the
// entry then found for it must be live or absent.
void VertexChildren::indexInsert(std::uint32_t position) const {
  const Vertex* child = entries_[position];
  if (!child) return;
  const std::size_t mask = slots_ - 1;
  std::size_t slot = NameHash()(StringView(child->getName())) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = position + 1;
}

Vertex* VertexChildren::find(StringView name) const {
  const std::uint32_t at = position(name);
  return at == kNone ? nullptr : entries_[at];
}

void VertexChildren::assign(Vertex* child) {
  const std::uint32_t at = position(StringView(child->getName()));
  if (at != kNone) {
    entries_[at] = child;
    return;
  }
  // Room at once for exactly the own fields of a typed IO (a node's nine, an
  // IO's nine and its value), the most common node, instead of a regrowth per
  // doubling.
  if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
  entries_.push_back(child);
  ++live_;
  if (slots_ == 0) return;
  if (entries_.size() * 2 > slots_)
    buildIndex();
  else
    indexInsert(static_cast<std::uint32_t>(entries_.size() - 1));
}

void VertexChildren::remove(const Vertex* child) {
  const std::uint32_t at = position(StringView(child->getName()));
  if (at == kNone || entries_[at] != child) return;
  entries_[at] = nullptr;
  --live_;
  // The slot still points at the null entry, which ends no probe early but
  // matches no name; a later entry of the name gets a slot of its own.
  compact();
}

void VertexChildren::renamed(const Vertex* child) {
  const auto own = std::find(entries_.begin(), entries_.end(), child);
  if (own == entries_.end()) return;
  const StringView name(child->getName());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it == own || !has_name(*it, name)) continue;
    *it = nullptr;
    --live_;
  }
  index_.reset();
  slots_ = 0;
  compact();
}

void VertexChildren::compact() {
  if (entries_.size() < kIndexFrom || entries_.size() - live_ <= live_) return;
  std::erase(entries_, nullptr);
  index_.reset();
  slots_ = 0;
}

const Vertex::ChildMap& Vertex::children() const {
  static const ChildMap none;
  const ChildMap* map = childMap();
  return map ? *map : none;
}

void Vertex::deleteDynamicChildren() {
  ChildMap* map = childStorage(false);
  if (!map) return;
  for (Vertex* child : *map)
    if (child) child->deleteDynamicChildren();
  // Collected first: each removal may compact the map.
  std::vector<Vertex*> dynamic;
  for (Vertex* child : *map)
    if (child && child->isDynamic()) dynamic.push_back(child);
  for (Vertex* child : dynamic) {
    map->remove(child);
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
  for (const Vertex* child : children())
    if (child && child->hasContent(all, text)) return true;
  return false;
}

void Vertex::appendText(std::string&) const {}

void Vertex::setFromText(StringView) {}

void Vertex::writeJSON(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const Vertex* child : children()) {
    if (!child || !child->hasContent(false, StringView())) continue;
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(child->getName());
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
  for (const Vertex* child : children()) {
    if (!child || child->isUnset()) continue;
    format.memberName(child->getName());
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
  ChildMap* map = childStorage(true);
  if (!map) return;
  map->assign(child);
  child->index_ = static_cast<std::int32_t>(map->size()) - 1;
}

void Vertex::removeChild(Vertex* child) {
  // A later child of the same name may have taken the entry; it keeps it.
  if (ChildMap* map = childStorage(false)) map->remove(child);
}

void Vertex::childRenamed(Vertex* child) {
  if (ChildMap* map = childStorage(false)) map->renamed(child);
}

Vertex* Vertex::getRoot() {
  Vertex* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

const Vertex* Vertex::getRoot() const { return const_cast<Vertex*>(this)->getRoot(); }

std::string Vertex::getPath() const {
  if (!parent_) return "/";
  // Pages ask every node and field for its path: the names are gathered
  // first and the text is built once at its size, not grown at every level.
  constexpr std::size_t kGathered = 32;
  StringView names[kGathered];
  std::size_t count = 0;
  std::size_t size = 0;
  const Vertex* v = this;
  for (; v->parent_ && count < kGathered; v = v->parent_) {
    names[count] = v->getName();
    size += names[count].size() + 1;
    ++count;
  }
  std::string path;
  if (v->parent_) {
    path = v->getPath();  // deeper than the names gathered
    path.push_back('/');
  } else {
    path.push_back('/');
  }
  path.reserve(path.size() + size);
  for (std::size_t i = count; i-- > 0;) {
    path.append(names[i].data(), names[i].size());
    if (i) path.push_back('/');
  }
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

Vertex* Vertex::findChild(StringView name) {
  const ChildMap* map = childMap();
  return map ? map->find(name) : nullptr;
}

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
  for (Vertex* child : children())
    if (child) function(child);
}

void Vertex::forEachChild(const std::function<void(const Vertex*)>& function) const {
  for (const Vertex* child : children())
    if (child) function(child);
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
