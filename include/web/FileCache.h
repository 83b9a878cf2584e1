#pragma once
// The served files of moderate size (the browser application's bundles, its
// pages), kept in memory while the file is the one that was read: a request
// for a kept file costs one look at the file instead of opening, reading and
// closing it and copying its bytes.
//
// A kept file is the same file while its device, inode, size and change
// times read the same. File systems stamp changes with a clock coarser than
// the writes that may follow one another (a few milliseconds; two seconds on
// a FAT card), so a file changed less than kSettled ago is read every time
// and not kept: any later change then stamps a time that differs from the
// kept one.
//
// Bounds: at most kMaxFiles files and kMaxBytes in all. Threads: any; one
// lock.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "web/SharedContent.h"

class FileCache {
 public:
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::size_t kMaxBytes = 16u * 1024 * 1024;
  static constexpr std::chrono::seconds kSettled{3};

  // The one cache of the process.
  static FileCache& shared();

  // The content of the regular file at the host path, `info` its stat just
  // taken: the kept content while the file is the same, else read now (and
  // kept when settled); null when it cannot be read.
  std::shared_ptr<const SharedContent> content(const std::string& host, const struct stat& info);

 private:
  struct Entry {
    std::shared_ptr<const SharedContent> content;
    struct stat info;
    std::chrono::steady_clock::time_point used;
  };
  static bool same(const struct stat& a, const struct stat& b);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};
