#pragma once
// A fixed array of N like child nodes built from one configuration tree: the
// one array template of every board, chip and channel set. Element i (from
// 0) is named the tree's "name" followed by the decimal i + 1 ("led_" gives
// "led_1" to "led_N"; a tree without "name" gives "1" to "N") and takes every
// other attribute and event subscription of the tree; the elements' parent is
// the tree's parent. Each element is first built with an empty tree and then
// configured (Node::configure), in element order, so the elements exist
// before any of them is named.
//
// The array itself is no node: the elements are children of the parent,
// reached here by index.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/VTree.h"

template <typename T, std::size_t N>
class IOArray {
 public:
  explicit IOArray(const VTree& tree) : IOArray(tree, std::make_index_sequence<N>()) {}
  IOArray(const IOArray&) = delete;
  IOArray& operator=(const IOArray&) = delete;

  static constexpr std::size_t size() { return N; }
  T& operator[](std::size_t i) { return elements_[i]; }
  const T& operator[](std::size_t i) const { return elements_[i]; }
  auto begin() { return elements_.begin(); }
  auto end() { return elements_.end(); }
  auto begin() const { return elements_.begin(); }
  auto end() const { return elements_.end(); }

 private:
  template <std::size_t... I>
  IOArray(const VTree& tree, std::index_sequence<I...>) : elements_{{(static_cast<void>(I), T(VTree()))...}} {
    const std::string* prefix = tree.find("name");
    for (std::size_t i = 0; i < N; ++i) {
      VTree element;
      element.merge(tree);
      element.set("name", (prefix ? *prefix : std::string()) + std::to_string(i + 1));
      elements_[i].configure(element);
    }
  }

  std::array<T, N> elements_;
};
