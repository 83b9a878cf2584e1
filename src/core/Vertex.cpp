#include "core/Vertex.h"

#include <atomic>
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

void Vertex::deleteDynamicChildren() {
  for (auto& entry : children_)
    if (entry.second) entry.second->deleteDynamicChildren();
  for (auto it = children_.begin(); it != children_.end();) {
    Vertex* child = it->second;
    if (child && child->isDynamic()) {
      it = children_.erase(it);
      delete child;
    } else {
      ++it;
    }
  }
}

std::string Vertex::typeName() const { return type_key(boost::typeindex::type_id_runtime(*this).pretty_name()); }

bool Vertex::isType(StringView name) const { return typeName() == name; }

bool Vertex::hasContent(bool all, StringView text) const {
  for (const auto& entry : children_)
    if (entry.second && entry.second->hasContent(all, text)) return true;
  return false;
}

void Vertex::appendText(std::string&) const {}

void Vertex::setFromText(StringView) {}

void Vertex::writeJSON(std::string& out) const {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, child] : children_) {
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
  for (const auto& [name, child] : children_) {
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
  children_[child->getName()] = child;
  child->index_ = static_cast<std::int32_t>(children_.size()) - 1;
}

void Vertex::removeChild(Vertex* child) {
  // A later child of the same name may have taken the entry; it keeps it.
  auto it = children_.find(StringView(child->getName()));
  if (it != children_.end() && it->second == child) children_.erase(it);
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

Vertex* Vertex::findChild(StringView name) {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second;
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
  for (auto& entry : children_)
    if (entry.second) function(entry.second);
}

void Vertex::forEachChild(const std::function<void(const Vertex*)>& function) const {
  for (const auto& entry : children_)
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
