/*
 * Reports each process's share of the CPU time spent since the previous call, read from Linux's
 * /proc. next() subtracts the counters remembered in ticks_ and total_ from the current ones, then
 * stores the current ones for the next call. A process not seen before is charged with its whole
 * lifetime's ticks.
 */
#include "sim/HogsReport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace sim {

namespace {

// Sums the numbers after the first label, which cover all CPUs together. The loop ends by itself
// at the next line's label, because that does not parse as a number.
std::uint64_t hogs_total_ticks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  std::uint64_t total = 0, value = 0;
  while (stat >> value) total += value;
  return total;
}

std::uint64_t hogs_memory_total_kb() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  while (info >> key >> value) {
    if (key == "MemTotal:") return value;
    // Drops the unit after the number so that the next read starts at a key.
    info.ignore(256, '\n');
  }
  return 0;
}

struct HogsProcess {
  int pid = 0;
  std::string name;
  std::uint64_t ticks = 0;
  std::uint64_t rss_kb = 0;
};

// Returns false when the process has ended between the directory listing and this read.
bool hogs_read_process(int pid, HogsProcess& out) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // A process name may itself contain spaces and parentheses, so it runs from the first "(" to the
  // last ")".
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  out.pid = pid;
  out.name = text.substr(open + 1, close - open - 1);
  // Keeps the name a single word in the space-separated report.
  for (char& c : out.name)
    if (c == ' ') c = '_';
  // Skips ") " and so begins at field 3. The loop counter follows the numbering of /proc's stat
  // fields, where 14 is user time and 15 is system time.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  out.ticks = utime + stime;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Kernel threads have no VmRSS line, so their rss_kb stays 0.
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> out.rss_kb;
      break;
    }
    status.ignore(4096, '\n');
  }
  return true;
}

}  // namespace

std::vector<std::string> HogsReport::next(unsigned minimum_cpu) {
  const std::uint64_t total = hogs_total_ticks();
  // At least 1, as it is a divisor below.
  const std::uint64_t elapsed = total > total_ ? total - total_ : 1;
  const std::uint64_t memory = hogs_memory_total_kb();
  const long tick_rate = ::sysconf(_SC_CLK_TCK);
  std::vector<HogsProcess> processes;
  std::uint64_t used = 0;
  // Only the processes still there are remembered, so ended ones do not pile up.
  std::map<int, std::uint64_t> ticks;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      // atoi gives 0 for names such as "meminfo", which the check below skips.
      const int pid = std::atoi(entry->d_name);
      HogsProcess p;
      if (pid <= 0 || !hogs_read_process(pid, p)) continue;
      const auto before = ticks_.find(pid);
      const std::uint64_t last = before == ticks_.end() ? 0 : before->second;
      // Stores the running total before the next line turns p.ticks into a difference.
      ticks[pid] = p.ticks;
      // A reused pid can have fewer ticks than remembered; it then counts as 0 instead of wrapping
      // around.
      p.ticks = p.ticks > last ? p.ticks - last : 0;
      used += p.ticks;
      processes.push_back(p);
    }
    ::closedir(dir);
  }
  ticks_ = std::move(ticks);
  total_ = total;
  std::vector<std::string> lines{"PID           NAME  MSEC PIDS  SYS       MEMORY"};
  for (const HogsProcess& p : processes) {
    // Share of all CPUs' time: 50 ticks out of 400 give 12%. The PIDS column divides by the ticks
    // of the listed processes instead, and at 100 ticks per second those 50 are 500 ms.
    const unsigned sys = static_cast<unsigned>(p.ticks * 100 / elapsed);
    if (sys < minimum_cpu) continue;
    const unsigned pids = used ? static_cast<unsigned>(p.ticks * 100 / used) : 0;
    const unsigned mem = memory ? static_cast<unsigned>(p.rss_kb * 100 / memory) : 0;
    const unsigned long long msec = tick_rate > 0 ? p.ticks * 1000ull / static_cast<unsigned long long>(tick_rate) : 0;
    char line[256];
    std::snprintf(line, sizeof(line), "%-7d %15s %5llu %3u%% %3u%% %8lluk %3u%%", p.pid, p.name.c_str(), msec, pids, sys,
                  static_cast<unsigned long long>(p.rss_kb), mem);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace sim
