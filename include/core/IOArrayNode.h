#pragma once
// A node that owns a fixed array of N IOs of one type as its children, named
// "1" to "N" in index order: the coefficients of a polynomial and the like.
// The node keeps its own configuration without the value attributes of an IO
// ("value", "store", "readonly", "units", "permissions", "format"); of those,
// "readonly", "units" and "store" are handed to every element, and nothing
// else of the node's configuration reaches them. An owner sets an element's
// value through the element's name ("2" for the second).
//
// Threads: built and configured by one thread, like every node.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/Node.h"
#include "std/x2x.h"

template <typename T, unsigned N>
class IOArrayNode : public Node {
 public:
  explicit IOArrayNode(const VTree& tree)
      : Node(nodeTree(tree)), elements_(makeElements(this, elementTree(tree), std::make_index_sequence<N>{})) {}
  ~IOArrayNode() override = default;

  static constexpr unsigned size() { return N; }
  // Element i (0-based): the child named i + 1.
  T& operator[](std::size_t index) { return elements_[index]; }
  const T& operator[](std::size_t index) const { return elements_[index]; }
  std::array<T, N>& elements() { return elements_; }
  const std::array<T, N>& elements() const { return elements_; }

 private:
  static VTree nodeTree(const VTree& tree) {
    VTree node(tree.parent());
    for (const auto& [key, value] : tree.attributes()) {
      if (key == "value" || key == "store" || key == "readonly" || key == "units" || key == "permissions" ||
          key == "format")
        continue;
      node.set(key, value);
    }
    // The subscriptions the owner passed stay with the node.
    VTree subscriptions(tree.parent());
    subscriptions.events().appendCopies(tree.events());
    return subscriptions.merge(node);
  }

  static VTree elementTree(const VTree& tree) {
    bool readonly = false;
    if (const std::string* text = tree.find("readonly")) x2x::from_string(StringView(*text), readonly);
    const std::string* units = tree.find("units");
    const std::string* store = tree.find("store");
    return VTree()
        .set("readonly", readonly)
        .set("units", units ? *units : std::string())
        .set("store", store ? *store : std::string());
  }

  template <std::size_t... I>
  static std::array<T, N> makeElements(Node* parent, const VTree& element, std::index_sequence<I...>) {
    return {T(VTree(element).setParent(parent).set("name", std::to_string(I + 1)))...};
  }

  std::array<T, N> elements_;
};
