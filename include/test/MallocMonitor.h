#pragma once
// A heap record: a name and two copies of the process's heap statistics
// (std/platform/malloc_stats.h), the one taken when the record starts and
// the one taken when it reports. A report writes seven lines to standard
// output (not to the log), and only when the heap took or gave back core
// memory since the start:
//
//   Malloc monitor: leakMemFunc
//      Memory used: 10000
//      Allocations performed: 0
//      ...
//
// Memory used is the growth of the memory in use in units of 1000 bytes
// (integer division: less than 1000 bytes is 0, a shrink is negative).
//
// Threads: one record may be sampled on one thread and reported on another;
// the copies are kept under a lock.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "std/platform/malloc_stats.h"

class MallocMonitor {
 public:
  // Keeps the name and takes the start copy (now, or the one given).
  void start(const std::string& name);
  void start(const std::string& name, const heap::MallocStats& now);
  // Takes the current copy (now, or the one given).
  void sample();
  void sample(const heap::MallocStats& now);
  // Takes the current copy and writes the report to standard output, or
  // with the copy given to `out`.
  void report();
  void report(const heap::MallocStats& now, std::ostream& out);

  // The growth of memory in use between the two copies, in 1000 bytes.
  std::int64_t memoryUsedKBytes() const;

 private:
  std::int64_t memoryUsedKBytesLocked() const;
  void write(std::ostream& out) const;

  mutable std::mutex mutex_;
  std::string name_;
  heap::MallocStats start_;
  heap::MallocStats current_;
};
