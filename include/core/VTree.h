#pragma once
// The configuration attribute tree handed to every node constructor: the
// vertex that will own the node, a map of attribute texts and event
// subscriptions to attach to the node once it starts. Nothing in it is
// interpreted while it is built; the node applies it at its first start pass,
// resolving each key as a path relative to itself ("rate/value" is the value
// of the child rate; ":" and "." count as "/"; an alias resolves first).
//
// The constructor idiom: build defaults with chained setters, merge the
// received tree over them (the configuration wins, its parent is taken) and
// hand the result to the base class.
//
// Threads: a tree is a value, built and used by one thread.

#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/Event.h"
#include "std/StringView.h"
#include "std/x2x.h"

class Vertex;

class VTree {
 public:
  using Attributes = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

  explicit VTree(Vertex* parent = nullptr) : parent_(parent) {}

  // Texts are stored unchanged; every other value as its x2x plain text, so a
  // boolean stores "true" or "false". An earlier value of the key is replaced.
  template <typename V>
  VTree& set(StringView key, const V& value) {
    if constexpr (std::is_convertible_v<const V&, StringView>) {
      attributes_.insert_or_assign(key.str(), StringView(value).str());
    } else {
      std::string text;
      x2x::to_string(value, text);
      attributes_.insert_or_assign(key.str(), std::move(text));
    }
    return *this;
  }
  // key + "/value", "/label", "/hidden", "/units", "/readonly".
  template <typename V>
  VTree& setValue(StringView key, const V& value) {
    return set(child(key, "/value"), value);
  }
  template <typename V>
  VTree& setLabel(StringView key, const V& value) {
    return set(child(key, "/label"), value);
  }
  template <typename V>
  VTree& setHidden(StringView key, const V& value) {
    return set(child(key, "/hidden"), value);
  }
  template <typename V>
  VTree& setUnits(StringView key, const V& value) {
    return set(child(key, "/units"), value);
  }
  template <typename V>
  VTree& setReadonly(StringView key, const V& value) {
    return set(child(key, "/readonly"), value);
  }

  // Takes other's parent (also a null one), other's attributes over these,
  // and copies of other's subscribers, with new ids, after these.
  VTree& merge(const VTree& other);

  Vertex* parent() const { return parent_; }
  VTree& setParent(Vertex* parent) {
    parent_ = parent;
    return *this;
  }

  const Attributes& attributes() const { return attributes_; }
  // The text stored under key, or null.
  const std::string* find(StringView key) const;
  bool has(StringView key) const { return find(key) != nullptr; }

  EventEmitter<Events>& events() { return events_; }
  const EventEmitter<Events>& events() const { return events_; }

 private:
  static std::string child(StringView key, StringView attribute) {
    std::string path = key.str();
    path.append(attribute.data(), attribute.size());
    return path;
  }

  Vertex* parent_;
  Attributes attributes_;
  EventEmitter<Events> events_;
};
