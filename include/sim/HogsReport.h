#pragma once
// The process-load report of the device's hogs utility, made on Linux from
// /proc: a header line starting "PID", then one line per process that used at
// least the given share of the CPU since the previous report, with the
// columns hogs prints (pid, name, milliseconds, share of all processes' time,
// share of the CPU, memory in kilobytes with "k", share of the memory). The
// stand-in program tools/qva_hogs.cpp prints one report a second with it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class HogsReport {
 public:
  // The lines of the next report; the first call measures from the start of
  // each process.
  std::vector<std::string> next(unsigned minimum_cpu);

 private:
  std::map<int, std::uint64_t> ticks_;
  std::uint64_t total_ = 0;
};

}  // namespace sim
