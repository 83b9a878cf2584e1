/*
 * Keeps the contents of files in memory by host path, for all callers in the process. An entry is
 * served only while the caller's stat result matches the one stored with it; otherwise it is
 * dropped and the file read again. When room is short, the entry used longest ago goes first.
 */
#include "web/FileCache.h"

#include <algorithm>
#include <ctime>

#include "std/filesystem.h"

namespace {

std::chrono::nanoseconds since_epoch(const struct timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

FileCache& FileCache::shared() {
  // Never destroyed: sessions may still serve while statics go away.
  static FileCache* cache = new FileCache();
  return *cache;
}

// A file replaced by a rename shows in the inode, and a rewrite that restores size and
// modification time still shows in the change time.
bool FileCache::same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         since_epoch(a.st_mtim) == since_epoch(b.st_mtim) && since_epoch(a.st_ctim) == since_epoch(b.st_ctim);
}

std::shared_ptr<const SharedContent> FileCache::content(const std::string& host, const struct stat& info) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(host);
    if (it != entries_.end()) {
      if (same(it->second.info, info)) {
        it->second.used = now;
        return it->second.content;
      }
      bytes_ -= it->second.content->bytes.size();
      entries_.erase(it);
    }
  }
  std::string bytes;
  // Read without the lock, so a slow disk does not hold up other files. Two threads may read the
  // same file; the first to store it wins.
  if (!filesystem::read_file(host, bytes)) return nullptr;
  auto content = std::make_shared<const SharedContent>(std::move(bytes));
  // Kept only when what was read is what the look saw, and settled.
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto changed = std::max(since_epoch(info.st_mtim), since_epoch(info.st_ctim));
  const bool settled = wall >= changed && wall - changed >= kSettled;
  if (!settled || content->bytes.size() != static_cast<std::size_t>(info.st_size) ||
      content->bytes.size() > kMaxBytes)
    return content;
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.count(host) != 0) return content;
  // Ends at the latest with an empty cache, since content above kMaxBytes has already returned.
  while (!entries_.empty() && (entries_.size() >= kMaxFiles || bytes_ + content->bytes.size() > kMaxBytes)) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    bytes_ -= oldest->second.content->bytes.size();
    entries_.erase(oldest);
  }
  bytes_ += content->bytes.size();
  entries_.emplace(host, Entry{content, info, now});
  return content;
}
