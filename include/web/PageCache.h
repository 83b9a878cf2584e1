#pragma once
// The node pages the web server rendered, kept for the requests that follow
// while nothing a page shows can have changed. Rendering a page builds an
// element for every node, field and IO below the node and costs many times
// what sending it does; browsers and tools ask for the same pages over and
// over.
//
// What a page is made from, and how each keeps a kept page honest:
//  - the tree: its nodes and fields, their names and places, and every
//    field's value (settings, attributes, IO values, the operation mode, the
//    writability of IOs): each change is counted (core/model_changes.h), and
//    a page is kept only while the count reads what it read before the page
//    was rendered;
//  - the device's address, which the page's links name: a page is kept only
//    while the address reads the same;
//  - nothing of the client: pages are rendered outside any connection's
//    access (no login, no token, no session), so every client gets the same
//    page, and the path of a page holds no query (a "?" never names a node);
//  - anything else a rendering might read (a clock, a file): no page is kept
//    longer than kLongest, the bound on how old such a reading can be.
// A page rendered while the tree changed is never kept past that change.
//
// Bounds: at most kMaxPages pages and kMaxBytes of markup in all; a page
// larger than kMaxPageBytes is not kept. Threads: any; one lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "web/SharedContent.h"

class PageCache {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxPages = 64;
  static constexpr std::size_t kMaxBytes = 16u * 1024 * 1024;
  static constexpr std::size_t kMaxPageBytes = 4u * 1024 * 1024;
  static constexpr Clock::duration kLongest = std::chrono::milliseconds(250);

  // A rendered page.
  using Page = SharedContent;

  // What a page about to be rendered is made from; read before rendering.
  struct Basis {
    std::uint64_t changes = 0;
    std::string address;
    Clock::time_point made;
  };
  static Basis basis();

  // The one cache of the process.
  static PageCache& shared();

  // The page kept for the node path while it is current; null otherwise.
  std::shared_ptr<const Page> find(const std::string& node_path);
  // Keeps a page of the node path rendered from the basis, replacing the one
  // kept before; a page that is no longer current is not kept.
  void keep(const std::string& node_path, std::shared_ptr<const Page> page, Basis basis);

 private:
  struct Entry {
    std::shared_ptr<const Page> page;
    Basis basis;
    Clock::time_point used;
  };
  static bool current(const Basis& basis, const Basis& now);
  void drop(std::unordered_map<std::string, Entry>::iterator it);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};
