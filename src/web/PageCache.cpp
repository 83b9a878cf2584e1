#include "web/PageCache.h"

#include <algorithm>

#include "core/NodeAddressScope.h"
#include "core/model_changes.h"

PageCache::Basis PageCache::basis() {
  // The count first: a change made while the rest is read is then seen as a
  // change after it.
  Basis basis;
  basis.changes = model_changes::count();
  basis.address = NodeAddressScope::deviceAddress();
  basis.made = Clock::now();
  return basis;
}

PageCache& PageCache::shared() {
  // Never destroyed: sessions may still serve while statics go away.
  static PageCache* cache = new PageCache();
  return *cache;
}

bool PageCache::current(const Basis& basis, const Basis& now) {
  return basis.changes == now.changes && basis.address == now.address && now.made - basis.made < kLongest;
}

std::shared_ptr<const PageCache::Page> PageCache::find(const std::string& node_path) {
  const Basis now = basis();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(node_path);
  if (it == entries_.end()) return nullptr;
  if (!current(it->second.basis, now)) {
    drop(it);
    return nullptr;
  }
  it->second.used = now.made;
  return it->second.page;
}

void PageCache::keep(const std::string& node_path, std::shared_ptr<const Page> page, Basis basis) {
  if (!page || page->bytes.size() > kMaxPageBytes) return;
  const Basis now = PageCache::basis();
  if (!current(basis, now)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = entries_.find(node_path); it != entries_.end()) drop(it);
  // Pages no longer current go first, then the least recently used.
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto next = std::next(it);
    if (!current(it->second.basis, now)) drop(it);
    it = next;
  }
  while (!entries_.empty() && (entries_.size() >= kMaxPages || bytes_ + page->bytes.size() > kMaxBytes)) {
    drop(std::min_element(entries_.begin(), entries_.end(),
                          [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
  }
  bytes_ += page->bytes.size();
  entries_.emplace(node_path, Entry{std::move(page), std::move(basis), now.made});
}

void PageCache::drop(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.page->bytes.size();
  entries_.erase(it);
}
