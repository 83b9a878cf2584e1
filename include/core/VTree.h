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
// The attributes are a short list in the order their keys were first set: a
// tree holds a handful of keys, which a scan finds sooner than a hash, and a
// node applies them in that order (defaults before the configuration's own).
//
// Threads: a tree is a value, built and used by one thread.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Event.h"
#include "std/StringView.h"
#include "std/x2x.h"

class Vertex;

class VTree {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  explicit VTree(Vertex* parent = nullptr) : parent_(parent) {}

  // Texts are stored unchanged; every other value as its x2x plain text, so a
  // boolean stores "true" or "false". An earlier value of the key is replaced
  // in its place.
  //
  // Every setter has a form for a temporary tree that hands the tree on as a
  // temporary, so that a chain of defaults returned from a function or given
  // to a constructor is moved along rather than copied at each step.
  template <typename V>
  VTree& set(StringView key, const V& value) & {
    // Copied before the list may grow: the value may be one of its own texts.
    std::string text;
    if constexpr (std::is_convertible_v<const V&, StringView>) {
      const StringView view(value);
      text.assign(view.data(), view.size());
    } else {
      x2x::to_string(value, text);
    }
    slot(key) = std::move(text);
    return *this;
  }
  template <typename V>
  VTree&& set(StringView key, const V& value) && {
    return std::move(set(key, value));
  }
  // key + "/value", "/label", "/hidden", "/units", "/readonly".
  template <typename V>
  VTree& setValue(StringView key, const V& value) & {
    return set(child(key, "/value"), value);
  }
  template <typename V>
  VTree&& setValue(StringView key, const V& value) && {
    return std::move(setValue(key, value));
  }
  template <typename V>
  VTree& setLabel(StringView key, const V& value) & {
    return set(child(key, "/label"), value);
  }
  template <typename V>
  VTree&& setLabel(StringView key, const V& value) && {
    return std::move(setLabel(key, value));
  }
  template <typename V>
  VTree& setHidden(StringView key, const V& value) & {
    return set(child(key, "/hidden"), value);
  }
  template <typename V>
  VTree&& setHidden(StringView key, const V& value) && {
    return std::move(setHidden(key, value));
  }
  template <typename V>
  VTree& setUnits(StringView key, const V& value) & {
    return set(child(key, "/units"), value);
  }
  template <typename V>
  VTree&& setUnits(StringView key, const V& value) && {
    return std::move(setUnits(key, value));
  }
  template <typename V>
  VTree& setReadonly(StringView key, const V& value) & {
    return set(child(key, "/readonly"), value);
  }
  template <typename V>
  VTree&& setReadonly(StringView key, const V& value) && {
    return std::move(setReadonly(key, value));
  }

  // Takes other's parent (also a null one), other's attributes over these
  // (new keys after these), and copies of other's subscribers, with new ids,
  // after these. A temporary other gives up its texts instead of copies.
  VTree& merge(const VTree& other) &;
  VTree& merge(VTree&& other) &;
  VTree&& merge(const VTree& other) && { return std::move(merge(other)); }
  VTree&& merge(VTree&& other) && { return std::move(merge(std::move(other))); }

  Vertex* parent() const { return parent_; }
  VTree& setParent(Vertex* parent) & {
    parent_ = parent;
    return *this;
  }
  VTree&& setParent(Vertex* parent) && { return std::move(setParent(parent)); }

  const Attributes& attributes() const { return attributes_; }
  // Gives back the room of the list that no key uses, for a tree that is
  // kept: a node holds its own until it starts.
  void trim() { attributes_.shrink_to_fit(); }
  // The text stored under key, or null.
  const std::string* find(StringView key) const;
  bool has(StringView key) const { return find(key) != nullptr; }

  EventEmitter<Events>& events() { return events_; }
  const EventEmitter<Events>& events() const { return events_; }

 private:
  // The text of the key, entered empty at the end when absent.
  std::string& slot(StringView key);
  // Room for the keys of other that this tree does not hold yet.
  void reserveFor(const VTree& other);
  static std::string child(StringView key, StringView attribute) {
    std::string path = key.str();
    path.append(attribute.data(), attribute.size());
    return path;
  }

  Vertex* parent_;
  Attributes attributes_;
  EventEmitter<Events> events_;
};
